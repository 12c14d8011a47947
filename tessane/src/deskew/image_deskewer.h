#pragma once
// Residual skew of an upright page: measured from its detected boxes, removed by turning the
// page onto an enlarged white canvas, and undone on the recognised boxes afterwards.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessane/models/point.h"
#include "tessane/models/text_box.h"
#include "tessane/src/image/image.h"
#include "tessane/src/ocr/ocr_result.h"

namespace tessane {

enum class DeskewStatus {
  insufficientEvidence,
  ambiguous,
  steepAxisConflict,
  correctResidual,
  noCorrectionNeeded,
};

std::string valueName(DeskewStatus status);

struct DeskewAnalysis {
  DeskewStatus status = DeskewStatus::insufficientEvidence;
  double angleDegrees = 0.0;  // the correction: the dominant axis for correctResidual, else 0
  double dominantAxisDegrees = 0.0;
  double supportWeight = 0.0;
  double totalWeight = 0.0;
  double supportFraction = 0.0;
  int acceptedVotes = 0;
  int rejectedVotes = 0;
  std::string reason;
  // The absolute quarter-turn page correction that would bring a steep axis near horizontal.
  std::optional<int> adjacentCorrectionSuggestion;

  nlohmann::ordered_json toJson() const;
};

struct DeskewTransform {
  double rotationDegrees = 0.0;
  double cosAngle = 1.0;
  double sinAngle = 0.0;
  int sourceWidth = 0;
  int sourceHeight = 0;
  double centerX = 0.0;  // centre of the rotated image
  double centerY = 0.0;

  static DeskewTransform identity() { return {}; }
  bool isIdentity() const;
  // The source-image point of a point of the rotated image.
  Point toOriginal(const Point& point) const;
};

struct DeskewResult {
  Image image;
  DeskewTransform transform;
};

class ImageDeskewer {
 public:
  // `pageCorrection`: the quarter turn (degrees, clockwise) already applied to the page.
  static DeskewAnalysis analyze(const std::vector<TextBox>& boxes, int pageCorrection);
  static bool shouldDeskew(double angle);

  // The content turned by +angle degrees (clockwise on screen for a positive angle) onto a
  // white canvas that holds all of it; the transform describes that canvas exactly.
  static DeskewResult rotateByAngle(const Image& image, double angle);

  // The boxes and character boxes mapped into the source image, corners reordered; the other
  // lists unchanged. An identity transform returns the result as it is.
  static OcrResult mapResultToOriginalSpace(const OcrResult& result,
                                            const DeskewTransform& transform);
};

}  // namespace tessane
