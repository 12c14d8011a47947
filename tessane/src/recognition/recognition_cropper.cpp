/*
 * Turns four corner points into an upright line image. validateGeometry clips the points to the
 * image and throws crop exceptions for wrong counts, repeated points, zero area or too many
 * pixels. It derives integer sides, chooses the quarter turn for portrait regions and, without
 * trimming, the width that height 48 needs. cropValidated then either warps straight to that width
 * at height 48, or copies a nearly axis-aligned bounding box or warps at full size, then turns and
 * trims. cropWithMetadata and cropTextRegion run both steps.
 */
#include "tessane/src/recognition/recognition_cropper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/infrastructure/numeric.h"
#include "tessane/src/ocr/image_geometry.h"
#include "tessane/src/recognition/perspective_transformer.h"
#include "tessane/src/recognition/vertical_whitespace_trimmer.h"

namespace tessane {

namespace {

constexpr int kMaxSide = 10000;
constexpr int kTargetHeight = 48;

// Repeated corners are found by their text at three decimals. So 10.0001 and 10.0004 with the same
// y count as one point.
std::string threeDecimals(const Point& p) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.3f,%.3f", p.x, p.y);
  return buffer;
}

// Shoelace formula over the points in the given order; the absolute value drops the orientation.
// The square 0,0 .. 10,10 sums to 200, which gives area 100.
double quadArea(const std::vector<Point>& p) {
  double sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::fabs(sum) / 2;
}

double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

int ceilSide(double length) {
  if (std::isnan(length)) return 1;
  // Rounds a side up and keeps it within 1 .. kMaxSide; 10.2 becomes 11.
  return std::clamp(truncateToRange(std::ceil(length), 1, kMaxSide, 1), 1, kMaxSide);
}

// long long keeps the product from overflowing int. 2000×1000 = 2,000,000 exceeds the budget,
// while 1600×1000 equals it and passes.
void validateDimensions(long long width, long long height) {
  if (width < 1 || height < 1)
    throw DegenerateCropException("Invalid crop dimensions " + std::to_string(width) + "x" +
                                  std::to_string(height));
  if (width * height > RecognitionCropper::kMaxCropPixels)
    throw OversizedCropException("Crop " + std::to_string(width) + "x" + std::to_string(height) +
                                 " exceeds " + std::to_string(RecognitionCropper::kMaxCropPixels) +
                                 " pixel budget");
}

PerspectiveTransformer::Corners cornersOf(const Point& a, const Point& b, const Point& c,
                                          const Point& d) {
  return {a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y};
}

}  // namespace

bool RecognitionCropper::isDegenerate(const std::vector<Point>& points) {
  if (points.size() != 4) return true;
  std::set<std::string> seen;
  for (const Point& p : points)
    if (!seen.insert(threeDecimals(p)).second) return true;
  double area = quadArea(points);
  return area < 1e-6;  // a NaN area is not degenerate
}

// Reads the points as top-left, top-right, bottom-right, bottom-left. The top and bottom edges may
// rise by at most 2 pixels, and the left and right edges may lean by at most 2.
bool RecognitionCropper::isNearlyAxisAligned(const std::vector<Point>& p) {
  if (p.size() != 4) return false;
  return std::fabs(p[0].y - p[1].y) <= 2 && std::fabs(p[2].y - p[3].y) <= 2 &&
         std::fabs(p[0].x - p[3].x) <= 2 && std::fabs(p[1].x - p[2].x) <= 2;
}

RecognitionCropGeometry RecognitionCropper::validateGeometry(const std::vector<Point>& points,
                                                             int imageHeight, int imageWidth,
                                                             bool trimWhitespace) {
  if (points.size() != 4) throw DegenerateCropException("Expected 4 points for text region");
  std::vector<Point> clipped = ImageGeometry::clipBoxToImageBounds(points, imageWidth, imageHeight);
  if (isDegenerate(clipped)) throw DegenerateCropException("Degenerate text region with zero area");
  std::vector<Point> ordered = ImageGeometry::orderPointsClockwise(clipped);
  // The shoelace area depends on point order, so the clockwise order is checked again.
  if (isDegenerate(ordered)) throw DegenerateCropException("Degenerate text region with zero area");

  RecognitionCropGeometry g;
  g.points = ordered;
  // Each side takes the longer of its two opposite edges. A 10.2 × 5.1 rectangle at 0.5, 0.5 gives
  // 11 × 6.
  g.width = ceilSide(std::max(distance(ordered[1], ordered[0]), distance(ordered[2], ordered[3])));
  g.height = ceilSide(std::max(distance(ordered[3], ordered[0]), distance(ordered[2], ordered[1])));
  validateDimensions(g.width, g.height);
  // The tests expect 40 × 60 to be turned and 40 × 59 not.
  g.rotate = ImageGeometry::shouldRotateRecognitionRegion(g.width, g.height);
  g.trimWhitespace = trimWhitespace;
  g.targetHeight = kTargetHeight;
  if (!trimWhitespace) {
    long long longSide = g.rotate ? g.height : g.width;
    long long shortSide = g.rotate ? g.width : g.height;
    // Integer ceiling of longSide · 48 / shortSide, where longSide is the side along the text. 200
    // × 40 gives (40 + 9600 − 1) / 40 = 240, and an unturned 40 × 50 gives 1969 / 50 = 39.
    long long direct = (shortSide + longSide * kTargetHeight - 1) / shortSide;
    g.directWidth = int(std::clamp<long long>(direct, 1, kMaxSide));
    validateDimensions(*g.directWidth, kTargetHeight);
  }
  return g;
}

std::pair<Image, int> RecognitionCropper::cropValidated(const Image& image,
                                                        const RecognitionCropGeometry& geometry) {
  const std::vector<Point>& p = geometry.points;
  const Point &tl = p[0], &tr = p[1], &br = p[2], &bl = p[3];
  const int turn = geometry.rotate ? 90 : 0;
  // A direct width exists only without trimming. For a portrait region the source corners start at
  // the bottom-left, so the warp itself turns the line and no copy or separate rotation follows.
  if (geometry.directWidth) {
    const int d = *geometry.directWidth;
    // A portrait region starts at its bottom-left, which turns it a quarter clockwise.
    auto source = geometry.rotate ? cornersOf(bl, tl, tr, br) : cornersOf(tl, tr, br, bl);
    PerspectiveTransformer::Corners destination = {0, 0, double(d), 0, double(d), kTargetHeight,
                                                   0, kTargetHeight};
    return {PerspectiveTransformer::transform(image, source, destination, d, kTargetHeight), turn};
  }

  Image crop;
  bool copied = false;
  if (isNearlyAxisAligned(p)) {
    const int maxX = std::max(image.width() - 1, 0);
    const int maxY = std::max(image.height() - 1, 0);
    // Bounding box of the corners, with left and top floored and right and bottom rounded up, each
    // kept on a pixel index. rect(20, 30, 100, 30) copies 100 × 30 starting at 20, 30.
    int left = std::clamp(truncateToRange(std::floor(std::min(tl.x, bl.x)), 0, maxX, 0), 0, maxX);
    int top = std::clamp(truncateToRange(std::floor(std::min(tl.y, tr.y)), 0, maxY, 0), 0, maxY);
    int right = std::clamp(truncateToRange(std::ceil(std::max(tr.x, br.x)), 0, maxX, 0), 0, maxX);
    int bottom = std::clamp(truncateToRange(std::ceil(std::max(br.y, bl.y)), 0, maxY, 0), 0, maxY);
    // A box under one pixel wide or high after clamping falls through to the warp.
    if (right - left >= 1 && bottom - top >= 1) {
      crop = image.copyRect(left, top, right - left, bottom - top);
      copied = true;
    }
  }
  if (!copied) {
    const double w = geometry.width, h = geometry.height;
    crop = PerspectiveTransformer::transform(image, cornersOf(tl, tr, br, bl),
                                             {0, 0, w, 0, w, h, 0, h}, geometry.width,
                                             geometry.height);
  }
  // Turning comes before trimming, so the trimmer works on the rows of the upright line.
  if (geometry.rotate) crop = OrthogonalImageRotator::rotate(std::move(crop), 90);
  if (geometry.trimWhitespace) crop = VerticalWhitespaceTrimmer::trim(std::move(crop));
  return {std::move(crop), turn};
}

std::pair<Image, int> RecognitionCropper::cropWithMetadata(const Image& image,
                                                           const std::vector<Point>& points,
                                                           bool trimWhitespace) {
  return cropValidated(image, validateGeometry(points, image.height(), image.width(), trimWhitespace));
}

Image RecognitionCropper::cropTextRegion(const Image& image, const std::vector<Point>& points,
                                         bool trimWhitespace) {
  return cropWithMetadata(image, points, trimWhitespace).first;
}

}  // namespace tessane
