#pragma once
// Turning an image clockwise by quarter turns.

#include "tessane/src/image/image.h"

namespace tessane {

class OrthogonalImageRotator {
 public:
  // The image turned clockwise by `angle` degrees, reduced to 0 .. 359 first (-90 is 270).
  // 0 gives the image back unchanged; 90, 180 and 270 copy the pixels into a new image; any
  // other angle is an ArgumentError "Unsupported orthogonal angle: " + angle.
  static Image rotate(const Image& image, int angle);
  // The same; 0 hands the given image back without a copy.
  static Image rotate(Image&& image, int angle);

  // The raw quarter turn; `angle` must be 90, 180 or 270.
  static Image rotateRaw(const Image& image, int angle);

  static int normalizeAngle(int angle);
};

}  // namespace tessane
