#pragma once
// Writing an image into a planar float tensor, scaled bilinearly and normalised per plane.
// Planes are B, G, R: plane 0 from the byte at pixel offset +2, plane 1 from +1, plane 2 +0.

#include <cstddef>
#include <span>

#include "tessane/src/image/image.h"

namespace tessane {

class BilinearTensorResizer {
 public:
  // Writes three planes of targetHeight × targetWidth values from `offset` on: the image scaled
  // to contentWidth × targetHeight in columns 0 .. contentWidth - 1, zeros in the rest. Each
  // value is (v / 255 - mean[p]) / std[p]. A configuration that does not fit (empty image,
  // contentWidth < 1, targetWidth < contentWidth, buffer too short, mean or std not three
  // values, a std of 0) is an ArgumentError "Invalid resize or normalization configuration"
  // and writes nothing.
  static void writeImage(const Image& image, std::span<float> buffer, std::ptrdiff_t offset,
                         std::span<const double> mean, int contentWidth,
                         std::span<const double> std, int targetHeight, int targetWidth);
};

}  // namespace tessane
