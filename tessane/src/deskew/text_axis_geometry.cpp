/*
 * Estimates the direction of a four-cornered text box from its two longer opposite edges and folds
 * it into an angle that does not depend on which way the text reads. Boxes that are malformed,
 * tiny or nearly square come back unusable, with a reason code and whatever lengths had been
 * measured by then.
 */
#include "tessane/src/deskew/text_axis_geometry.h"

#include <cmath>
#include <numbers>

#include "tessane/src/ocr/image_geometry.h"

namespace tessane {

namespace {

// Rejected estimates carry angle 0 and usable false; the lengths stay 0 when the failure comes
// before they are measured.
TextAxisEstimate rejected(std::string reason, double longLength = 0, double shortLength = 0,
                          double aspectRatio = 0) {
  return {0.0, longLength, shortLength, aspectRatio, false, std::move(reason)};
}

double length(const Point& v) { return std::hypot(v.x, v.y); }

}  // namespace

nlohmann::ordered_json TextAxisEstimate::toJson() const {
  return {{"angleDegrees", angleDegrees}, {"longLength", longLength},
          {"shortLength", shortLength},   {"aspectRatio", aspectRatio},
          {"usable", usable},             {"reason", reason}};
}

double TextAxisGeometry::normalizeAxisAngle(double angle) {
  double folded = std::fmod(angle, 180.0);
  if (folded < 0) folded += 180.0;
  if (folded >= 180.0) folded -= 180.0;  // fmod of a tiny negative can round up to 180
  // For example 135 becomes -45, -30 goes to 150 and back to -30, and 90 becomes -90, so both
  // directions of one axis share a value.
  if (folded >= 90.0) folded -= 180.0;
  return folded;
}

TextAxisEstimate TextAxisGeometry::estimateLongAxis(const std::vector<Point>& points) {
  if (points.size() != 4) return rejected("needs_four_points");
  for (const Point& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return rejected("non_finite");
  const std::vector<Point> p = ImageGeometry::orderPointsClockwise(points);
  if (p.size() != 4) return rejected("unordered");

  const Point e0 = p[1] - p[0], e1 = p[2] - p[1], e2 = p[3] - p[2], e3 = p[0] - p[3];
  // l1 averages edges e0 and e2, l2 edges e1 and e3; for p = (0,0),(20,0),(20,5),(0,5), l1 = 20,
  // l2 = 5 and the aspect ratio is 4.
  const double l1 = (length(e0) + length(e2)) / 2, l2 = (length(e1) + length(e3)) / 2;
  const double longLength = std::max(l1, l2), shortLength = std::min(l1, l2);
  if (longLength < 4)
    return rejected("too_small", longLength, shortLength,
                    shortLength > 0 ? longLength / shortLength : 0.0);
  if (shortLength <= 0) return rejected("degenerate", longLength, shortLength, 0.0);
  const double aspectRatio = longLength / shortLength;
  if (aspectRatio < 1.5) return rejected("near_square", longLength, shortLength, aspectRatio);

  // The two long edges run in opposite directions around the box: reverse the second.
  const Point u = l1 >= l2 ? e0 : e1;
  Point v = (l1 >= l2 ? e2 : e3) * -1.0;
  // Flipping v when it points against u keeps the average from cancelling; for the box above both
  // are (20, 0) and the angle is 0.
  if (u.x * v.x + u.y * v.y < 0) v = v * -1.0;
  const Point axis = (u + v) * 0.5;
  if (axis.x == 0 && axis.y == 0)
    return rejected("degenerate_axis", longLength, shortLength, aspectRatio);
  const double angle = normalizeAxisAngle(std::atan2(axis.y, axis.x) * 180.0 / std::numbers::pi);
  return {angle, longLength, shortLength, aspectRatio, true, "ok"};
}

}  // namespace tessane
