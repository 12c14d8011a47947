#pragma once
// Where the popup bubble goes and what its outline is: pure functions of the window size,
// the target and the bubble's measures, in window coordinates (logical pixels, y down).

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace brindle {

enum class TooltipDirection { up, down };  // bubble above or below the target

struct ScreenMargin {
  double left = 40, top = 12, right = 40, bottom = 12;
};

struct BubbleMetrics {
  double arrowLength = 20;
  double arrowBase = 20;
  double arrowGap = 12;
  double cornerRadius = 12;
  ScreenMargin screenMargin;
};

// `value` held in [lo, hi]; an empty range (hi < lo) gives lo.
double clampToRange(double value, double lo, double hi);

// Up when the target's top is at or below half the window height (or either is NaN).
TooltipDirection popupDirectionForRotation(const QRectF& target, const QSizeF& window);

// Largest size the bubble may take beside the target; never negative.
QSizeF bubbleMaxSize(const QSizeF& overlay, const QPointF& targetCenter, TooltipDirection direction,
                     const BubbleMetrics& m = {});

// Top-left of a bubble of `size`: centred on the target, arrowLength + arrowGap away from it,
// kept inside the screen margins.
QPointF bubblePosition(const QSizeF& overlay, const QSizeF& size, const QPointF& targetCenter,
                       TooltipDirection direction, const BubbleMetrics& m = {});

// Centre of the arrow's base on the bubble's edge: the target's x kept clear of the corners.
double arrowBaseCenter(const QRectF& bubble, double targetX, const BubbleMetrics& m = {});

// Rounded rectangle with the arrow on the edge that faces the target; the tip at targetX.
QPainterPath bubbleOuterPath(const QRectF& bubble, TooltipDirection direction, double targetX,
                             const BubbleMetrics& m = {});

}  // namespace brindle
