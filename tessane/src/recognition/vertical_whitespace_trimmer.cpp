/*
 * Crops a line image to the rows of its main band of ink and keeps the full width. trim turns the
 * pixels into 8-bit luma with a histogram, splits dark from bright with an Otsu threshold and
 * takes the smaller class as ink. Rows that have enough ink, or sit next to such a row, become
 * active; buildVerticalBands joins them into bands, and trim keeps the band with the most ink plus
 * two rows on each side. Short, low-contrast or already tight images come back unchanged.
 */
#include "tessane/src/recognition/vertical_whitespace_trimmer.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace tessane {

int VerticalWhitespaceTrimmer::computeOtsuThreshold(const std::array<std::int64_t, 256>& histogram,
                                                    std::int64_t total) {
  double sum = 0;
  for (int i = 0; i < 256; ++i) sum += double(i) * double(histogram[i]);
  // Starts below any score, so the first valid split is always taken; with no split the result is
  // 0.
  double best = -1;
  int threshold = 0;
  std::int64_t wB = 0;
  double sB = 0;
  for (int j = 0; j < 256; ++j) {
    wB += histogram[j];
    if (wB == 0) continue;
    // Stops once every pixel is dark, because the bright class would be empty and its mean a
    // division by zero.
    if (wB == total) break;
    sB += double(j) * double(histogram[j]);
    double mB = sB / double(wB);
    double mF = (sum - sB) / double(total - wB);
    // Between-class variance without normalising by total², which does not change which threshold
    // wins.
    double v = double(wB) * double(total - wB) * (mB - mF) * (mB - mF);
    if (v > best) {
      best = v;
      threshold = j;
    }
  }
  return threshold;
}

std::vector<VerticalWhitespaceTrimmer::VerticalBand> VerticalWhitespaceTrimmer::buildVerticalBands(
    const std::vector<bool>& active, const std::vector<int>& inkPerRow) {
  std::vector<VerticalBand> bands;
  for (int y = 0; y < int(active.size()); ++y) {
    if (!active[y]) continue;
    // A gap of more than 3 inactive rows starts a new band: end 10 then y 14 (gap 3) joins, y 15
    // (gap 4) does not.
    if (bands.empty() || y - bands.back().end - 1 > 3) {
      bands.push_back({y, y, inkPerRow[y], 1});
    } else {
      VerticalBand& band = bands.back();
      band.end = y;
      band.inkSum += inkPerRow[y];
      // Counts active rows only, while end − start + 1 also counts the gap rows.
      band.rowCount += 1;
    }
  }
  return bands;
}

Image VerticalWhitespaceTrimmer::trim(Image image) {
  const int w = image.width();
  const int h = image.height();
  if (h <= 4 || w <= 0) return image;
  const int channels = image.channels();
  std::vector<std::uint8_t> luma(std::size_t(w) * h);
  std::array<std::int64_t, 256> histogram{};
  int lo = 255, hi = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = image.row(y);
    std::uint8_t* out = luma.data() + std::size_t(y) * w;
    for (int x = 0; x < w; ++x, p += channels) {
      int l = (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
      out[x] = std::uint8_t(l);
      ++histogram[l];
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
  }
  // A spread of 23 luma levels or less is taken as no ink at all.
  if (hi - lo <= 23) return image;
  const std::int64_t total = std::int64_t(w) * h;
  const int t = computeOtsuThreshold(histogram, total);
  std::int64_t dark = 0;
  for (int i = 0; i <= t; ++i) dark += histogram[i];
  const std::int64_t bright = total - dark;
  // The smaller class is the ink; on a tie dark pixels are the ink.
  const bool inkIsBright = bright < dark;

  std::vector<int> ink(h, 0);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = luma.data() + std::size_t(y) * w;
    int count = 0;
    for (int x = 0; x < w; ++x) count += inkIsBright ? row[x] > t : row[x] <= t;
    ink[y] = count;
  }
  // About 1% of the width and at least 2 pixels, e.g. 2 for w = 100 and 5 for w = 500.
  const int need = std::max(int(std::ceil(0.01 * w)), 2);
  std::vector<bool> active(h, false);
  for (int y = 0; y < h; ++y) {
    int most = ink[y];
    if (y > 0) most = std::max(most, ink[y - 1]);
    if (y + 1 < h) most = std::max(most, ink[y + 1]);
    active[y] = most >= need;
  }
  std::vector<VerticalBand> bands = buildVerticalBands(active, ink);
  if (bands.empty()) return image;
  const VerticalBand* chosen = &bands[0];
  for (const VerticalBand& band : bands) {
    auto key = [](const VerticalBand& b) {
      return std::tuple(b.inkSum, b.rowCount, b.end - b.start + 1);
    };
    if (key(band) > key(*chosen)) chosen = &band;  // ties keep the band nearer the top
  }
  const int top = std::max(chosen->start - 2, 0);
  const int bottom = std::min(chosen->end + 2, h - 1);
  // Leaves the image as it is when fewer than two rows would be cut at each end.
  if (top < 2 && h - 1 - bottom < 2) return image;
  const int newHeight = bottom - top + 1;
  if (newHeight >= h) return image;
  return image.copyRect(0, top, w, newHeight);
}

}  // namespace tessane
