/*
 * Checks the render planner through tables of cases. Each case gives page rectangles, a visible
 * rectangle, a larger pre-render area, a scale and a byte budget, and states the requests
 * expected, in order. keysOf reduces a plan to its keys, so the whole-page cases compare only
 * order, page and scale. The tile cases compare full requests, and a last group checks the
 * tile-range and size helpers directly.
 */
#include "platform/pdf/pdf_render_plan.h"

#include <gtest/gtest.h>

namespace corvel::pdf {
namespace {

std::vector<PdfImageKey> keysOf(const std::vector<PdfRenderRequest>& plan) {
  std::vector<PdfImageKey> keys;
  for (const auto& r : plan) keys.push_back(r.key);
  return keys;
}

// A column of 300 x 400 pages with a margin of 8.
QList<QRectF> column(int pages) {
  QList<QRectF> rects;
  // Page i spans y 8+408i to 408+408i, so the pages in the keys, numbered from 1, sit at 8, 416,
  // 824 and so on.
  for (int i = 0; i < pages; ++i) rects.push_back(QRectF(8, 8 + i * 408, 300, 400));
  return rects;
}

// Four bytes a pixel: 480000 bytes.
constexpr qint64 kPageBytes = 300LL * 400 * 4;  // one page at scale 1
constexpr qint64 kPlenty = 1LL << 40;

struct PlanCase {
  const char* name;
  PdfRenderView view;
  std::vector<PdfImageKey> expected;
};

TEST(PdfRenderPlan, WholePagesInOrderOfNeedWithinTheBudget) {
  const QList<QRectF> five = column(5);
  // In "cut to the budget", the centre y=1000 lies 24 from page 3's centre (1024) and 384 from
  // page 2's (616). Page 3 comes first, and a third page no longer fits 2 pages plus one byte.
  const std::vector<PlanCase> cases = {
      {"visible page, then the one in the pre-render area; the rest left out",
       {five, QRectF(0, 0, 316, 300), QRectF(0, -150, 316, 600), 1, kPlenty},
       {{1, 1000}, {2, 1000}}},
      {"visible pages nearest to the centre first, then the area's",
       {five, QRectF(0, 700, 316, 400), QRectF(0, 500, 316, 800), 1, kPlenty},
       {{3, 1000}, {2, 1000}, {4, 1000}}},
      {"the scale in thousandths",
       {five, QRectF(0, 0, 316, 300), QRectF(0, 0, 316, 300), 1.5, kPlenty},
       {{1, 1500}}},
      {"cut to the budget",
       {five, QRectF(0, 0, 316, 2000), QRectF(0, 0, 316, 2000), 1, 2 * kPageBytes + 1},
       {{3, 1000}, {2, 1000}}},
      {"the most wanted stays even over the budget",
       {five, QRectF(0, 0, 316, 300), QRectF(0, 0, 316, 900), 1, 10},
       {{1, 1000}}},
      {"no pages in the area", {five, QRectF(0, 5000, 316, 300), QRectF(0, 5000, 316, 300), 1, kPlenty}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keysOf(planRenders(c.view)), c.expected);
  }
}

TEST(PdfRenderPlan, WholePageRequestsCoverThePage) {
  const auto plan = planRenders({column(1), QRectF(0, 0, 316, 300), QRectF(0, 0, 316, 300), 1.25, kPlenty});
  ASSERT_EQ(plan.size(), 1u);
  // 300 x 400 points at 1.25 gives 375 x 500 pixels.
  EXPECT_EQ(plan[0].fullSize, QSize(375, 500));
  EXPECT_EQ(plan[0].region, QRect(0, 0, 375, 500));
}

TEST(PdfRenderPlan, LargePagesAsAReducedPageAndTiles) {
  // 1000 x 1000 points at 4 pixels per point: 4000 x 4000 pixels, over the whole-page limit.
  const QList<QRectF> page{QRectF(0, 0, 1000, 1000)};
  const QSize full(4000, 4000);
  // The reduced page is 2048 pixels across, and its key holds 2048 where the scale in thousandths
  // (2.048) would stand; tiles are 512 pixels.
  const PdfRenderRequest reduced{{1, 2048}, QSize(2048, 2048), QRect(0, 0, 2048, 2048)};
  struct TileCase {
    const char* name;
    QRectF visible, area;
    std::vector<PdfRenderRequest> expected;
  };
  // In the second case, 950 points at 4 is 3800 pixels, so the area starts in column 7 (3584 to
  // 4096). The page ends at 4000, so that tile is 416 wide.
  const std::vector<TileCase> cases = {
      {"visible tile first, then the area's, row by row",
       QRectF(0, 0, 100, 100), QRectF(0, 0, 150, 150),
       {reduced,
        {{1, 4000, 0, 0}, full, QRect(0, 0, 512, 512)},
        {{1, 4000, 1, 0}, full, QRect(512, 0, 512, 512)},
        {{1, 4000, 0, 1}, full, QRect(0, 512, 512, 512)},
        {{1, 4000, 1, 1}, full, QRect(512, 512, 512, 512)}}},
      {"the last column is cut at the page's edge",
       QRectF(950, 0, 50, 100), QRectF(950, 0, 100, 100),
       {reduced, {{1, 4000, 7, 0}, full, QRect(3584, 0, 416, 512)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planRenders({page, c.visible, c.area, 4, kPlenty}), c.expected);
  }
  // Each tile counts whole against the budget: the reduced page and two tiles fit, not three.
  const qint64 budget = 2048LL * 2048 * 4 + 2LL * 512 * 512 * 4;
  EXPECT_EQ(planRenders({page, QRectF(0, 0, 100, 100), QRectF(0, 0, 150, 150), 4, budget}).size(), 3u);
}

TEST(PdfRenderPlan, TilesCoveringAPart) {
  const QRectF page(100, 100, 1000, 1000);
  struct Case {
    QRectF part;
    double scale;
    PdfTileRange expected;
  };
  // Offsets count from the page's corner at 100. In the third case, (300-100)*4=800 and
  // (500-100)*4=1600, which fall in tiles 1 and 3.
  const std::vector<Case> cases = {
      {QRectF(100, 100, 128, 128), 4, {0, 0, 1, 1}},   // up to 512 px: the edge touches tile 1
      {QRectF(100, 100, 127, 127), 4, {0, 0, 0, 0}},
      {QRectF(300, 500, 10, 10), 4, {1, 3, 1, 3}},
      {QRectF(100, 100, 1000, 1000), 1, {0, 0, 1, 1}},
      {QRectF(), 4, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tilesCovering(page, c.part, c.scale), c.expected)
        << c.part.x() << "," << c.part.y() << " " << c.part.width() << " at " << c.scale;
  }
  // Pixel sizes round up: 0.1 becomes 1 and 300.2 becomes 301.
  EXPECT_EQ(pageFullSize(QRectF(0, 0, 0.1, 300.2), 1), QSize(1, 301));
}

}  // namespace
}  // namespace corvel::pdf
