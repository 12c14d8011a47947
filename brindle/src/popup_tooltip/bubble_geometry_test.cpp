/*
 * Checks the bubble geometry functions against hand-worked numbers using the default
 * `BubbleMetrics` (arrow 20 long and 20 wide, gap 12, corner radius 12, margins 40 at the sides
 * and 12 at top and bottom). Cases cover the direction choice exactly at half height and with NaN,
 * size limits that would go negative, positions pushed in by each margin or by an empty range, and
 * the outline's arrow and corners. The outline is checked both by point containment and by the
 * ordered end points of its straight segments.
 */
#include "brindle/src/popup_tooltip/bubble_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace brindle {
namespace {

constexpr auto up = TooltipDirection::up;
constexpr auto down = TooltipDirection::down;

TEST(BubbleDirection, HalfHeightOpensAbove) {
  const QSizeF window(800, 600);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double top;
    TooltipDirection expected;
  };
  // Half of 600 is 300: tops of 400 and 300 open up, 299.5 and 10 open down, and a NaN top opens
  // up.
  for (const Case& c : {Case{400, up}, Case{300, up}, Case{299.5, down}, Case{10, down}, Case{nan, up}}) {
    EXPECT_EQ(popupDirectionForRotation(QRectF(100, c.top, 16, 20), window), c.expected) << c.top;
  }
  // A NaN window height makes `half` NaN, so even a target near the top opens up.
  EXPECT_EQ(popupDirectionForRotation(QRectF(0, 10, 1, 1), QSizeF(800, nan)), up);
}

TEST(BubbleGeometry, SizeLimits) {
  struct Case {
    const char* name;
    QSizeF overlay;
    QPointF center;
    TooltipDirection direction;
    QSizeF expected;
  };
  // "too short above" is 30-32-12 = -14, held at 0. "narrower than the margins" is 60-80 held at 0
  // wide, and 300-32-12 = 256 tall.
  const std::vector<Case> cases = {
      {"up: room above", {800, 600}, {400, 500}, up, {720, 456}},
      {"down: room below", {800, 600}, {400, 100}, down, {720, 456}},
      {"too short above", {800, 600}, {400, 30}, up, {720, 0}},
      {"too short below", {800, 600}, {400, 590}, down, {720, 0}},
      {"narrower than the margins", {60, 600}, {30, 300}, up, {0, 256}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bubbleMaxSize(c.overlay, c.center, c.direction), c.expected);
  }
}

TEST(BubbleGeometry, Positions) {
  struct Case {
    const char* name;
    QSizeF overlay, size;
    QPointF center;
    TooltipDirection direction;
    QPointF expected;
  };
  // "near the right edge": x 790-100 = 690 is held at 800-200-40 = 560. "target outside": y
  // 900-32-100 = 768 is held at 600-100-12 = 488. "taller than the window": the range [12, -62] is
  // empty, so y is 12.
  const std::vector<Case> cases = {
      {"up: bottom 32 above the centre", {800, 600}, {200, 100}, {400, 400}, up, {300, 268}},
      {"down: top 32 below the centre", {800, 600}, {200, 100}, {400, 100}, down, {300, 132}},
      {"near the left edge", {800, 600}, {200, 100}, {30, 400}, up, {40, 268}},
      {"near the right edge", {800, 600}, {200, 100}, {790, 400}, up, {560, 268}},
      {"above the top margin", {800, 600}, {200, 100}, {400, 60}, up, {300, 12}},
      {"wider than the room: lower bound", {60, 600}, {200, 100}, {30, 400}, up, {40, 268}},
      {"taller than the window: lower bound", {800, 50}, {200, 100}, {400, 40}, down, {300, 12}},
      {"target outside the window", {800, 600}, {200, 100}, {-500, 900}, up, {40, 488}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bubblePosition(c.overlay, c.size, c.center, c.direction), c.expected);
  }
}

TEST(BubbleGeometry, ClampOfAnEmptyRangeTakesTheLowerBound) {
  EXPECT_EQ(clampToRange(5, 0, 10), 5);
  EXPECT_EQ(clampToRange(-5, 0, 10), 0);
  EXPECT_EQ(clampToRange(15, 0, 10), 10);
  EXPECT_EQ(clampToRange(5, 40, -20), 40);
  EXPECT_EQ(clampToRange(std::numeric_limits<double>::quiet_NaN(), 40, 60), 40);
}

TEST(BubbleOutline, ArrowBaseKeepsClearOfCornersTipAtTarget) {
  const QRectF bubble(40, 100, 200, 80);  // l 40, r 240, t 100, b 180
  EXPECT_EQ(arrowBaseCenter(bubble, 140), 140);
  // Target x 45 is inside the 22 inset from the left side at 40, so the base centre moves to 62.
  EXPECT_EQ(arrowBaseCenter(bubble, 45), 62);   // 22 from the left end
  EXPECT_EQ(arrowBaseCenter(bubble, 300), 218);  // 22 from the right end
  // In a 30-wide bubble the range [22, 8] is empty, so the lower bound is returned.
  EXPECT_EQ(arrowBaseCenter(QRectF(0, 0, 30, 30), 15), 22);  // no room: lower bound

  // Up: the arrow is on the bottom edge, its tip 20 below at the target's own x.
  const QPainterPath upPath = bubbleOuterPath(bubble, up, 45);
  // The tip is at (45, 200) while the base spans 52..72 at y 180, so two points above the tip the
  // arrow lies roughly between x 45.7 and 47.7; either test point counts.
  EXPECT_TRUE(upPath.contains(QPointF(46, 198)) || upPath.contains(QPointF(47, 198)));
  EXPECT_FALSE(upPath.contains(QPointF(140, 190)));
  // The bottom of the bounds is 180 plus the 20-long arrow; the top is the bubble's own top
  // because the arrow is on the bottom edge.
  EXPECT_DOUBLE_EQ(upPath.boundingRect().bottom(), 200);
  EXPECT_DOUBLE_EQ(upPath.boundingRect().top(), 100);
  // Corners are rounded: the very corner point is outside.
  EXPECT_FALSE(upPath.contains(QPointF(40.5, 100.5)));
  EXPECT_TRUE(upPath.contains(QPointF(52, 112)));

  // Down: the arrow is on the top edge, tip 20 above.
  const QPainterPath downPath = bubbleOuterPath(bubble, down, 140);
  EXPECT_DOUBLE_EQ(downPath.boundingRect().top(), 80);
  EXPECT_DOUBLE_EQ(downPath.boundingRect().bottom(), 180);
  // For "down" the tip is at (140, 80): (140, 85) is inside the arrow, and (100, 90) is above the
  // top edge, outside the base at 130..150.
  EXPECT_TRUE(downPath.contains(QPointF(140, 85)));
  EXPECT_FALSE(downPath.contains(QPointF(100, 90)));

  // The path's points in order for the up direction, corners included.
  const QPainterPath p = bubbleOuterPath(bubble, up, 140);
  // Curve elements of the corner arcs are skipped and repeated points are kept once. The list
  // therefore holds the start and each straight segment's end; for example, (240, 168) ends the
  // right side 12 above the bottom. Only the first eight points are compared.
  std::vector<QPointF> lineEnds;
  for (int i = 0; i < p.elementCount(); ++i) {
    const auto e = p.elementAt(i);
    const QPointF pt(e.x, e.y);
    if ((e.isLineTo() || e.isMoveTo()) && (lineEnds.empty() || lineEnds.back() != pt)) {
      lineEnds.push_back(pt);
    }
  }
  const std::vector<QPointF> expected = {{52, 100},  {228, 100}, {240, 168}, {150, 180},
                                         {140, 200}, {130, 180}, {52, 180},  {40, 112}};
  ASSERT_GE(lineEnds.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lineEnds[i], expected[i]) << i;
}

}  // namespace
}  // namespace brindle
