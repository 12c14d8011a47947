/*
 * Raises the contrast and brightness of a line crop. It builds a 256-entry tone table once and
 * passes every colour byte through it into a new buffer. enhance hands the input back untouched
 * when neither boost is positive.
 */
#include "tessane/src/recognition/recognition_crop_enhancer.h"

#include <algorithm>
#include <cmath>

namespace tessane {

std::array<std::uint8_t, 256> RecognitionCropEnhancer::buildToneAdjustmentLut(
    double contrastFactor, double brightnessOffset) {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    // With contrast 0.08 and brightness 0.02, v = 200 gives 72 · 1.08 + 128 + 5.1 = 210.86, which
    // is stored as 211.
    double value = std::round((v - 128) * (1.0 + contrastFactor) + 128 + brightnessOffset * 255);
    // NaN boosts make a NaN that std::clamp cannot bound, so it is set to 0.
    if (std::isnan(value)) value = 0;
    table[v] = std::uint8_t(std::clamp(value, 0.0, 255.0));
  }
  return table;
}

Image RecognitionCropEnhancer::enhance(Image image, double brightnessBoost, double contrastBoost) {
  // The negated tests count NaN boosts as not positive. One positive boost is enough to build the
  // table, even with the other negative.
  if (!(brightnessBoost > 0) && !(contrastBoost > 0)) return image;
  const auto table = buildToneAdjustmentLut(contrastBoost, brightnessBoost);
  const int channels = image.channels();
  const int width = image.width();
  std::vector<std::uint8_t> out(std::size_t(width) * image.height() * channels);
  std::uint8_t* dst = out.data();
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* src = image.row(y);
    for (int x = 0; x < width; ++x, src += channels, dst += channels) {
      dst[0] = table[src[0]];
      dst[1] = table[src[1]];
      dst[2] = table[src[2]];
      if (channels == 4) dst[3] = src[3];
    }
  }
  return Image(std::move(out), width, image.height(), channels);
}

}  // namespace tessane
