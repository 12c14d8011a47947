/*
 * Turns three-plane float tensors by quarter and half turns. A shared helper checks that the input
 * holds exactly three width × height planes, then copies each value to the position a per-angle
 * mapping gives. The output has the input's length and is written with the destination row width,
 * which the quarter turns swap for height.
 */
#include "tessane/src/image/tensor_rotator.h"

#include <string>

#include "tessane/src/infrastructure/errors.h"

namespace tessane {

namespace {

template <class Move>
std::vector<float> turn(std::span<const float> tensor, int width, int height, int outWidth,
                        Move move) {
  // The product is taken in unsigned long long so that large widths and heights cannot overflow
  // before the comparison. Negative sizes are refused first.
  if (width < 0 || height < 0 ||
      tensor.size() != 3ull * static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height))
    throw ArgumentError("Tensor of " + std::to_string(tensor.size()) +
                        " values is not three planes of " + std::to_string(width) + "x" +
                        std::to_string(height));
  const std::size_t plane = std::size_t(width) * std::size_t(height);
  std::vector<float> out(tensor.size());
  for (int p = 0; p < 3; ++p) {
    const float* src = tensor.data() + p * plane;
    float* dst = out.data() + p * plane;
    // Every source position maps to a distinct destination, so each element of out is written
    // exactly once.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto [dx, dy] = move(x, y);
        // outWidth is the destination row length: height for the quarter turns and width for the
        // half turn.
        dst[std::size_t(dy) * outWidth + dx] = src[std::size_t(y) * width + x];
      }
  }
  return out;
}

}  // namespace

std::vector<float> TensorRotator::rotate90(std::span<const float> tensor, int width, int height) {
  return turn(tensor, width, height, height,
              [&](int x, int y) { return std::pair{height - 1 - y, x}; });
}

std::vector<float> TensorRotator::rotate180(std::span<const float> tensor, int width, int height) {
  return turn(tensor, width, height, width,
              [&](int x, int y) { return std::pair{width - 1 - x, height - 1 - y}; });
}

std::vector<float> TensorRotator::rotate270(std::span<const float> tensor, int width, int height) {
  return turn(tensor, width, height, height,
              [&](int x, int y) { return std::pair{y, width - 1 - x}; });
}

}  // namespace tessane
