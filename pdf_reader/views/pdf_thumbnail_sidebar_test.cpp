#include "pdf_reader/views/pdf_thumbnail_sidebar.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include "pdf_reader/testing/reader_test_support.h"
#include "platform/pdf/testing/pdf_test_files.h"

namespace corvel {
namespace {

using testing_support::spinUntil;

TEST(ThumbnailRange, RowsNearTheVisiblePartRender) {
  struct Case {
    double p, v;
    int pageCount;
    ThumbnailRange expected;
  } cases[] = {
      {1000, 600, 80, {5, 12}},
      {0, 600, 80, {0, 7}},
      {0, 600, 3, {0, 2}},
      // Past the 10,000th page: long documents show their last pages too.
      {196 * 12000.0, 600, 20000, {12000, 12007}},
      {196 * 19999.0, 600, 20000, {19999, 19999}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnailVisibleRange(c.p, c.v, c.pageCount), c.expected) << c.p << " " << c.pageCount;
}

TEST(ThumbnailRange, ScrollTargetCentresTheCurrentRow) {
  EXPECT_DOUBLE_EQ(thumbnailScrollTarget(40, 600, 1e9), 7644 - 202);
  EXPECT_DOUBLE_EQ(thumbnailScrollTarget(40, 600, 5000), 5000);
  EXPECT_DOUBLE_EQ(thumbnailScrollTarget(1, 600, 1e9), 0);
}

TEST(PdfThumbnailSidebar, OnlyVisibleRowsExistAndATapGoesToItsPage) {
  QList<pdf::testing::TestPage> pages(30, pdf::testing::TestPage{});
  auto viewer = reader_testing::openViewer(pdf::testing::writeTestPdf(pages));
  ASSERT_TRUE(viewer->isReady());
  std::vector<int> tapped;
  PdfThumbnailSidebar sidebar(viewer->documentRef(), 12, [&](int p) { tapped.push_back(p); }, 160);
  sidebar.resize(160, 600);
  sidebar.show();
  // Opening on page 12 scrolls its row to the middle.
  spinUntil([&] { return sidebar.list()->verticalScrollBar()->value() == int(11 * 196 - 202); });
  const ThumbnailRange r = sidebar.visibleRange();
  EXPECT_EQ(r.first, int(std::floor((11 * 196 - 202) / 196.0)));
  int existing = 0;
  for (int i = 0; i < 30; ++i) existing += sidebar.row(i) != nullptr;
  EXPECT_EQ(existing, r.last - r.first + 1);
  EXPECT_EQ(sidebar.row(0), nullptr);
  QWidget* row12 = sidebar.row(11);
  ASSERT_NE(row12, nullptr);
  reader_testing::mouse(row12, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
  reader_testing::mouse(row12, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(tapped, std::vector<int>{12});
  sidebar.setCurrentPage(1);
  spinUntil([&] { return sidebar.list()->verticalScrollBar()->value() == 0; });
  EXPECT_NE(sidebar.row(0), nullptr);
}

}  // namespace
}  // namespace corvel
