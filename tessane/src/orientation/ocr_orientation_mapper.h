#pragma once
// Maps results found on a turned page image back to the image before the turn.

#include <optional>
#include <string>
#include <vector>

#include "tessane/models/point.h"
#include "tessane/src/ocr/ocr_result.h"

namespace tessane {

class OcrOrientationMapper {
 public:
  // Every point of the boxes and character boxes mapped through the clockwise `correction`
  // (90, 180, 270; anything else leaves points alone) into the original image of the given
  // height and width, corners reordered clockwise; orientation names turned back.
  static OcrResult mapResultToOriginalOrientation(const OcrResult& result, int correction,
                                                  int originalHeight, int originalWidth);
  // The name's angle minus the correction, as a name; unknown names count as "portraitUp".
  static std::string rotateTextOrientation(const std::string& name, int correction);
  // The majority landscape vote of the boxes; a tie (or no vote) gives the fallback.
  static std::optional<bool> resolveRecognitionBoxLandscapePreference(
      const std::vector<std::vector<Point>>& boxes, std::optional<bool> fallback);
};

}  // namespace tessane
