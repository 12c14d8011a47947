#pragma once
// Decoding and tensor building for the background workers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessane/src/image/image.h"

namespace tessane {

class FastImageLoader {
 public:
  // Per thread; each background worker sets it before any image work.
  static void setWorkerMode(bool on);
  static bool workerMode();

  // The decoded image with its stored orientation applied, or none when the bytes cannot be
  // decoded.
  static std::optional<Image> loadFromBytes(std::span<const std::uint8_t> bytes);

  // The detection tensor: the whole image scaled to width × height, planes B, G, R,
  // normalised with mean (0.485, 0.456, 0.406) and std (0.229, 0.224, 0.225).
  static std::vector<float> imageToTensor(const Image& image, int height, int width);

  // One line into a batch buffer from `offset` on: height 48, the image scaled to contentWidth,
  // zeros up to targetWidth, mean and std 0.5. Returns true.
  static bool resizeToNormalizedBatchBuffer(const Image& image, std::span<float> buffer,
                                            std::ptrdiff_t offset, int contentWidth,
                                            int targetWidth);

  static constexpr int kLineHeight = 48;
};

}  // namespace tessane
