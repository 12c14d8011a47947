#pragma once
// The engine's raster image: 8 bits per channel, 3 channels (R, G, B) or 4 (R, G, B, A),
// rows of a fixed byte length (the stride), top row first. Copies share nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessane {

class Image {
 public:
  using Rgba = std::array<std::uint8_t, 4>;

  // An empty 0 × 0 image of 3 channels.
  Image() = default;

  // An image over the given bytes: channels 3 or 4, width and height >= 0, and exactly
  // width · height · channels bytes (tight rows). ArgumentError otherwise.
  Image(std::vector<std::uint8_t> bytes, int width, int height, int channels);
  // The same with rows of `stride` bytes (at least width · channels); exactly stride · height
  // bytes.
  static Image withStride(std::vector<std::uint8_t> bytes, int width, int height, int channels,
                          std::size_t stride);

  // A new image filled with one colour (alpha ignored for 3 channels).
  static Image filled(int width, int height, int channels, Rgba colour);

  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  std::size_t stride() const { return stride_; }
  bool isEmpty() const { return width_ == 0 || height_ == 0; }

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::span<std::uint8_t> mutableBytes() { return bytes_; }
  const std::uint8_t* row(int y) const { return bytes_.data() + stride_ * std::size_t(y); }
  std::uint8_t* mutableRow(int y) { return bytes_.data() + stride_ * std::size_t(y); }

  // R, G, B, A of one pixel (A 255 for 3 channels); the coordinates must lie inside.
  Rgba pixel(int x, int y) const;
  void setPixel(int x, int y, Rgba colour);

  // The pixels of a rectangle, clipped to the image; an empty image when nothing is left.
  Image copyRect(int x, int y, int width, int height) const;

  // Scaled to width × height with bilinear interpolation (pixel centres aligned).
  Image resizedBilinear(int width, int height) const;

  // Draws `source` onto this image at (x, y), blending by the source's alpha.
  void drawOver(const Image& source, int x, int y);

 private:
  std::vector<std::uint8_t> bytes_;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 3;
  std::size_t stride_ = 0;
};

}  // namespace tessane
