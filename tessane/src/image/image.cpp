/*
 * Implements the Image value type: a byte vector with width, height, channel count (3 or 4) and
 * row stride, checked by checkLayout at construction. The constructor and filled produce tight
 * rows; only withStride admits padded rows, and every accessor reaches rows through the stride, so
 * both layouts read alike. copyRect and resizedBilinear build new tight images and leave the
 * source as it is, while setPixel and drawOver edit in place. Pixel access does no bounds
 * checking, so callers must keep coordinates inside.
 */
#include "tessane/src/image/image.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tessane/src/infrastructure/errors.h"

namespace tessane {

namespace {

// Checks run in this order: channel count, sign of the sizes, stride against row length, then
// total byte count; the first rule that fails names the error. E.g. 2 × 3 pixels of 4 channels
// with stride 8 need 24 bytes.
void checkLayout(std::size_t byteCount, int width, int height, int channels, std::size_t stride) {
  if (channels != 3 && channels != 4)
    throw ArgumentError::value(std::to_string(channels), "channels", "Must be 3 or 4");
  if (width < 0 || height < 0)
    throw ArgumentError("Image size must not be negative, got " + std::to_string(width) + "x" +
                        std::to_string(height));
  std::size_t rowBytes = std::size_t(width) * std::size_t(channels);
  if (stride < rowBytes)
    throw ArgumentError("Row stride " + std::to_string(stride) + " is shorter than a row of " +
                        std::to_string(rowBytes) + " bytes");
  std::size_t expected = stride * std::size_t(height);
  if (byteCount != expected)
    throw ArgumentError("Image of " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                        std::to_string(channels) + " needs " + std::to_string(expected) +
                        " bytes, got " + std::to_string(byteCount));
}

}  // namespace

Image::Image(std::vector<std::uint8_t> bytes, int width, int height, int channels) {
  // The stride passed for checking is the tight row length; max keeps a negative width out of the
  // size arithmetic, so the sign check reports it.
  checkLayout(bytes.size(), width, height, channels,
              std::size_t(std::max(width, 0)) * std::size_t(channels == 4 ? 4 : 3));
  bytes_ = std::move(bytes);
  width_ = width;
  height_ = height;
  channels_ = channels;
  stride_ = std::size_t(width) * std::size_t(channels);
}

Image Image::withStride(std::vector<std::uint8_t> bytes, int width, int height, int channels,
                        std::size_t stride) {
  checkLayout(bytes.size(), width, height, channels, stride);
  Image image;
  image.bytes_ = std::move(bytes);
  image.width_ = width;
  image.height_ = height;
  image.channels_ = channels;
  image.stride_ = stride;
  return image;
}

Image Image::filled(int width, int height, int channels, Rgba colour) {
  if (width < 0 || height < 0 || (channels != 3 && channels != 4))
    throw ArgumentError("Invalid image layout for a filled image");
  // Each pixel is one run of channels bytes, so a 3-channel image takes R, G, B from the colour
  // and drops its alpha.
  std::vector<std::uint8_t> bytes(std::size_t(width) * std::size_t(height) * channels);
  for (std::size_t i = 0; i < bytes.size(); i += channels)
    std::copy_n(colour.begin(), channels, bytes.begin() + i);
  return Image(std::move(bytes), width, height, channels);
}

Image::Rgba Image::pixel(int x, int y) const {
  const std::uint8_t* p = row(y) + std::size_t(x) * channels_;
  return {p[0], p[1], p[2], channels_ == 4 ? p[3] : std::uint8_t(255)};
}

void Image::setPixel(int x, int y, Rgba colour) {
  // Writes channels_ bytes, so the alpha of colour is dropped on a 3-channel image.
  std::copy_n(colour.begin(), channels_, mutableRow(y) + std::size_t(x) * channels_);
}

Image Image::copyRect(int x, int y, int width, int height) const {
  // Both corners are clamped to the image, and the far one is computed in long long so x + width
  // cannot overflow int. E.g. x = -5 and width 10 on an 8-wide image give x0 0, x1 5 and a width
  // of 5.
  int x0 = std::clamp(x, 0, width_);
  int y0 = std::clamp(y, 0, height_);
  int x1 = int(std::clamp<long long>(static_cast<long long>(x) + width, x0, width_));
  int y1 = int(std::clamp<long long>(static_cast<long long>(y) + height, y0, height_));
  int w = x1 - x0;
  int h = y1 - y0;
  // An empty result keeps the source's channel count.
  if (w <= 0 || h <= 0) return Image(std::vector<std::uint8_t>{}, 0, 0, channels_);
  std::size_t rowBytes = std::size_t(w) * channels_;
  std::vector<std::uint8_t> bytes(rowBytes * h);
  for (int r = 0; r < h; ++r)
    std::copy_n(row(y0 + r) + std::size_t(x0) * channels_, rowBytes, bytes.data() + rowBytes * r);
  return Image(std::move(bytes), w, h, channels_);
}

Image Image::resizedBilinear(int width, int height) const {
  if (width < 0 || height < 0) throw ArgumentError("Resize target must not be negative");
  // A zero-sized source or target yields a 0 × 0 image with the same channels, before any division
  // by a size.
  if (isEmpty() || width == 0 || height == 0)
    return Image(std::vector<std::uint8_t>{}, 0, 0, channels_);
  std::vector<std::uint8_t> bytes(std::size_t(width) * height * channels_);
  // Uses the same centre-aligned mapping as sampleAxis: target column c samples source x = scaleX
  // · (c + 0.5) - 0.5, clamped to the edges. Column indices and weights are computed once and
  // reused for every row.
  double scaleX = double(width_) / width;
  double scaleY = double(height_) / height;
  std::vector<int> xs0(width), xs1(width);
  std::vector<double> fxs(width);
  for (int c = 0; c < width; ++c) {
    double sx = std::clamp(scaleX * (c + 0.5) - 0.5, 0.0, double(width_ - 1));
    xs0[c] = int(sx);
    xs1[c] = xs0[c] < width_ - 1 ? xs0[c] + 1 : xs0[c];
    fxs[c] = sx - xs0[c];
  }
  for (int r = 0; r < height; ++r) {
    double sy = std::clamp(scaleY * (r + 0.5) - 0.5, 0.0, double(height_ - 1));
    int y0 = int(sy);
    int y1 = y0 < height_ - 1 ? y0 + 1 : y0;
    double fy = sy - y0;
    const std::uint8_t* row0 = row(y0);
    const std::uint8_t* row1 = row(y1);
    std::uint8_t* out = bytes.data() + std::size_t(r) * width * channels_;
    for (int c = 0; c < width; ++c) {
      const std::uint8_t* a = row0 + std::size_t(xs0[c]) * channels_;
      const std::uint8_t* b = row0 + std::size_t(xs1[c]) * channels_;
      const std::uint8_t* d = row1 + std::size_t(xs0[c]) * channels_;
      const std::uint8_t* e = row1 + std::size_t(xs1[c]) * channels_;
      double fx = fxs[c];
      for (int ch = 0; ch < channels_; ++ch) {
        double v = (1 - fx) * (1 - fy) * a[ch] + fx * (1 - fy) * b[ch] + (1 - fx) * fy * d[ch] +
                   fx * fy * e[ch];
        // Rounded to the nearest integer and clamped to 0..255 before narrowing.
        out[std::size_t(c) * channels_ + ch] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return Image(std::move(bytes), width, height, channels_);
}

void Image::drawOver(const Image& source, int x, int y) {
  for (int sy = 0; sy < source.height(); ++sy) {
    int dy = y + sy;
    if (dy < 0 || dy >= height_) continue;
    for (int sx = 0; sx < source.width(); ++sx) {
      int dx = x + sx;
      if (dx < 0 || dx >= width_) continue;
      Rgba s = source.pixel(sx, sy);
      Rgba d = pixel(dx, dy);
      // A 3-channel source reports alpha 255, so it simply overwrites the destination.
      int alpha = s[3];
      Rgba out{};
      for (int ch = 0; ch < 3; ++ch)
        out[ch] = std::uint8_t((s[ch] * alpha + d[ch] * (255 - alpha) + 127) / 255);
      // Destination alpha becomes a + d · (255 - a) / 255; on a 3-channel destination, setPixel
      // writes only R, G, B, so this value is dropped.
      out[3] = std::uint8_t(alpha + (d[3] * (255 - alpha) + 127) / 255);
      setPixel(dx, dy, out);
    }
  }
}

}  // namespace tessane
