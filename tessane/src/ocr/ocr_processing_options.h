#pragma once
// The tunable choices of the OCR engine, sent with every request. The system uses the defaults.

#include <cstddef>
#include <optional>

#include <nlohmann/json.hpp>

namespace tessane {

struct OcrProcessingOptions {
  bool trimRecognitionWhitespace = false;
  bool enhanceRecognitionCrops = false;
  double recognitionContrastBoost = 0.08;
  double recognitionBrightnessBoost = 0.02;
  bool deskewImage = true;
  bool skipOrientationDetection = false;
  std::optional<int> detectionMaxSide;  // none: 1920 with the constant resize record
  int probeMaxSide = 512;
  double orientationConfidenceThreshold = 100.0;

  // All nine values equal; doubles compare as numbers, so a NaN never equals.
  bool operator==(const OcrProcessingOptions& other) const;
  std::size_t hashCode() const;

  // The nine keys in field order; "detectionMaxSide" is null when none.
  nlohmann::ordered_json toMessage() const;
  // Absent or null keys give the defaults; other keys are ignored. A value of another kind (a
  // text, a double for an int key) is a TypeError, and so is a side limit that does not fit an
  // int or is 0 or below.
  static OcrProcessingOptions fromMessage(const nlohmann::ordered_json& message);

  static const OcrProcessingOptions& defaults();
};

}  // namespace tessane
