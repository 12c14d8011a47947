#pragma once
// Raw access to an image's 8-bit pixel bytes and the reverse.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessane/src/image/image.h"

namespace tessane {

class ImageBufferSupport {
 public:
  // The image's own bytes (rows of image.stride() bytes), read in place. Every Image of the
  // engine is 8-bit RGB or RGBA, so this is none only for an image without pixels.
  static std::optional<std::span<const std::uint8_t>> tryGetUint8Bytes(const Image& image);

  // A new image over the bytes: channels 3 (R, G, B) or 4 (R, G, B, A), width, height >= 0 and
  // exactly width · height · channels bytes; ArgumentError otherwise.
  static Image imageFromUint8Bytes(std::vector<std::uint8_t> bytes, int width, int height,
                                   int channels);
};

}  // namespace tessane
