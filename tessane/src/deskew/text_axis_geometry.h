#pragma once
// The long axis of one text box: the direction along which its text runs, as an angle in
// [-90, 90) degrees (atan2 in image coordinates, so positive descends to the right).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessane/models/point.h"

namespace tessane {

struct TextAxisEstimate {
  double angleDegrees = 0.0;
  double longLength = 0.0;
  double shortLength = 0.0;
  double aspectRatio = 0.0;
  bool usable = false;
  // "needs_four_points", "non_finite", "unordered", "too_small", "degenerate", "near_square",
  // "degenerate_axis" or "ok" (the only usable one).
  std::string reason;

  nlohmann::ordered_json toJson() const;
};

class TextAxisGeometry {
 public:
  static TextAxisEstimate estimateLongAxis(const std::vector<Point>& points);
  // Folded into [-90, 90): modulo 180 into [0, 180), minus 180 from 90 on.
  static double normalizeAxisAngle(double angle);
};

}  // namespace tessane
