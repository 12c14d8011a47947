#pragma once
// A detected text region: its corners, after ordering top-left, top-right, bottom-right,
// bottom-left (clockwise in image coordinates).

#include <vector>

#include "tessane/models/point.h"
#include "tessane/models/rect.h"

namespace tessane {

struct TextBox {
  std::vector<Point> points;

  // Smallest and largest x and y over all points; all 0.0 for a box without points. The first
  // point seeds the extremes, later NaN coordinates never replace them.
  Rect boundingRect() const;
};

}  // namespace tessane
