/*
 * Quarter turns of packed images. rotate reduces the angle to 0 .. 359, passes a zero turn
 * straight through, and hands every other angle to rotateRaw. rotateRaw refuses anything but 90,
 * 180 and 270, sizes the output, and picks a copy loop for a fixed pixel size. The loop walks
 * source rows through row(), which honours any row stride, and writes into a tightly packed
 * buffer.
 */
#include "tessane/src/image/orthogonal_image_rotator.h"

#include <cstring>
#include <string>

#include "tessane/src/infrastructure/errors.h"

namespace tessane {

// C++ % keeps the sign of the dividend, so −90 % 360 is −90 and needs +360 to give 270. 450
// reduces to 90.
int OrthogonalImageRotator::normalizeAngle(int angle) {
  int reduced = angle % 360;
  return reduced < 0 ? reduced + 360 : reduced;
}

Image OrthogonalImageRotator::rotate(const Image& image, int angle) {
  int reduced = normalizeAngle(angle);
  // A zero turn returns a copy of the caller's image; the rvalue overload below moves it instead,
  // keeping the same buffer.
  if (reduced == 0) return image;
  return rotateRaw(image, reduced);
}

Image OrthogonalImageRotator::rotate(Image&& image, int angle) {
  int reduced = normalizeAngle(angle);
  if (reduced == 0) return std::move(image);
  return rotateRaw(image, reduced);
}

namespace {

// dstWidth is the output width, which the caller has already swapped for 90 and 270. Each
// destination row is dstWidth · Channels bytes with no padding.
template <int Channels>
void turn(const Image& src, std::uint8_t* dst, int dstWidth, int angle) {
  const int w = src.width();
  const int h = src.height();
  const std::size_t dstStride = std::size_t(dstWidth) * Channels;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = src.row(y);
    for (int x = 0; x < w; ++x) {
      int dx, dy;
      // Clockwise 90: column x becomes row x, and row y becomes column h − 1 − y. For a 2 × 1
      // image, the left pixel lands at (0, 0), on top.
      if (angle == 90) {
        dx = h - 1 - y;
        dy = x;
      } else if (angle == 180) {
        dx = w - 1 - x;
        dy = h - 1 - y;
      } else {
        // The remaining case is 270: (x, y) moves to (y, w − 1 − x), so the left pixel of a 2 × 1
        // image ends at the bottom.
        dx = y;
        dy = w - 1 - x;
      }
      // memcpy of a fixed size compiles to one word copy for four channels.
      std::memcpy(dst + std::size_t(dy) * dstStride + std::size_t(dx) * Channels,
                  row + std::size_t(x) * Channels, Channels);
    }
  }
}

}  // namespace

Image OrthogonalImageRotator::rotateRaw(const Image& image, int angle) {
  if (angle != 90 && angle != 180 && angle != 270)
    throw ArgumentError("Unsupported orthogonal angle: " + std::to_string(angle));
  // Only the half turn keeps width and height; both quarter turns swap them.
  bool swap = angle != 180;
  int outW = swap ? image.height() : image.width();
  int outH = swap ? image.width() : image.height();
  std::vector<std::uint8_t> bytes(std::size_t(outW) * outH * image.channels());
  // Four-channel images take the 4-byte copy; all other channel counts take the 3-byte one.
  if (image.channels() == 4)
    turn<4>(image, bytes.data(), outW, angle);
  else
    turn<3>(image, bytes.data(), outW, angle);
  return Image(std::move(bytes), outW, outH, image.channels());
}

}  // namespace tessane
