/*
 * Orders, clamps and measures four-corner boxes. orderPointsClockwise picks corners by x + y and y
 * − x, and falls back to an angular sort around the centre when ties decided the picks and the
 * result would cross over. quadWidth and quadHeight measure edges in that order, and the rotation
 * and landscape checks compare those lengths against a 1.5 ratio.
 */
#include "tessane/src/ocr/image_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessane {

namespace {

// The sign of the turn o → a → b; zero when the points are collinear.
double cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Whether the four corners, in this order, turn the same way at every corner.
bool turnsOneWay(const std::array<Point, 4>& q) {
  bool positive = false;
  bool negative = false;
  // Zero turns count as neither direction, so a quad with collinear corners still passes.
  for (int i = 0; i < 4; ++i) {
    double c = cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
    if (c > 0) positive = true;
    if (c < 0) negative = true;
  }
  return !(positive && negative);
}

// Clockwise on screen (y downward) around the centre, starting at `first`.
std::vector<Point> clockwiseAroundCentre(const std::vector<Point>& points, std::size_t first) {
  Point centre{0, 0};
  for (const Point& p : points) centre = centre + p;
  // The factor 0.25 matches the four points that orderPointsClockwise passes in.
  centre = centre * 0.25;
  auto angleOf = [&](const Point& p) { return std::atan2(p.y - centre.y, p.x - centre.x); };
  double start = angleOf(points[first]);
  std::vector<std::pair<double, std::size_t>> order;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // In y-down coordinates atan2 grows clockwise on screen; adding 2π brings each angle into [0,
    // 2π) from the start angle, so the sort walks clockwise from `first`.
    double turn = angleOf(points[i]) - start;
    while (turn < 0) turn += 2 * M_PI;
    // `first` is fixed at 0 so rounding cannot sort it after another point; stable_sort keeps
    // input order when angles are equal.
    order.push_back({i == first ? 0.0 : turn, i});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Point> result;
  for (const auto& entry : order) result.push_back(points[entry.second]);
  return result;
}

double clampCoordinate(double value, double upper) {
  if (std::isnan(value)) return upper;
  if (value < 0.0) return 0.0;
  if (value > upper) return upper;
  // -0.0 == 0.0 is true, so this returns a literal +0.0.
  return value == 0.0 ? 0.0 : value;  // -0.0 becomes 0.0
}

double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The larger of two lengths, NaN when either is NaN.
double longer(double a, double b) {
  // NaN is checked explicitly because std::max(a, NaN) returns a.
  if (std::isnan(a) || std::isnan(b)) return std::nan("");
  return std::max(a, b);
}

}  // namespace

std::vector<Point> ImageGeometry::orderPointsClockwise(const std::vector<Point>& points) {
  if (points.size() != 4) return points;
  std::array<double, 4> sums{};
  for (int i = 0; i < 4; ++i) sums[i] = points[i].x + points[i].y;
  int topLeft = 0;
  int bottomRight = 0;
  bool tieDecided = false;
  for (int i = 1; i < 4; ++i) {
    // Strict comparisons keep the first index on ties: sums 1, 3, 3, 1 give topLeft 0 and
    // bottomRight 1.
    if (sums[i] < sums[topLeft]) topLeft = i;
    if (sums[i] > sums[bottomRight]) bottomRight = i;
  }
  for (int i = 0; i < 4; ++i) {
    if (i != topLeft && sums[i] == sums[topLeft]) tieDecided = true;
    if (i != bottomRight && sums[i] == sums[bottomRight]) tieDecided = true;
  }
  std::array<int, 2> rest{};
  int restCount = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == topLeft || i == bottomRight) continue;
    // When topLeft equals bottomRight, for example when sums[0] is NaN and no comparison holds,
    // three points remain and the list is returned unchanged.
    if (restCount < 2) rest[restCount] = i;
    ++restCount;
  }
  if (restCount != 2) return points;
  double d0 = points[rest[0]].y - points[rest[0]].x;
  double d1 = points[rest[1]].y - points[rest[1]].x;
  int topRight;
  int bottomLeft;
  // The larger y − x is the bottom-left; a NaN difference makes rest[1] the top-right.
  if (std::isnan(d0) || std::isnan(d1) || d1 < d0) {
    topRight = rest[1];
    bottomLeft = rest[0];
  } else {
    topRight = rest[0];
    bottomLeft = rest[1];
  }
  if (d0 == d1) tieDecided = true;
  std::array<Point, 4> ordered{points[topLeft], points[topRight], points[bottomRight],
                               points[bottomLeft]};
  // Example: the diamond (1,0), (2,1), (1,2), (0,1) has tied sums and tied differences, so the
  // picks come out as (1,0), (1,2), (2,1), (0,1). Those turn both ways, so the angular sort gives
  // (1,0), (2,1), (1,2), (0,1).
  if (tieDecided && !turnsOneWay(ordered)) return clockwiseAroundCentre(points, topLeft);
  return {ordered.begin(), ordered.end()};
}

std::vector<Point> ImageGeometry::clipBoxToImageBounds(const std::vector<Point>& points, int width,
                                                       int height) {
  // A side of 0 or less gives a bound of 0.
  double maxX = std::max(width - 1, 0);
  double maxY = std::max(height - 1, 0);
  std::vector<Point> clipped;
  clipped.reserve(points.size());
  for (const Point& p : points) clipped.push_back({clampCoordinate(p.x, maxX), clampCoordinate(p.y, maxY)});
  return clipped;
}

double ImageGeometry::quadWidth(const std::vector<Point>& points) {
  std::vector<Point> q = orderPointsClockwise(points);
  if (q.size() != 4) return 0.0;
  // The corners are ordered top-left, top-right, bottom-right, bottom-left, so width compares the
  // top edge with the bottom one, and height compares the left edge with the right one.
  return longer(distance(q[0], q[1]), distance(q[3], q[2]));
}

double ImageGeometry::quadHeight(const std::vector<Point>& points) {
  std::vector<Point> q = orderPointsClockwise(points);
  if (q.size() != 4) return 0.0;
  return longer(distance(q[0], q[3]), distance(q[1], q[2]));
}

bool ImageGeometry::shouldRotateRecognitionRegion(double width, double height) {
  // 10 × 15 gives exactly 1.5 and rotates; NaN sides fail the > 0 checks.
  return width > 0 && height > 0 && height / width >= 1.5;
}

bool ImageGeometry::shouldRotateRecognitionBox(const std::vector<Point>& points) {
  return shouldRotateRecognitionRegion(quadWidth(points), quadHeight(points));
}

std::optional<bool> ImageGeometry::inferRecognitionBoxLandscapePreference(
    const std::vector<Point>& points) {
  double w = quadWidth(points);
  double h = quadHeight(points);
  // Example: 30 × 10 is landscape, 10 × 30 is portrait and 12 × 10 has no preference. NaN sides
  // slip past this check, but every ratio test then fails, so they also give none.
  if (w <= 0 || h <= 0) return std::nullopt;
  if (h / w >= 1.5) return false;
  if (w / h >= 1.5) return true;
  return std::nullopt;
}

}  // namespace tessane
