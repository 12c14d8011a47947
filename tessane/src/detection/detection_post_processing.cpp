/*
 * Converts a per-pixel text probability map into scored, enlarged text boxes. boxesFromMap drives
 * the pipeline: buildBinaryMap thresholds the map, and traceContours turns each 8-connected text
 * region into the convex hull of its boundary pixels. Regions are ranked by hull area, and each
 * kept region passes through rectangleStep, calculateBoxScore, unclipBox and a second
 * rectangleStep before it is clipped to the map, scaled to image pixels and handed to the
 * callback. postprocessDetection wraps that loop with timing logs and optional debug images and
 * JSON. The geometry helpers work on plain point vectors and share no state.
 */
#include "tessane/src/detection/detection_post_processing.h"

#include <algorithm>
#include <cmath>

#include <polyclipping/clipper.hpp>

#include "platform/logging/logging.h"
#include "tessane/src/infrastructure/numeric.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/ocr/image_geometry.h"

namespace tessane {

using Polygon = DetectionPostProcessing::Polygon;

namespace {

// Z component of (a − o) × (p − o): positive when o, a, p turn counter-clockwise in x-right, y-up
// axes, and zero when they are collinear.
double cross(const Point& o, const Point& a, const Point& p) {
  return (a.x - o.x) * (p.y - o.y) - (a.y - o.y) * (p.x - o.x);
}

bool allFinite(const Polygon& points) {
  for (const Point& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

// Keeps Clipper's integer coordinates well inside its range.
constexpr double kMaxClipperCoordinate = 1e15;

}  // namespace

std::vector<std::uint8_t> DetectionPostProcessing::buildBinaryMap(std::span<const float> map,
                                                                  int width, int height,
                                                                  double thresh) {
  // Negative dimensions count as zero and values missing from a short map stay 0, so the result
  // always has max(width,0) · max(height,0) bytes; a NaN probability fails the comparison and
  // becomes background.
  std::size_t n = std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0));
  std::vector<std::uint8_t> binary(n, 0);
  std::size_t available = std::min(n, map.size());
  for (std::size_t i = 0; i < available; ++i) binary[i] = double(map[i]) > thresh ? 1 : 0;
  return binary;
}

std::vector<Polygon> DetectionPostProcessing::traceContours(std::span<const std::uint8_t> binary,
                                                           int width, int height) {
  std::vector<Polygon> contours;
  // A binary map smaller than width · height yields no contours rather than being read past its
  // end.
  if (width <= 0 || height <= 0 || binary.size() < std::size_t(width) * std::size_t(height))
    return contours;
  // visited marks pixels when they are pushed, so each text pixel enters the stack once and
  // belongs to exactly one region.
  std::vector<std::uint8_t> visited(std::size_t(width) * height, 0);
  std::vector<std::int32_t> stack;
  Polygon boundary;
  auto text = [&](int x, int y) { return binary[std::size_t(y) * width + x] != 0; };
  for (int sy = 0; sy < height; ++sy) {
    for (int sx = 0; sx < width; ++sx) {
      std::size_t start = std::size_t(sy) * width + sx;
      if (!binary[start] || visited[start]) continue;
      visited[start] = 1;
      stack.assign(1, std::int32_t(start));
      boundary.clear();
      // Depth-first flood fill over 8-connected neighbours using an explicit stack. The boundary
      // points therefore come out in fill order, not as a walk around the region, and only their
      // convex hull is kept.
      while (!stack.empty()) {
        std::int32_t index = stack.back();
        stack.pop_back();
        int x = index % width;
        int y = index / width;
        bool edge = false;
        // A pixel is on the boundary when any of its eight neighbours is outside the map or is
        // background; the break leaves the dx loop and the !edge test ends the dy loop.
        for (int dy = -1; dy <= 1 && !edge; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height || !text(nx, ny)) {
              edge = true;
              break;
            }
          }
        if (edge) boundary.push_back({double(x), double(y)});
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            std::size_t n = std::size_t(ny) * width + nx;
            if (!binary[n] || visited[n]) continue;
            visited[n] = 1;
            stack.push_back(std::int32_t(n));
          }
      }
      // Regions with 3 or fewer boundary pixels produce no contour; a lone speck has just 1.
      if (boundary.size() > 3) contours.push_back(convexHull(boundary));
    }
  }
  return contours;
}

Polygon DetectionPostProcessing::convexHull(const Polygon& points) {
  // Below three points there is no hull to build, so the input is returned as given.
  if (points.size() < 3) return points;
  Polygon sorted = points;
  // The monotone chain needs points sorted by x, then y: the lower chain sweeps left to right and
  // the upper chain sweeps right to left.
  std::sort(sorted.begin(), sorted.end(), [](const Point& a, const Point& b) {
    if (totalLess(a.x, b.x)) return true;
    if (totalLess(b.x, a.x)) return false;
    return totalLess(a.y, b.y);
  });
  Polygon lower, upper;
  // Popping on cross <= 0 removes right turns and collinear middles. For
  // {(0,0),(1,0),(2,0),(1,1)}, (1,0) is dropped and the hull is (0,0),(2,0),(1,1).
  for (const Point& p : sorted) {
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0) lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0)
      upper.pop_back();
    upper.push_back(*it);
  }
  // The last point of each chain is the first point of the other, so both are dropped before
  // joining, which avoids repeated corners.
  lower.pop_back();
  upper.pop_back();
  lower.insert(lower.end(), upper.begin(), upper.end());
  return lower;
}

// Shoelace formula with wrap-around; it gives 12 for (0,0),(4,0),(4,3),(0,3), -12 for the reverse
// order, and 0 for empty input.
double DetectionPostProcessing::polygonSignedArea(const Polygon& polygon) {
  double sum = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

double DetectionPostProcessing::polygonArea(const Polygon& polygon) {
  return std::abs(polygonSignedArea(polygon));
}

double DetectionPostProcessing::polygonPerimeter(const Polygon& polygon) {
  double sum = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    sum += std::hypot(b.x - a.x, b.y - a.y);
  }
  return sum;
}

// Shorter side of the axis-aligned bounding box: points (0,0),(7,2),(3,5) span 7 by 5 and give 5;
// empty input gives 0.
double DetectionPostProcessing::aabbShortSide(const Polygon& points) {
  if (points.empty()) return 0.0;
  double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (const Point& p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  return std::min(maxX - minX, maxY - minY);
}

// Shortest edge, including the closing edge from the last point back to the first; fewer than two
// points give 0.
double DetectionPostProcessing::getMinSide(const Polygon& polygon) {
  if (polygon.size() < 2) return 0.0;
  double shortest = INFINITY;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    double length = std::hypot(b.x - a.x, b.y - a.y);
    if (!(length >= shortest)) shortest = length;  // NaN propagates
  }
  return shortest;
}

Polygon DetectionPostProcessing::axisAlignedBoundingBox(const Polygon& points) {
  if (points.empty()) return {};
  double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (const Point& p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  return {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
}

// A minimum-area rectangle around a convex polygon has a side along one of its edges. So each hull
// edge is tried: the hull is projected onto the edge direction u and its normal n, and the
// smallest product of the two extents wins.
Polygon DetectionPostProcessing::minimumAreaRectangle(const Polygon& points) {
  Polygon hull = convexHull(points);
  if (hull.size() < 3) return {};
  double bestArea = INFINITY;
  Polygon best;
  for (std::size_t i = 0; i < hull.size(); ++i) {
    const Point& o = hull[i];
    const Point& next = hull[(i + 1) % hull.size()];
    double dx = next.x - o.x, dy = next.y - o.y;
    double length = std::hypot(dx, dy);
    // Edges shorter than 1e-6, or of NaN length, have no usable direction and are skipped.
    if (!(length >= 1e-6)) continue;
    Point u{dx / length, dy / length};
    Point n{-u.y, u.x};
    double minA = INFINITY, maxA = -INFINITY, minB = INFINITY, maxB = -INFINITY;
    for (const Point& q : hull) {
      double a = (q.x - o.x) * u.x + (q.y - o.y) * u.y;
      double b = (q.x - o.x) * n.x + (q.y - o.y) * n.y;
      minA = std::min(minA, a);
      maxA = std::max(maxA, a);
      minB = std::min(minB, b);
      maxB = std::max(maxB, b);
    }
    double ea = maxA - minA, eb = maxB - minB;
    // The strict comparison keeps the first of equal areas, and extents of 0.001 or less are
    // refused. For a 4 by 3 rectangle hull, the edge from (0,0) gives extents 4 and 3, area 12.
    if (ea * eb < bestArea && ea > 0.001 && eb > 0.001) {
      bestArea = ea * eb;
      // Corners are rebuilt from the edge origin o by walking minA/maxA along u and minB/maxB
      // along n, which keeps them in cyclic order.
      best = {o + u * minA + n * minB, o + u * maxA + n * minB, o + u * maxA + n * maxB,
              o + u * minA + n * maxB};
    }
  }
  // When every edge was skipped or too flat, the hull's axis-aligned box is returned instead.
  if (best.empty()) return axisAlignedBoundingBox(hull);
  return best;
}

DetectionPostProcessing::RectangleStep DetectionPostProcessing::rectangleStep(const Polygon& points) {
  Polygon rectangle = minimumAreaRectangle(points);
  if (rectangle.empty()) return {};
  // The minimum side is measured on the rectangle as built, whose corners are already cyclic,
  // before it is reordered for the caller.
  return {ImageGeometry::orderPointsClockwise(rectangle), getMinSide(rectangle)};
}

double DetectionPostProcessing::calculateBoxScore(std::span<const float> map, int width, int height,
                                                  const Polygon& polygon) {
  // Empty polygons, non-positive sizes and maps shorter than width · height all score 0.
  if (polygon.empty() || width <= 0 || height <= 0 ||
      map.size() < std::size_t(width) * std::size_t(height))
    return 0.0;
  // A non-finite corner has no pixels inside it that could be counted.
  if (!allFinite(polygon)) return 0.0;
  double minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
  for (const Point& p : polygon) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // The polygon's bounding box is clamped to the map, so parts reaching outside add no pixels.
  int x0 = truncateToRange(std::floor(minX), 0, width - 1, 0);
  int x1 = truncateToRange(std::ceil(maxX), 0, width - 1, 0);
  int y0 = truncateToRange(std::floor(minY), 0, height - 1, 0);
  int y1 = truncateToRange(std::ceil(maxY), 0, height - 1, 0);
  if (x1 < x0 || y1 < y0) return 0.0;
  double sum = 0.0;
  std::size_t count = 0;
  std::vector<double> crossings;
  for (int y = y0; y <= y1; ++y) {
    // Row y is sampled on the line y + 0.5. The half-open test a.y <= line < b.y counts a vertex
    // lying on the line once and never counts horizontal edges.
    double line = y + 0.5;
    crossings.clear();
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const Point& a = polygon[i];
      const Point& b = polygon[(i + 1) % polygon.size()];
      if ((a.y <= line && line < b.y) || (b.y <= line && line < a.y)) {
        double x = a.x + (line - a.y) / (b.y - a.y) * (b.x - a.x);
        // Insertion keeps the few crossings of a row sorted and stable.
        auto at = std::upper_bound(crossings.begin(), crossings.end(), x);
        crossings.insert(at, x);
      }
    }
    const float* row = map.data() + std::size_t(y) * width;
    // Sorted crossings are paired even-odd, and each pair covers columns ceil(left) to
    // floor(right). For the square (1,1)-(3,3), rows 1 and 2 each take columns 1 to 3.
    for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
      int left = truncateToRange(std::ceil(crossings[k]), x0, x1, x0);
      int right = truncateToRange(std::floor(crossings[k + 1]), x0, x1, x0);
      for (int x = left; x <= right; ++x) {
        sum += row[x];
        ++count;
      }
    }
  }
  // A polygon covering no sampled pixel scores 0 instead of dividing by zero.
  return count == 0 ? 0.0 : sum / double(count);
}

Polygon DetectionPostProcessing::unclipBox(const Polygon& polygon, double unclipRatio) {
  // Fewer than three points or any non-finite corner give an empty result.
  if (polygon.size() < 3 || !allFinite(polygon)) return {};
  double area = polygonArea(polygon);
  double perimeter = polygonPerimeter(polygon);
  if (!(perimeter > 1e-6) || !(area > 1e-6)) return {};
  // Offset distance D = area · ratio / perimeter; a 10 by 10 square with ratio 1.4 gives 100 · 1.4
  // / 40 = 3.5.
  double distance = area * unclipRatio / perimeter;
  ClipperLib::Path path;
  for (const Point& p : polygon) {
    // Clipper works on integers, so coordinates are scaled by 100 and rounded, keeping two decimal
    // places. Values beyond the limit are refused.
    double x = p.x * 100.0, y = p.y * 100.0;
    if (std::abs(x) > kMaxClipperCoordinate || std::abs(y) > kMaxClipperCoordinate) return {};
    path.push_back({ClipperLib::cInt(std::llround(x)), ClipperLib::cInt(std::llround(y))});
  }
  double delta = distance * 100.0;
  // Clipper 1 with an arc tolerance of 0.002 · |delta| matches Clipper2's default rounding.
  ClipperLib::ClipperOffset offset(2.0, 0.002 * std::abs(delta));
  offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths solution;
  // A positive delta grows the closed polygon outward and rounds its corners with arcs.
  offset.Execute(solution, delta);
  if (solution.empty()) return {};
  const ClipperLib::Path* largest = nullptr;
  double largestArea = -1.0;
  // If several paths come back, the one with the largest absolute area is kept; largestArea starts
  // below every area, so the first candidate is always taken and largest is set.
  for (const auto& candidate : solution) {
    double a = std::abs(ClipperLib::Area(candidate));
    if (a > largestArea) {
      largestArea = a;
      largest = &candidate;
    }
  }
  Polygon result;
  result.reserve(largest->size());
  for (const auto& p : *largest) result.push_back({double(p.X) / 100.0, double(p.Y) / 100.0});
  return result;
}

// Orders boxes top to bottom in rows, and left to right within each row.
std::vector<TextBox> DetectionPostProcessing::sortBoxes(const std::vector<TextBox>& boxes) {
  struct Keyed {
    double top, left;
    const TextBox* box;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(boxes.size());
  for (const TextBox& box : boxes) {
    // A box without finite corners sorts last.
    double top = INFINITY, left = INFINITY;
    // Keys are the smallest y and the smallest x among the corners. NaN never compares less, so a
    // box with only NaN corners, or with no corners, keeps infinite keys.
    for (const Point& p : box.points) {
      if (p.y < top) top = p.y;
      if (p.x < left) left = p.x;
    }
    keyed.push_back({top, left, &box});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return totalLess(a.top, b.top); });
  std::vector<TextBox> sorted;
  sorted.reserve(boxes.size());
  std::size_t i = 0;
  while (i < keyed.size()) {
    double rowTop = keyed[i].top;
    // A row collects boxes whose top lies within 10 of the row's first box, not of the previous
    // box. Infinite tops give inf − inf = NaN, so each such box forms its own row.
    std::size_t end = i + 1;
    while (end < keyed.size() && std::abs(keyed[end].top - rowTop) <= 10.0) ++end;
    // Both sorts are stable, so boxes with equal keys keep their input order.
    std::stable_sort(keyed.begin() + i, keyed.begin() + end,
                     [](const Keyed& a, const Keyed& b) { return totalLess(a.left, b.left); });
    for (std::size_t k = i; k < end; ++k) sorted.push_back(*keyed[k].box);
    i = end;
  }
  return sorted;
}

DetectionPostProcessing::BoxLoopResult DetectionPostProcessing::boxesFromMap(
    std::span<const float> map, int mapHeight, int mapWidth, double scaleX, double scaleY,
    int maxCandidates, const DetectionPostProcessParams& params,
    const std::function<void(double)>& onScored, const BoxCallback& callback,
    std::int64_t* contourMs, const std::function<void(const std::vector<Polygon>&)>& onContours) {
  BoxLoopResult result;
  Stopwatch contourWatch;
  // contourWatch times binarisation, tracing, ranking and the onContours callback together.
  std::vector<std::uint8_t> binary = buildBinaryMap(map, mapWidth, mapHeight, params.thresh);
  std::vector<Polygon> contours = traceContours(binary, mapWidth, mapHeight);
  std::vector<std::pair<double, std::size_t>> byArea;
  byArea.reserve(contours.size());
  for (std::size_t i = 0; i < contours.size(); ++i) byArea.push_back({polygonArea(contours[i]), i});
  // Regions are ranked by hull area, largest first; the stable sort keeps scan order among equal
  // areas.
  std::stable_sort(byArea.begin(), byArea.end(),
                   [](const auto& a, const auto& b) { return totalLess(b.first, a.first); });
  if (onContours) {
    std::vector<Polygon> sorted;
    sorted.reserve(byArea.size());
    for (const auto& entry : byArea) sorted.push_back(contours[entry.second]);
    onContours(sorted);
  }
  if (contourMs) *contourMs = contourWatch.elapsedMs();
  // Only the maxCandidates largest regions are processed, and a negative value means none.
  // contoursKept reports that count, not the number of boxes emitted.
  std::size_t kept = std::min(byArea.size(), std::size_t(std::max(maxCandidates, 0)));
  result.contoursKept = int(kept);
  for (std::size_t k = 0; k < kept; ++k) {
    const Polygon& contour = contours[byArea[k].second];
    // Hulls with 3 or fewer corners, and regions whose bounding box is under 3 on its short side,
    // are dropped before scoring. A block 3 pixels high spans only 2 in pixel coordinates.
    if (contour.size() <= 3 || aabbShortSide(contour) < 3) continue;
    RectangleStep first = rectangleStep(contour);
    if (first.box.empty() || first.minSide < 3) continue;
    double score = calculateBoxScore(map, mapWidth, mapHeight, first.box);
    if (onScored) onScored(score);
    // onScored sees the score before the threshold test, so rejected regions are counted too.
    if (score < params.boxThresh) continue;
    Polygon grown = unclipBox(first.box, params.unclipRatio);
    if (grown.empty()) continue;
    RectangleStep second = rectangleStep(grown);
    // The grown rectangle must have every side at least 5 map pixels long; a NaN side also fails.
    if (second.box.empty() || !(second.minSide >= 5)) continue;
    // Clipping happens in map coordinates, before the corners are scaled to the image by scaleX
    // and scaleY.
    Polygon clipped = ImageGeometry::clipBoxToImageBounds(second.box, mapWidth, mapHeight);
    for (Point& p : clipped) p = {p.x * scaleX, p.y * scaleY};
    TextBox box{ImageGeometry::orderPointsClockwise(clipped)};
    // A true return from the callback stops the loop after this box.
    if (callback(box, score)) break;
  }
  return result;
}

void DetectionPostProcessing::postprocessDetection(const std::string& passId,
                                                   const BoxCallback& callback, int imageHeight,
                                                   int imageWidth, std::span<const float> map,
                                                   int mapHeight, int mapWidth,
                                                   const DetectionPostProcessParams& params,
                                                   const OcrDebugSession* debugSession) {
  // An empty map or non-positive map dimensions end the call at once, with no debug output and no
  // logging.
  if (map.empty() || mapWidth <= 0 || mapHeight <= 0) return;
  static const corvel::logging::Logger logger("TextDetector");
  // Map-to-image scale: a 640-wide map for a 1280-wide image gives 2.
  double scaleX = double(imageWidth) / mapWidth;
  double scaleY = double(imageHeight) / mapHeight;
  auto writeBoth = [&](const std::string& name, const auto& write) {
    write("01_detector/" + passId + "/" + name);
    write("01_detector/" + name);
  };
  auto pointsJson = [](const Polygon& points) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Point& p : points) list.push_back({{"x", p.x}, {"y", p.y}});
    return list;
  };
  // Debug images need a complete map. Both are three-channel, and NaN shows as black in the
  // probability image and as background in the binary image.
  if (debugSession && map.size() >= std::size_t(mapWidth) * mapHeight) {
    std::vector<std::uint8_t> probability(std::size_t(mapWidth) * mapHeight * 3);
    std::vector<std::uint8_t> binary(probability.size());
    for (std::size_t i = 0; i < std::size_t(mapWidth) * mapHeight; ++i) {
      double p = double(map[i]);
      double clamped = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
      // Probabilities clamped to [0, 1] map to grey levels 0 to 255, so 0.5 becomes 128.
      std::uint8_t grey = std::uint8_t(std::lround(clamped * 255.0));
      std::uint8_t text = p > params.thresh ? 255 : 0;
      for (int c = 0; c < 3; ++c) {
        probability[i * 3 + c] = grey;
        binary[i * 3 + c] = text;
      }
    }
    Image probabilityImage(std::move(probability), mapWidth, mapHeight, 3);
    Image binaryImage(std::move(binary), mapWidth, mapHeight, 3);
    writeBoth("probability_map.png",
              [&](const std::string& path) { debugSession->saveImage(path, probabilityImage); });
    writeBoth("binary_map.png",
              [&](const std::string& path) { debugSession->saveImage(path, binaryImage); });
  }
  nlohmann::ordered_json noted = nlohmann::ordered_json::array();
  BoxCallback noting = callback;
  std::function<void(const std::vector<Polygon>&)> onContours;
  if (debugSession) {
    // The wrapper records each emitted box with its score and returns the caller's verdict, so
    // stopping early still works. It and onContours capture locals by reference and are used only
    // within this call.
    noting = [&](const TextBox& box, double score) {
      noted.push_back({{"score", score}, {"points", pointsJson(box.points)}});
      return callback(box, score);
    };
    onContours = [&](const std::vector<Polygon>& contours) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const Polygon& contour : contours) list.push_back(pointsJson(contour));
      writeBoth("contours.json",
                [&](const std::string& path) { debugSession->writeJson(path, list); });
    };
  }
  Stopwatch boxesWatch;
  std::int64_t contourMs = 0;
  BoxLoopResult result = boxesFromMap(map, mapHeight, mapWidth, scaleX, scaleY,
                                      params.maxCandidates, params, nullptr, noting, &contourMs,
                                      onContours);
  // The box-phase time is the whole loop minus the contour phase that boxesFromMap reported
  // through contourMs.
  std::int64_t boxesMs = boxesWatch.elapsedMs() - contourMs;
  if (debugSession)
    writeBoth("boxes.json", [&](const std::string& path) { debugSession->writeJson(path, noted); });
  logger.fine("Step: postprocess_binary_contour " + std::to_string(contourMs) + "ms");
  logger.fine("Step: postprocess_boxes " + std::to_string(boxesMs) +
              "ms contours=" + std::to_string(result.contoursKept));
}

}  // namespace tessane
