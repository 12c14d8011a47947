/*
 * Warps a four-cornered image region into an upright rectangle. computeTransform turns the four
 * corner pairs into an 8×8 linear system, and solveLinearSystem solves it for the coefficients
 * that map output coordinates back to source coordinates. transform then walks the output row by
 * row. It maps each pixel into the source, clamps the point inside the image and blends the four
 * neighbouring pixels bilinearly.
 */
#include "tessane/src/recognition/perspective_transformer.h"

#include <cmath>
#include <vector>

namespace tessane {

namespace {

// A NaN coordinate, such as a singular system can give, goes to the upper edge. Infinities and
// other values outside 0 .. upper are clamped like any other.
double clampSample(double value, double upper) {
  if (std::isnan(value)) return upper;
  if (value < 0) return 0;
  if (value > upper) return upper;
  return value;
}

// std::lround for the non-negative sums of the warp, without the library call: v − floor(v)
// is exact below 2^52, so the comparison rounds halves away from zero exactly as lround does.
std::uint8_t roundNonNegative(double v) {
  // The blended values lie in 0 .. 255 because the four weights are non-negative and sum to one,
  // so int() acts as floor here. For example, 11.5 gives 11 + 1 = 12.
  const int whole = int(v);
  return std::uint8_t(v - whole >= 0.5 ? whole + 1 : whole);
}

}  // namespace

std::array<double, 8> PerspectiveTransformer::solveLinearSystem(
    const std::array<std::array<double, 8>, 8>& matrix, const std::array<double, 8>& values) {
  double a[8][9];
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) a[i][j] = matrix[i][j];
    a[i][8] = values[i];
  }
  for (int i = 0; i < 8; ++i) {
    int pivot = i;
    for (int r = i + 1; r < 8; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
    if (pivot != i)
      for (int c = 0; c < 9; ++c) std::swap(a[i][c], a[pivot][c]);
    for (int r = i + 1; r < 8; ++r) {
      // A zero pivot makes f infinite or NaN. Those values spread into the coefficients and end up
      // in clampSample.
      double f = a[r][i] / a[i][i];
      for (int c = i; c < 9; ++c) a[r][c] -= f * a[i][c];
    }
  }
  std::array<double, 8> x{};
  for (int i = 7; i >= 0; --i) {
    double sum = a[i][8];
    for (int j = i + 1; j < 8; ++j) sum -= a[i][j] * x[j];
    x[i] = sum / a[i][i];
  }
  return x;
}

PerspectiveTransformer::Coefficients PerspectiveTransformer::computeTransform(
    const Corners& destination, const Corners& source) {
  std::array<std::array<double, 8>, 8> m{};
  std::array<double, 8> v{};
  for (int i = 0; i < 4; ++i) {
    // Each corner pair gives two rows from u·(h6·x + h7·y + 1) = h0·x + h1·y + h2 and its w twin,
    // rearranged so the unknowns are on the left. Output (0, 0) with source (12.5, 8) gives the
    // rows h2 = 12.5 and h5 = 8.
    double x = destination[2 * i], y = destination[2 * i + 1];
    double u = source[2 * i], w = source[2 * i + 1];
    m[2 * i] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
    v[2 * i] = u;
    m[2 * i + 1] = {0, 0, 0, x, y, 1, -w * x, -w * y};
    v[2 * i + 1] = w;
  }
  return solveLinearSystem(m, v);
}

Image PerspectiveTransformer::transform(const Image& image, const Corners& source,
                                        const Corners& destination, int outputWidth,
                                        int outputHeight) {
  const Coefficients h = computeTransform(destination, source);
  const int channels = image.channels();
  const int outW = std::max(outputWidth, 0);
  const int outH = std::max(outputHeight, 0);
  std::vector<std::uint8_t> out(std::size_t(outW) * outH * channels);
  // Negative sizes give an empty output. An empty source yields an all-zero image of the output
  // size.
  if (image.isEmpty() || out.empty()) return Image(std::move(out), outW, outH, channels);
  const double maxX = image.width() - 1;
  const double maxY = image.height() - 1;
  std::uint8_t* dst = out.data();
  for (int y = 0; y < outH; ++y) {
    // Numerators and denominator advance by h0, h3 and h6 per column.
    double nx = h[1] * y + h[2];
    double ny = h[4] * y + h[5];
    double d = h[7] * y + 1.0;
    for (int x = 0; x < outW; ++x, nx += h[0], ny += h[3], d += h[6], dst += channels) {
      const double sx = clampSample(nx / d, maxX);
      const double sy = clampSample(ny / d, maxY);
      // x1 and y1 only stop short at the last column or row, where sx or sy is the edge itself.
      // There the weight of the repeated pixel is zero.
      const int x0 = int(std::floor(sx));
      const int y0 = int(std::floor(sy));
      const int x1 = std::min(x0 + 1, image.width() - 1);
      const int y1 = std::min(y0 + 1, image.height() - 1);
      const double fx = sx - x0, fy = sy - y0;
      const std::uint8_t* r0 = image.row(y0);
      const std::uint8_t* r1 = image.row(y1);
      const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
      for (int c = 0; c < channels; ++c) {
        double value = w00 * r0[x0 * channels + c] + w10 * r0[x1 * channels + c] +
                       w01 * r1[x0 * channels + c] + w11 * r1[x1 * channels + c];
        dst[c] = roundNonNegative(value);
      }
    }
  }
  return Image(std::move(out), outW, outH, channels);
}

}  // namespace tessane
