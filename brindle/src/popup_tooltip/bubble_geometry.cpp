/*
 * Works out where the popup bubble goes and how its outline is drawn, in window coordinates. The
 * direction comes from where the target sits in the window. `bubbleMaxSize` and `bubblePosition`
 * both keep the bubble `arrowLength + arrowGap` away from the target centre on that side.
 * `bubbleOuterPath` draws a rounded rectangle whose arrow tip is at the target's x, while
 * `arrowBaseCenter` keeps the arrow's base clear of the corner arcs. The position and arrow clamps
 * go through `clampToRange`, which gives its lower bound for an empty range.
 */
#include "brindle/src/popup_tooltip/bubble_geometry.h"

#include <algorithm>
#include <cmath>

namespace brindle {

double clampToRange(double value, double lo, double hi) {
  // std::clamp would be undefined for an empty range; NaN goes to the lower bound too.
  if (!(hi >= lo) || !(value >= lo)) return lo;
  return std::min(value, hi);
}

TooltipDirection popupDirectionForRotation(const QRectF& target, const QSizeF& window) {
  const double top = target.top();
  const double half = window.height() / 2;
  // With an 800×600 window, `half` is 300: a top of 300 opens up and 299.5 opens down.
  if (std::isnan(top) || std::isnan(half) || top >= half) return TooltipDirection::up;
  return TooltipDirection::down;
}

QSizeF bubbleMaxSize(const QSizeF& overlay, const QPointF& c, TooltipDirection direction,
                     const BubbleMetrics& m) {
  // `d` is the gap from the target centre to the bubble's near edge, 32 with the defaults. For
  // "up" with the centre at y 500 in 800×600, the limit is 500-32-12 = 456 tall and 800-80 = 720
  // wide.
  const double d = m.arrowLength + m.arrowGap;
  const double w = std::max(0.0, overlay.width() - m.screenMargin.left - m.screenMargin.right);
  const double h = direction == TooltipDirection::up
                       ? std::max(0.0, c.y() - d - m.screenMargin.top)
                       : std::max(0.0, overlay.height() - c.y() - d - m.screenMargin.bottom);
  return {w, h};
}

QPointF bubblePosition(const QSizeF& overlay, const QSizeF& size, const QPointF& c,
                       TooltipDirection direction, const BubbleMetrics& m) {
  const double d = m.arrowLength + m.arrowGap;
  double x = c.x() - size.width() / 2;
  // For "up", the bubble's bottom sits `d` above the centre: a 100-tall bubble at centre y 400
  // gets y 400-32-100 = 268.
  double y = direction == TooltipDirection::up ? c.y() - d - size.height() : c.y() + d;
  // When the bubble is wider than the room, the upper bound is below the margin, the range is
  // empty, and the left margin wins.
  x = clampToRange(x, m.screenMargin.left, overlay.width() - size.width() - m.screenMargin.right);
  y = clampToRange(y, m.screenMargin.top, overlay.height() - size.height() - m.screenMargin.bottom);
  return {x, y};
}

double arrowBaseCenter(const QRectF& bubble, double targetX, const BubbleMetrics& m) {
  // With the defaults, the inset is 12+10 = 22. On a bubble from x 40 to 240 the base centre stays
  // within 62..218, so the base ends (±10) never touch the arcs.
  const double inset = m.cornerRadius + m.arrowBase / 2;
  return clampToRange(targetX, bubble.left() + inset, bubble.right() - inset);
}

QPainterPath bubbleOuterPath(const QRectF& bubble, TooltipDirection direction, double a,
                             const BubbleMetrics& m) {
  const double l = bubble.left(), t = bubble.top(), r = bubble.right(), b = bubble.bottom();
  const double k = m.cornerRadius, k2 = 2 * k, half = m.arrowBase / 2;
  // Only the base centre is clamped; the tip stays at `a`, so near a corner the arrow slants
  // toward the target.
  const double c = arrowBaseCenter(bubble, a, m);
  // Corner arcs run clockwise on screen, which is a negative sweep in Qt's angle convention.
  QPainterPath p;
  // The outline starts just past the top-left arc and runs clockwise. On the bottom edge it runs
  // right to left, so the up arrow is drawn from `c + half` to the tip and back to `c - half`.
  p.moveTo(l + k, t);
  if (direction == TooltipDirection::down) {
    p.lineTo(c - half, t);
    p.lineTo(a, t - m.arrowLength);
    p.lineTo(c + half, t);
  }
  p.lineTo(r - k, t);
  p.arcTo(QRectF(r - k2, t, k2, k2), 90, -90);
  p.lineTo(r, b - k);
  p.arcTo(QRectF(r - k2, b - k2, k2, k2), 0, -90);
  if (direction == TooltipDirection::up) {
    p.lineTo(c + half, b);
    p.lineTo(a, b + m.arrowLength);
    p.lineTo(c - half, b);
  }
  p.lineTo(l + k, b);
  p.arcTo(QRectF(l, b - k2, k2, k2), 270, -90);
  p.lineTo(l, t + k);
  p.arcTo(QRectF(l, t, k2, k2), 180, -90);
  p.closeSubpath();
  return p;
}

}  // namespace brindle
