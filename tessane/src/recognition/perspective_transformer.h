#pragma once
// Four-point perspective warp of an image region into a rectangle.

#include <array>

#include "tessane/src/image/image.h"

namespace tessane {

class PerspectiveTransformer {
 public:
  using Corners = std::array<double, 8>;  // x, y of four corners
  using Coefficients = std::array<double, 8>;

  // A new image of the output size with the same channels: each output pixel (x, y) samples the
  // source bilinearly at the mapped point, clamped inside the image.
  static Image transform(const Image& image, const Corners& source, const Corners& destination,
                         int outputWidth, int outputHeight);

  // h0 .. h7 of the mapping from output to source coordinates:
  // sx = (h0·x + h1·y + h2) / d, sy = (h3·x + h4·y + h5) / d, d = h6·x + h7·y + 1.
  static Coefficients computeTransform(const Corners& destination, const Corners& source);

  // Gaussian elimination with partial pivoting; no zero-pivot test (IEEE arithmetic).
  static std::array<double, 8> solveLinearSystem(const std::array<std::array<double, 8>, 8>& matrix,
                                                 const std::array<double, 8>& values);
};

}  // namespace tessane
