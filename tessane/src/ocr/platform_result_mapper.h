#pragma once
// The text-block result maps that the background worker returns for a page.

#include <nlohmann/json.hpp>

#include "tessane/src/ocr/ocr_result.h"

namespace tessane {

class PlatformResultMapper {
 public:
  // One map per kept line, in result order: "text", "confidence", "textOrientation", "points"
  // ({"x", "y"} maps), "boundingBox" ({"left", "top", "right", "bottom"}) and "characters"
  // ({"text", "confidence", "points"} per character box).
  static nlohmann::ordered_json toPlatformTextBlocks(const OcrResult& result);
};

}  // namespace tessane
