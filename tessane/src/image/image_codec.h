#pragma once
// Decoding of encoded images (PNG and JPEG, found by their content) and PNG encoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessane/src/image/image.h"

namespace tessane {

class ImageCodec {
 public:
  // Images with more pixels than this are refused before their pixels are decoded.
  static constexpr std::uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

  // The decoded image with its stored EXIF orientation applied, 3 channels (4 when the image
  // has transparency); none for bytes that are not a decodable PNG or JPEG, or that exceed
  // kMaxDecodedPixels.
  static std::optional<Image> decode(std::span<const std::uint8_t> bytes);

  // PNG bytes of the image (RGB or RGBA); empty on failure.
  static std::vector<std::uint8_t> encodePng(const Image& image);
  // PNG bytes of an 8-bit greyscale picture of exactly width · height bytes; empty on failure.
  static std::vector<std::uint8_t> encodeGrayPng(std::span<const std::uint8_t> pixels, int width,
                                                 int height);

  // The image turned and mirrored as the EXIF orientation value (1 to 8) asks; other values
  // leave it unchanged.
  static Image applyExifOrientation(const Image& image, int orientation);
};

}  // namespace tessane
