#pragma once
// Raises a line crop's contrast and brightness through a 256-entry tone table.

#include <array>
#include <cstdint>

#include "tessane/src/image/image.h"

namespace tessane {

class RecognitionCropEnhancer {
 public:
  // A new image with R, G and B through the table and alpha unchanged; the image itself
  // (moved through) when neither boost is above 0.
  static Image enhance(Image image, double brightnessBoost, double contrastBoost);

  // Entry v = round((v - 128) · (1 + contrast) + 128 + brightness · 255), within 0 .. 255.
  static std::array<std::uint8_t, 256> buildToneAdjustmentLut(double contrastFactor,
                                                              double brightnessOffset);
};

}  // namespace tessane
