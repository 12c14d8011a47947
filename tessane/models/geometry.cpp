/*
 * Gives a point its text form and a text box the rectangle around its corners.
 */
#include "tessane/models/point.h"
#include "tessane/models/text_box.h"
#include "tessane/src/infrastructure/text_format.h"

namespace tessane {

std::string Point::toString() const {
  return "Point(" + formatDouble(x) + ", " + formatDouble(y) + ")";
}

Rect TextBox::boundingRect() const {
  if (points.empty()) return {};
  // A single point gives a zero-size rectangle at that point.
  Rect r{points[0].x, points[0].y, points[0].x, points[0].y};
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Point& p = points[i];
    if (p.x < r.left) r.left = p.x;
    if (p.x > r.right) r.right = p.x;
    if (p.y < r.top) r.top = p.y;
    if (p.y > r.bottom) r.bottom = p.y;
  }
  return r;
}

}  // namespace tessane
