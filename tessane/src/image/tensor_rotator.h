#pragma once
// Quarter turns of a three-plane detection tensor of width × height values per plane.

#include <span>
#include <vector>

namespace tessane {

class TensorRotator {
 public:
  // Clockwise: the result is `height` wide and `width` high; (x, y) moves to (H - 1 - y, x).
  static std::vector<float> rotate90(std::span<const float> tensor, int width, int height);
  // Each plane reversed: (x, y) moves to (W - 1 - x, H - 1 - y).
  static std::vector<float> rotate180(std::span<const float> tensor, int width, int height);
  // Counter-clockwise: (x, y) moves to (y, W - 1 - x); `height` wide and `width` high.
  static std::vector<float> rotate270(std::span<const float> tensor, int width, int height);
};

}  // namespace tessane
