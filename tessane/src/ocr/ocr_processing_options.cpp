#include "tessane/src/ocr/ocr_processing_options.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/infrastructure/json_fields.h"

namespace tessane {

namespace {

using Json = nlohmann::ordered_json;

const Json* valueAt(const Json& message, const char* key) {
  if (!message.is_object()) return nullptr;
  auto it = message.find(key);
  if (it == message.end() || it->is_null()) return nullptr;
  return &*it;
}


bool readBool(const Json& message, const char* key, bool fallback) {
  const Json* value = valueAt(message, key);
  if (!value) return fallback;
  if (!value->is_boolean())
    json_fields::wrongKind(*value, "bool?", key);
  return value->get<bool>();
}

double readDouble(const Json& message, const char* key, double fallback) {
  const Json* value = valueAt(message, key);
  if (!value) return fallback;
  if (!value->is_number())
    json_fields::wrongKind(*value, "num?", key);
  return value->get<double>();
}

// A side limit in pixels. An integer beyond int would wrap (4294967296 read as 0) and a side of
// 0 or below would shrink the detection input to its smallest size, so both are refused like a
// value of another kind.
std::optional<int> readSide(const Json& message, const char* key) {
  const Json* value = valueAt(message, key);
  if (!value) return std::nullopt;
  if (!value->is_number_integer())
    json_fields::wrongKind(*value, "int?", key);
  constexpr int kMax = std::numeric_limits<int>::max();
  const bool positiveInt =
      value->is_number_unsigned()
          ? value->get<std::uint64_t>() >= 1 &&
                value->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)
          : value->get<std::int64_t>() >= 1 && value->get<std::int64_t>() <= kMax;
  if (!positiveInt)
    throw TypeError("value " + value->dump() + " is not a side from 1 to " + std::to_string(kMax) +
                    " for '" + key + "'");
  return value->get<int>();
}

void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace

bool OcrProcessingOptions::operator==(const OcrProcessingOptions& o) const {
  return trimRecognitionWhitespace == o.trimRecognitionWhitespace &&
         enhanceRecognitionCrops == o.enhanceRecognitionCrops &&
         recognitionContrastBoost == o.recognitionContrastBoost &&
         recognitionBrightnessBoost == o.recognitionBrightnessBoost &&
         deskewImage == o.deskewImage && skipOrientationDetection == o.skipOrientationDetection &&
         detectionMaxSide == o.detectionMaxSide && probeMaxSide == o.probeMaxSide &&
         orientationConfidenceThreshold == o.orientationConfidenceThreshold;
}

std::size_t OcrProcessingOptions::hashCode() const {
  std::size_t seed = 0;
  combine(seed, std::hash<bool>{}(trimRecognitionWhitespace));
  combine(seed, std::hash<bool>{}(enhanceRecognitionCrops));
  combine(seed, std::hash<double>{}(recognitionContrastBoost));
  combine(seed, std::hash<double>{}(recognitionBrightnessBoost));
  combine(seed, std::hash<bool>{}(deskewImage));
  combine(seed, std::hash<bool>{}(skipOrientationDetection));
  combine(seed, detectionMaxSide ? std::hash<int>{}(*detectionMaxSide) : 0x5bd1e995u);
  combine(seed, std::hash<int>{}(probeMaxSide));
  combine(seed, std::hash<double>{}(orientationConfidenceThreshold));
  return seed;
}

nlohmann::ordered_json OcrProcessingOptions::toMessage() const {
  Json message = Json::object();
  message["trimRecognitionWhitespace"] = trimRecognitionWhitespace;
  message["enhanceRecognitionCrops"] = enhanceRecognitionCrops;
  message["recognitionContrastBoost"] = recognitionContrastBoost;
  message["recognitionBrightnessBoost"] = recognitionBrightnessBoost;
  message["deskewImage"] = deskewImage;
  message["skipOrientationDetection"] = skipOrientationDetection;
  message["detectionMaxSide"] = detectionMaxSide ? Json(*detectionMaxSide) : Json(nullptr);
  message["probeMaxSide"] = probeMaxSide;
  message["orientationConfidenceThreshold"] = orientationConfidenceThreshold;
  return message;
}

OcrProcessingOptions OcrProcessingOptions::fromMessage(const nlohmann::ordered_json& message) {
  const OcrProcessingOptions& d = defaults();
  OcrProcessingOptions o;
  o.trimRecognitionWhitespace = readBool(message, "trimRecognitionWhitespace", d.trimRecognitionWhitespace);
  o.enhanceRecognitionCrops = readBool(message, "enhanceRecognitionCrops", d.enhanceRecognitionCrops);
  o.recognitionContrastBoost = readDouble(message, "recognitionContrastBoost", d.recognitionContrastBoost);
  o.recognitionBrightnessBoost =
      readDouble(message, "recognitionBrightnessBoost", d.recognitionBrightnessBoost);
  o.deskewImage = readBool(message, "deskewImage", d.deskewImage);
  o.skipOrientationDetection = readBool(message, "skipOrientationDetection", d.skipOrientationDetection);
  o.detectionMaxSide = readSide(message, "detectionMaxSide");
  o.probeMaxSide = readSide(message, "probeMaxSide").value_or(d.probeMaxSide);
  o.orientationConfidenceThreshold =
      readDouble(message, "orientationConfidenceThreshold", d.orientationConfidenceThreshold);
  return o;
}

const OcrProcessingOptions& OcrProcessingOptions::defaults() {
  static const OcrProcessingOptions value;
  return value;
}

}  // namespace tessane
