#include "pdf_reader/services/pdf_auto_scroll_controller.h"

#include <gtest/gtest.h>

#include "pdf_reader/testing/reader_test_support.h"
#include "platform/pdf/testing/pdf_test_files.h"

namespace corvel {
namespace {

using pdf::testing::TestPage;

class AutoScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QList<TestPage> pages(6, TestPage{{0, 792, 612, 0}, {}, 0, pdf::testing::textOp(72, 700, 20, "Page")});
    viewer = reader_testing::openViewer(pdf::testing::writeTestPdf(pages), {400, 600});
    ASSERT_TRUE(viewer->isReady());
    controller = std::make_unique<PdfAutoScrollController>(viewer.get(), [this] { return size; });
  }
  // The translation after one tick with the viewer scrolled to the middle at the zoom.
  double screenStepAt(double y, PointerKind kind = PointerKind::mouse, double zoom = 1) {
    pdf::PdfTransform t = viewer->transform();
    t.scale = zoom;
    t.translation.setY(-2000 * zoom);
    viewer->setTransform(viewer->limited(t));
    const double before = viewer->transform().translation.y();
    controller->handlePointerDown(kind);
    controller->handlePointerMove({200, y});
    if (controller->isScrolling()) controller->_onScrollTick();
    const double after = viewer->transform().translation.y();
    controller->handlePointerUp();
    return after - before;
  }
  std::unique_ptr<pdf::PdfViewer> viewer;
  std::unique_ptr<PdfAutoScrollController> controller;
  QSizeF size{400, 600};
};

TEST_F(AutoScrollTest, SpeedFollowsTheDistanceToTheNearerEdge) {
  struct Case {
    double y;
    PointerKind kind;
    double expectedStep;  // screen pixels per tick, + towards the start
  } cases[] = {
      {30, PointerKind::mouse, 4},           // 250 px/s
      {0, PointerKind::mouse, 8},            // 500 px/s at the edge
      {60, PointerKind::mouse, 0},           // the zone's border: no speed yet
      {61, PointerKind::mouse, 0},           // outside both zones
      {539, PointerKind::mouse, 0},
      {570, PointerKind::stylus, -4},        // bottom zone, towards the end
      {600, PointerKind::mouse, -8},
      {-30, PointerKind::mouse, 12},         // held above the box: faster than at the edge
      {10, PointerKind::touch, 0},           // touch and trackpad pan the viewer themselves
      {10, PointerKind::trackpad, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(screenStepAt(c.y, c.kind), c.expectedStep, 1e-9) << "y=" << c.y;
  }
}

TEST_F(AutoScrollTest, MiddleOfASmallBoxScrollsTowardsTheEnd) {
  size = {400, 100};
  EXPECT_NEAR(screenStepAt(50), -8 * (1 - 50.0 / 60), 1e-9);
}

TEST_F(AutoScrollTest, ScreenSpeedDoesNotDependOnTheZoom) {
  EXPECT_NEAR(screenStepAt(30, PointerKind::mouse, 2), 4, 1e-9);  // 2 document units
}

TEST_F(AutoScrollTest, TimerRunsWhileHeldInTheZoneAndStopsOnRelease) {
  viewer->setTransform(viewer->limited({1, {0, -2000}}));
  controller->handlePointerDown(PointerKind::mouse);
  controller->handlePointerMove({200, 590});
  ASSERT_TRUE(controller->isScrolling());
  const double before = viewer->transform().translation.y();
  // A few ticks of 16 ms each, however busy the machine is.
  testing_support::spinUntil([&] { return viewer->transform().translation.y() < before - 8; });
  controller->handlePointerUp();
  EXPECT_FALSE(controller->isScrolling());
  const double stopped = viewer->transform().translation.y();
  reader_testing::pump(60);
  EXPECT_EQ(viewer->transform().translation.y(), stopped);
  // Moving out of the zone stops it as well.
  controller->handlePointerDown(PointerKind::mouse);
  controller->handlePointerMove({200, 590});
  controller->handlePointerMove({200, 300});
  EXPECT_FALSE(controller->isScrolling());
}

}  // namespace
}  // namespace corvel
