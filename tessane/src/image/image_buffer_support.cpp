/*
 * Adapters between Image and raw bytes: tryGetUint8Bytes lends a view of the image's own storage
 * and is empty only for an image without pixels. imageFromUint8Bytes forwards to the checking
 * Image constructor.
 */
#include "tessane/src/image/image_buffer_support.h"

namespace tessane {

std::optional<std::span<const std::uint8_t>> ImageBufferSupport::tryGetUint8Bytes(
    const Image& image) {
  if (image.isEmpty()) return std::nullopt;
  return image.bytes();
}

Image ImageBufferSupport::imageFromUint8Bytes(std::vector<std::uint8_t> bytes, int width,
                                              int height, int channels) {
  return Image(std::move(bytes), width, height, channels);
}

}  // namespace tessane
