/*
 * Writes one RGB or RGBA Image into three float planes of a caller's buffer, resampling with
 * centre-aligned bilinear weights and normalising each value. writeImage checks the whole
 * configuration before it touches the buffer. When the size already matches, it copies pixels one
 * to one; otherwise it builds per-column and per-row sample tables with sampleAxis and blends four
 * neighbours. Columns from contentWidth up to targetWidth are zeroed afterwards, so every row of
 * every plane is written.
 */
#include "tessane/src/image/bilinear_tensor_resizer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tessane/src/image/image_buffer_support.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {

namespace {

// Sampling tables for one axis: for each target index, the two source indices to blend (i1 equals
// i0 at the last source index) and the weight f in [0, 1) that i1 receives.
struct Axis {
  std::vector<int> i0;
  std::vector<int> i1;
  std::vector<double> f;
};

Axis sampleAxis(int source, int target) {
  Axis axis;
  axis.i0.resize(target);
  axis.i1.resize(target);
  axis.f.resize(target);
  double scale = double(source) / double(target);
  for (int c = 0; c < target; ++c) {
    double s = std::clamp(scale * (c + 0.5) - 0.5, 0.0, double(source - 1));
    int i = int(s);
    axis.i0[c] = i;
    axis.i1[c] = i < source - 1 ? i + 1 : i;
    axis.f[c] = s - i;
  }
  return axis;
}

}  // namespace

void BilinearTensorResizer::writeImage(const Image& image, std::span<float> buffer,
                                       std::ptrdiff_t offset, std::span<const double> mean,
                                       int contentWidth, std::span<const double> std,
                                       int targetHeight, int targetWidth) {
  bool valid = image.width() > 0 && image.height() > 0 && contentWidth > 0 && targetHeight > 0 &&
               targetWidth >= contentWidth && offset >= 0 && mean.size() == 3 && std.size() == 3;
  if (valid) {
    for (double s : std) valid = valid && s != 0.0;
    // The byte count is computed in 64-bit unsigned arithmetic, so a large height times width
    // cannot wrap an int before it is compared with the buffer size.
    unsigned long long needed = static_cast<unsigned long long>(offset) +
                                static_cast<unsigned long long>(targetHeight) * 3ull *
                                    static_cast<unsigned long long>(targetWidth);
    valid = valid && needed <= buffer.size();
  }
  if (!valid) throw ArgumentError("Invalid resize or normalization configuration");

  const int channels = image.channels();
  const std::size_t stride = image.stride();
  // The check above rules out an empty image, so the optional holds a value here; rows are reached
  // through the stride, so padded rows also work.
  const std::uint8_t* bytes = ImageBufferSupport::tryGetUint8Bytes(image)->data();

  double scale[3];
  double bias[3];
  for (int p = 0; p < 3; ++p) {
    // Folds (v / 255 - mean) / std into v · scale - bias; with mean and std 0.5, a byte of 0 gives
    // -1 and 255 gives 1.
    scale[p] = (1.0 / 255.0) / std[p];
    bias[p] = mean[p] / std[p];
  }
  const std::size_t plane = std::size_t(targetHeight) * std::size_t(targetWidth);
  float* planes[3];
  for (int p = 0; p < 3; ++p) planes[p] = buffer.data() + offset + p * plane;
  // Plane p reads the byte at pixel offset 2 - p (B, G, R).
  const int byteOf[3] = {2, 1, 0};

  // When neither axis is resized, each output value comes straight from its source byte, with no
  // interpolation.
  if (contentWidth == image.width() && targetHeight == image.height()) {
    for (int r = 0; r < targetHeight; ++r) {
      const std::uint8_t* row = bytes + stride * std::size_t(r);
      for (int p = 0; p < 3; ++p) {
        float* out = planes[p] + std::size_t(r) * targetWidth;
        const double s = scale[p], b = bias[p];
        const std::uint8_t* src = row + byteOf[p];
        for (int c = 0; c < contentWidth; ++c) out[c] = float(src[c * channels] * s - b);
      }
    }
  } else {
    Axis xs = sampleAxis(image.width(), contentWidth);
    Axis ys = sampleAxis(image.height(), targetHeight);
    for (int r = 0; r < targetHeight; ++r) {
      const std::uint8_t* row0 = bytes + stride * std::size_t(ys.i0[r]);
      const std::uint8_t* row1 = bytes + stride * std::size_t(ys.i1[r]);
      const double fy = ys.f[r];
      for (int c = 0; c < contentWidth; ++c) {
        const double fx = xs.f[c];
        const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy,
                     w11 = fx * fy;
        const std::size_t a = std::size_t(xs.i0[c]) * channels;
        const std::size_t b = std::size_t(xs.i1[c]) * channels;
        for (int p = 0; p < 3; ++p) {
          const int k = byteOf[p];
          double v = w00 * row0[a + k] + w10 * row0[b + k] + w01 * row1[a + k] + w11 * row1[b + k];
          planes[p][std::size_t(r) * targetWidth + c] = float(v * scale[p] - bias[p]);
        }
      }
    }
  }
  // Padding to the right of the content is zeroed in every row of every plane.
  if (contentWidth < targetWidth) {
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < targetHeight; ++r)
        std::fill(planes[p] + std::size_t(r) * targetWidth + contentWidth,
                  planes[p] + std::size_t(r + 1) * targetWidth, 0.0f);
  }
}

}  // namespace tessane
