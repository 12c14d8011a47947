/*
 * Exercises the PDF viewer widget end to end through a running Qt event loop. Each test builds a
 * small PDF with the test-file helpers, opens it in a shown viewer and waits until the viewer is
 * ready. It then drives the viewer with synchronous mouse, wheel and key events or with direct
 * calls, and checks page layout, coordinate conversions, rendered pixels, cache sizes, taps, text
 * selection, search and page reloads. The fixture gives every test a fresh 400 by 500 pixel
 * viewer; call open() before anything else and settle() before reading pixels. The event helpers
 * stamp each event with its own time, so gesture timing can follow event time rather than how late
 * the loop handles it.
 */
#include "platform/pdf/pdf_viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <future>

#include "platform/pdf/pdf_page_view.h"
#include "platform/pdf/pdf_text_searcher.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/testing/busy_click.h"
#include "platform/testing/test_support.h"

namespace corvel::pdf {
namespace {

using corvel::testing_support::spinUntil;
using testing::TestPage;

// Events carry their own time (ms); 0 when a test does not care.
void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button,
           Qt::MouseButtons buttons, qint64 time = 0) {
  // The global position is derived from the widget, so handlers that read global coordinates see
  // the same point; sendEvent delivers synchronously, so the effect can be checked as soon as this
  // returns.
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  // The timestamp is what tap and long-press classification reads, as the busy-thread and
  // long-press tests show.
  e.setTimestamp(time);
  QApplication::sendEvent(w, &e);
}
void press(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton, qint64 time = 0) {
  // Both the changing button and the held buttons are b, so the button reads as down during its
  // own press.
  mouse(w, QEvent::MouseButtonPress, pos, b, b, time);
}
void moveTo(QWidget* w, QPointF pos, qint64 time = 0) {
  // Every move reports the left button held, so these moves read as left-button drags.
  mouse(w, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, time);
}
void release(QWidget* w, QPointF pos, Qt::MouseButton b = Qt::LeftButton, qint64 time = 0) {
  // After a release no button is reported as still held.
  mouse(w, QEvent::MouseButtonRelease, pos, b, Qt::NoButton, time);
}
bool wheel(QWidget* w, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // The wheel turns at the widget centre with an empty pixel delta, so only the angle delta drives
  // it; the return value tells whether the viewer accepted the event.
  const QPointF pos(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
  return e.isAccepted();
}
void pump(int ms) { corvel::testing_support::pumpFor(ms); }

// Five pages: a red square on page 1, a quarter turn, an offset box, text lines.
QByteArray sampleDocument() {
  // Each page gives its box as {left, top, right, bottom} and a rotation in degrees. Every page
  // shows as 300 by 400 points: page 2 is 400 wide and 300 high but turned 90 degrees, and page 3
  // keeps that size with its origin at (100, 500).
  QList<TestPage> pages;
  // The tests below rely on the red square filling page space x 100..200, y 200..300, with text
  // near the bottom (y 50) of this y-up page.
  pages.push_back({{0, 400, 300, 0}, {}, 0,
                   testing::imageOp(100, 200, 100, 100) + testing::textOp(20, 50, 20, "Hello world")});
  pages.push_back({{0, 300, 400, 0}, {}, 90, testing::textOp(20, 250, 20, "Turned page")});
  pages.push_back({{100, 900, 400, 500}, {}, 0, testing::textOp(150, 800, 20, "Offset box")});
  pages.push_back({{0, 400, 300, 0}, {}, 0, testing::textOp(20, 300, 20, "Second world")});
  // The rectangle covers the whole 300 by 400 page.
  pages.push_back({{0, 400, 300, 0}, {}, 0, testing::rectOp(0, 0, 300, 400, 0, 0, 1)});
  return testing::writeTestPdf(pages);
}

class PdfViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh viewer per test, shown so that layout, grab() and overlay geometry work on a real
    // widget size.
    viewer = std::make_unique<PdfViewer>(nullptr, params);
    viewer->resize(400, 500);
    viewer->show();
  }
  void open(const QByteArray& bytes, const QString& name = "sample") {
    viewer->openData(bytes, name);
    // Waits for either outcome so that a failed open cannot hang the test; the assertion then
    // prints the viewer's error text.
    spinUntil([&] { return viewer->isReady() || viewer->error(); });
    ASSERT_TRUE(viewer->isReady()) << viewer->errorText().toStdString();
  }
  void settle() {
    // A zero count read straight after a change could come before any render is queued, so the
    // loop first runs for half the searcher's start delay.
    pump(PdfTextSearcher::kStartDelayMs / 2);
    spinUntil([&] { return viewer->pendingRenders() == 0; });
  }
  QRgb at(QPointF viewerPoint) {
    const QImage shot = viewer->grab().toImage();
    // Forcing the alpha byte to opaque lets pixels be compared with plain 0xFFRRGGBB values
    // whatever alpha the grabbed image holds.
    return shot.pixel(viewerPoint.toPoint()) | 0xFF000000u;
  }

  PdfViewerParams params;
  std::unique_ptr<PdfViewer> viewer;
};

TEST_F(PdfViewerTest, LaysOutOneColumnOfPages) {
  open(sampleDocument());
  ASSERT_EQ(viewer->pageCount(), 5);
  // Every page is 300 points wide as displayed (the quarter-turned one too).
  EXPECT_EQ(viewer->documentSize().width(), 316);
  // Pages stack with 8 points between them, so page n starts at y = 8 + (n - 1) × 408: page 2 at
  // 416 and page 3 at 824.
  EXPECT_EQ(viewer->pageRect(1), QRectF(8, 8, 300, 400));
  EXPECT_EQ(viewer->pageRect(2), QRectF(8, 416, 300, 400));
  EXPECT_EQ(viewer->pageRect(3), QRectF(8, 824, 300, 400));
  EXPECT_EQ(viewer->documentSize().height(), 8 + 5 * (400 + 8));
  // Page 6 lies beyond the five pages, so its rectangle is empty.
  EXPECT_TRUE(viewer->pageRect(6).isEmpty());
  // Fit to width at the top; the smallest scale shows a whole page.
  EXPECT_DOUBLE_EQ(viewer->zoom(), 400.0 / 316);
  // Fitting one page and its margins in height gives 500 / 416 ≈ 1.202, which is below the width
  // fit of 400 / 316 ≈ 1.266, so the height fit is the minimum.
  EXPECT_DOUBLE_EQ(viewer->minScale(), std::min(400.0 / 316, 500.0 / 416));
  EXPECT_EQ(viewer->transform().translation, QPointF(0, 0));
  EXPECT_EQ(viewer->currentPageNumber(), 1);
}

TEST_F(PdfViewerTest, LimitsTheTransformation) {
  open(sampleDocument());
  const double m = viewer->minScale();
  struct Case {
    PdfTransform in;
    PdfTransform out;
  };
  const double docH = viewer->documentSize().height();
  // Worked limits. A scale of 20 is clamped to 8. A scale of 0.01 is raised to the minimum, where
  // the narrow document is centred at (400 - 316m) / 2. A positive offset cannot pull the top-left
  // corner into view, so it becomes 0. A huge negative offset at scale 2 stops at the far edges: x
  // = 400 - 316 × 2 = -232 and y = 500 - 2 × docH.
  const Case cases[] = {
      {{20, {0, 0}}, {8, {0, 0}}},
      {{0.01, {0, 0}}, {m, {(400 - 316 * m) / 2, 0}}},
      {{2, {100, 100}}, {2, {0, 0}}},
      {{2, {-5000, -1e9}}, {2, {400 - 632, 500 - docH * 2}}},
  };
  for (const Case& c : cases) {
    const PdfTransform t = viewer->limited(c.in);
    EXPECT_DOUBLE_EQ(t.scale, c.out.scale);
    EXPECT_NEAR(t.translation.x(), c.out.translation.x(), 1e-9);
    EXPECT_NEAR(t.translation.y(), c.out.translation.y(), 1e-9);
  }
  // A document narrower than the viewer is centred.
  const PdfTransform small = viewer->limited({0.5, {0, 0}});
  // A scale of 0.5 is below the minimum, so it is raised to at least m.
  EXPECT_GE(small.scale, m);
  // The matrix is a column-major 4 by 4: the scale sits at elements 0 and 5, the translation at 12
  // and 13, and w = 1 at 15.
  const auto matrix = PdfTransform{2, {3, 4}}.toMatrix();
  EXPECT_EQ(matrix[0], 2);
  EXPECT_EQ(matrix[5], 2);
  EXPECT_EQ(matrix[12], 3);
  EXPECT_EQ(matrix[13], 4);
  EXPECT_EQ(matrix[15], 1);
}

TEST_F(PdfViewerTest, ANarrowerViewRefitsThePagesKeepingTheTopLine) {
  open(sampleDocument());
  // Passing the request through limited() clamps it before it is applied. topLine is the document
  // y at the top of the view: 600 / zoom.
  viewer->setTransform(viewer->limited({viewer->zoom(), {0, -600}}));
  const double topLine = viewer->viewerToDocument({200, 0}).y();
  // A sidebar opens: the pages fit the narrower view, nothing is cut off on the right.
  viewer->resize(240, 500);
  // At 240 pixels wide the zoom becomes 240 / 316, so the pages fill the view exactly with no
  // horizontal offset.
  EXPECT_NEAR(viewer->documentSize().width() * viewer->zoom(), 240, 1e-6);
  EXPECT_NEAR(viewer->transform().translation.x(), 0, 1e-6);
  EXPECT_NEAR(viewer->viewerToDocument({120, 0}).y(), topLine, 1e-6);
  // It closes: back to the full width at the same line.
  viewer->resize(400, 500);
  EXPECT_NEAR(viewer->zoom(), 400.0 / 316, 1e-9);
  EXPECT_NEAR(viewer->viewerToDocument({200, 0}).y(), topLine, 1e-6);
  // Zoomed in past the width, the reader's zoom stays.
  viewer->setTransform(viewer->limited({3.0, {-50, -600}}));
  viewer->resize(240, 500);
  EXPECT_DOUBLE_EQ(viewer->zoom(), 3.0);
}

TEST_F(PdfViewerTest, ConversionsRoundTripOnEveryPage) {
  open(sampleDocument());
  // A transform that is not limited, so the conversions below run with a non-trivial scale and
  // offset.
  viewer->setTransform({1.7, {-30, -500}});
  for (int n = 1; n <= viewer->pageCount(); ++n) {
    SCOPED_TRACE(n);
    // page(n) is read only after the page has loaded, so the wait comes first.
    corvel::testing_support::waitFor(viewer->document()->loadPage(n));
    const PdfPage p = viewer->document()->page(n);
    // Offsetting from box.left and box.bottom keeps the point inside every page, including page 3,
    // whose origin is at (100, 500).
    const QPointF pagePoint(p.box.left + 17.5, p.box.bottom + 33.25);
    const QPointF doc = *viewer->pageToDocument(n, pagePoint);
    EXPECT_TRUE(viewer->pageRect(n).contains(doc));
    // The same point as PDFium's page image of the page's size in points.
    EXPECT_EQ(doc - viewer->pageRect(n).topLeft(), p.toImage(pagePoint, {p.width, p.height}));
    const QPointF win = viewer->documentToWindow(doc);
    const QPointF back = *viewer->documentToPage(n, viewer->windowToDocument(win));
    EXPECT_NEAR(back.x(), pagePoint.x(), 1e-9);
    EXPECT_NEAR(back.y(), pagePoint.y(), 1e-9);
    const QPointF viewerPoint = viewer->documentToViewer(doc);
    EXPECT_NEAR(viewer->viewerToDocument(viewerPoint).x(), doc.x(), 1e-9);
    auto hit = viewer->hitTest(doc);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->page.pageNumber, n);
    EXPECT_NEAR(hit->pagePoint.x(), pagePoint.x(), 1e-9);
    EXPECT_NEAR(hit->pagePoint.y(), pagePoint.y(), 1e-9);
    // PdfRect is {left, top, right, bottom} in y-up page space, so top is 10 points above bottom.
    const PdfRect r{pagePoint.x(), pagePoint.y() + 10, pagePoint.x() + 20, pagePoint.y()};
    const PdfRect rb = *viewer->documentRectToPage(n, *viewer->pageRectToDocument(n, r));
    EXPECT_NEAR(rb.left, r.left, 1e-9);
    EXPECT_NEAR(rb.top, r.top, 1e-9);
    EXPECT_NEAR(rb.right, r.right, 1e-9);
    EXPECT_NEAR(rb.bottom, r.bottom, 1e-9);
  }
  // (1, 1) falls in the 8-point margin before page 1, where no page is hit.
  EXPECT_FALSE(viewer->hitTest({1, 1}));  // the margin
  // Page 9 does not exist, so the conversion returns an empty optional.
  EXPECT_FALSE(viewer->pageToDocument(9, {0, 0}));
}

TEST_F(PdfViewerTest, GoesToPagesAndZoomsAroundAFixedPoint) {
  open(sampleDocument());
  std::vector<int> pages;
  QObject::connect(viewer.get(), &PdfViewer::pageChanged, [&](int n) { pages.push_back(n); });
  QElapsedTimer clock;
  clock.start();
  // A 200 ms animation: the future is still running right after the call.
  auto f = viewer->goToPage(4, 200);
  EXPECT_FALSE(f.isFinished());
  corvel::testing_support::waitFor(f);
  // 150 rather than 200 leaves slack for timer granularity.
  EXPECT_GE(clock.elapsed(), 150);
  const double s = viewer->zoom();
  // After the jump, page 4's top sits 8 points below the top of the view, so the margin above it
  // stays visible: translation y = -(top - 8) × zoom.
  EXPECT_NEAR(viewer->transform().translation.y(), -(viewer->pageRect(4).top() - 8) * s, 1e-6);
  EXPECT_EQ(viewer->currentPageNumber(), 4);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.back(), 4);
  // At once, without animation.
  viewer->goToPage(1, 0);
  EXPECT_EQ(viewer->transform().translation.y(), 0);

  const QPointF fixed(120, 200);
  const QPointF before = viewer->viewerToDocument(fixed);
  // zoomTo keeps the document point under the fixed viewer point where it was: before and after
  // must match.
  corvel::testing_support::waitFor(viewer->zoomTo(3, fixed, 120));
  EXPECT_DOUBLE_EQ(viewer->zoom(), 3);
  const QPointF after = viewer->viewerToDocument(fixed);
  EXPECT_NEAR(after.x(), before.x(), 1e-6);
  EXPECT_NEAR(after.y(), before.y(), 1e-6);
  // Requests outside the range are clamped: 100 becomes the maximum of 8, and 0 becomes minScale.
  viewer->zoomTo(100, fixed, 0);
  EXPECT_DOUBLE_EQ(viewer->zoom(), 8);
  viewer->zoomTo(0, fixed, 0);
  EXPECT_DOUBLE_EQ(viewer->zoom(), viewer->minScale());
  // The centre and the transformation that shows a point there.
  const QPointF centre(200, 600);
  // transformForCenter gives a transform that puts the document point (200, 600) at the centre of
  // the view.
  viewer->setTransform(viewer->transformForCenter(centre, 2));
  EXPECT_NEAR(viewer->centerPosition().x(), 200, 1e-9);
  EXPECT_NEAR(viewer->centerPosition().y(), 600, 1e-9);
}

TEST_F(PdfViewerTest, RendersPagesOnTheBackground) {
  open(sampleDocument());
  settle();
  // The red square of page 1: page space (100..200, 200..300) of a 400-point-high page.
  const double s = viewer->zoom();
  // Page point (150, 250) lies inside the red square.
  const QPointF red = viewer->documentToViewer(*viewer->pageToDocument(1, {150, 250}));
  EXPECT_EQ(at(red), 0xFFFF0000u);
  // (20, 380) is near the top of the y-up page, away from both the square and the text.
  const QPointF white = viewer->documentToViewer(*viewer->pageToDocument(1, {20, 380}));
  EXPECT_EQ(at(white), 0xFFFFFFFFu);
  // 2 × s viewer pixels is 2 points into the 8-point left margin.
  EXPECT_EQ(at({2 * s, 100}), 0xFF9E9E9Eu) << "the grey background in the margin";
  EXPECT_GT(viewer->cacheBytes(), 0);
  EXPECT_LE(viewer->cacheBytes(), 50 * 1024 * 1024);
  // Dropping the cache renders the visible pages again.
  viewer->invalidateCache();
  EXPECT_EQ(viewer->cacheBytes(), 0);
  settle();
  EXPECT_GT(viewer->cacheBytes(), 0);
  EXPECT_EQ(at(red), 0xFFFF0000u);
}

TEST_F(PdfViewerTest, RendersTilesAtHighZoom) {
  open(sampleDocument());
  // Zoom 8 on page 1: 2400 x 3200 pixels, more than one bitmap may hold. The view is centred
  // on the left edge of the red square.
  const QPointF edge = *viewer->pageToDocument(1, {100, 250});
  // limited() may move the centre near the page edge, so the edge is checked to still be on screen
  // before its pixels are read.
  viewer->setTransform(viewer->limited(viewer->transformForCenter(edge, 8)));
  settle();
  EXPECT_LE(viewer->imageCache().largestImagePixels(), 2048 * 2048);
  const QPointF e = viewer->documentToViewer(edge);
  ASSERT_TRUE(QRectF(viewer->rect()).contains(e));
  // Sharp: two pixels either side of the edge are pure red and pure white.
  EXPECT_EQ(at(e + QPointF(2, 0)), 0xFFFF0000u);
  EXPECT_EQ(at(e - QPointF(2, 0)), 0xFFFFFFFFu);
}

TEST_F(PdfViewerTest, AbsurdPageBoxesAllocateNoAbsurdBitmaps) {
  // The first page is 14,400,000 points square; at zoom 8 a single bitmap of it would be absurd.
  // The normal second page keeps the document ordinary otherwise.
  open(testing::writeTestPdf({{{0, 14400000, 14400000, 0}, {}, 0, testing::textOp(10, 10, 12, "x")},
                              {{0, 400, 300, 0}, {}, 0, testing::textOp(10, 10, 12, "y")}}));
  settle();
  viewer->setTransform(viewer->limited({8, {0, 0}}));
  settle();
  EXPECT_LE(viewer->imageCache().largestImagePixels(), 2048 * 2048);
  EXPECT_LE(viewer->cacheBytes(), 50 * 1024 * 1024);
}

TEST_F(PdfViewerTest, ReportsOpenFailures) {
  std::vector<bool> finished;
  QObject::connect(viewer.get(), &PdfViewer::documentLoadFinished,
                   [&](bool ok) { finished.push_back(ok); });
  // Failure is reported through documentLoadFinished(false) and the error state, not by an
  // exception from openData.
  viewer->openData("not a pdf at all", "bad#1");
  spinUntil([&] { return !finished.empty(); });
  EXPECT_FALSE(finished[0]);
  EXPECT_FALSE(viewer->isReady());
  EXPECT_TRUE(viewer->error());
  EXPECT_EQ(viewer->errorText(), "The file is not a PDF document or is damaged.");
  // The default banner is a QLabel child of the viewer holding the error text.
  auto* banner = viewer->findChild<QLabel*>();
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->text(), "Could not open PDF: The file is not a PDF document or is damaged.");
  // A custom banner; then a good document under a new name replaces the error.
  viewer->setErrorBannerFactory([](const QString& text, QWidget* parent) {
    auto* w = new QLabel("custom: " + text, parent);
    w->setObjectName("custom");
    return w;
  });
  EXPECT_TRUE(viewer->findChild<QLabel*>("custom"));
  // A successful open under a new name clears the error and reports true as the second load
  // result.
  open(sampleDocument(), "good#2");
  EXPECT_FALSE(viewer->error());
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_TRUE(finished[1]);
  EXPECT_EQ(viewer->documentRef()->sourceName(), "good#2");
}

TEST_F(PdfViewerTest, SameSourceNameKeepsTheDocument) {
  open(sampleDocument(), "a");
  auto first = viewer->document();
  // The same source name keeps the current document object, so this call needs no wait.
  viewer->openData(sampleDocument(), "a");
  EXPECT_EQ(viewer->document(), first);
  open(sampleDocument(), "b");
  EXPECT_NE(viewer->document(), first);
  // Opening under another name replaces the document and disposes the old one.
  EXPECT_TRUE(first->isDisposed());
}

class RecordingOverlay : public PdfPageOverlay {
 public:
  // Every pointer event the viewer forwards to this overlay, in order.
  std::vector<PdfPointerEvent> events;
  void pagePointerEvent(const PdfPointerEvent& e) override { events.push_back(e); }
  QString toolTipAt(QPointF) const override { return "tip"; }
};

TEST_F(PdfViewerTest, OverlaysSeePointerEventsAndTapsStillReachTheViewer) {
  open(sampleDocument());
  std::map<int, RecordingOverlay*> made;
  // The factory is called per page with that page's rectangle; recording by page number shows
  // which pages got overlays.
  viewer->setPageOverlayFactory([&](const PdfPage& page, QRectF rect) {
    auto* o = new RecordingOverlay;
    made[page.pageNumber] = o;
    return QList<PdfPageOverlay*>{o};
  });
  ASSERT_TRUE(made.count(1));
  // Page 5 starts near document y 1640, far below a view that shows only the first page or so.
  EXPECT_FALSE(made.count(5)) << "only pages near the view";
  RecordingOverlay* o = made[1];
  // The overlay's geometry is the page rectangle mapped into viewer pixels and aligned to whole
  // pixels.
  EXPECT_EQ(QRectF(o->geometry()), QRectF(viewer->documentToViewer(viewer->pageRect(1).topLeft()),
                                          viewer->documentToViewer(viewer->pageRect(1).bottomRight()))
                                       .toAlignedRect());
  std::vector<PdfTap> taps;
  viewer->setTapHandler([&](const PdfTap& tap) {
    taps.push_back(tap);
    return true;
  });
  const QPointF p = o->geometry().center();
  press(viewer.get(), p);
  release(viewer.get(), p);
  ASSERT_EQ(o->events.size(), 2u);
  EXPECT_EQ(o->events[0].type, PdfPointerEvent::down);
  EXPECT_EQ(o->events[1].type, PdfPointerEvent::up);
  // Overlay positions are local to the overlay, so its own position is subtracted from the viewer
  // point.
  EXPECT_EQ(o->events[0].position, p - QPointF(o->pos()));
  // The overlay seeing the press and release does not stop the viewer from classifying them as a
  // tap.
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0].kind, PdfTapKind::single);
  EXPECT_EQ(taps[0].documentPosition, viewer->viewerToDocument(p));
  // Overlays follow the transformation and go with their page.
  viewer->goToPage(5, 0);
  // Overlays for newly visible pages are created later, so the test spins until page 5 has one;
  // page 1's overlays are gone once it leaves the view.
  spinUntil([&] { return made.count(5) > 0; });
  EXPECT_TRUE(viewer->pageOverlays(1).isEmpty());
}

TEST_F(PdfViewerTest, TapKindsAndConsumption) {
  open(sampleDocument());
  std::vector<PdfTapKind> kinds;
  bool consume = true;
  viewer->setTapHandler([&](const PdfTap& tap) {
    kinds.push_back(tap.kind);
    return consume;
  });
  const QPointF p(200, 200);
  // A right-button click is reported as a secondary tap.
  press(viewer.get(), p, Qt::RightButton);
  release(viewer.get(), p, Qt::RightButton);
  // A double-click event followed by its release is reported as one double tap.
  mouse(viewer.get(), QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
  release(viewer.get(), p);
  // Held 650 ms: a long press, told once, and no tap.
  press(viewer.get(), p, Qt::LeftButton, 1000);
  pump(650);
  release(viewer.get(), p, Qt::LeftButton, 1650);
  // A drag is no tap.
  press(viewer.get(), p);
  moveTo(viewer.get(), p + QPointF(0, -40));
  release(viewer.get(), p + QPointF(0, -40));
  EXPECT_EQ(kinds, (std::vector<PdfTapKind>{PdfTapKind::secondary, PdfTapKind::doubleTap,
                                            PdfTapKind::longPress}));
}

TEST_F(PdfViewerTest, DragPansAndWheelScrollsButCtrlWheelDoesNothing) {
  open(sampleDocument());
  viewer->setTransform(viewer->limited({2, {-100, -100}}));
  const PdfTransform start = viewer->transform();
  press(viewer.get(), {300, 400});
  // The drag moves the pointer by (-20, -100), and the translation follows it to within a pixel.
  moveTo(viewer.get(), {280, 300});
  release(viewer.get(), {280, 300});
  EXPECT_NEAR(viewer->transform().translation.y(), start.translation.y() - 100, 1);
  EXPECT_NEAR(viewer->transform().translation.x(), start.translation.x() - 20, 1);
  // Lets events queued by the drag run before the transform is reset, so they do not change it
  // afterwards.
  pump(50);
  viewer->setTransform(start);
  // A Ctrl-wheel is left unaccepted, so it can reach a parent, and changes nothing.
  EXPECT_FALSE(wheel(viewer.get(), {0, -120}, Qt::ControlModifier));
  EXPECT_EQ(viewer->transform(), start);
  EXPECT_TRUE(wheel(viewer.get(), {0, -120}));
  // Each unit of wheel angle scrolls half a pixel: -120 moves the view by 60 pixels, with the zoom
  // unchanged.
  EXPECT_DOUBLE_EQ(viewer->transform().translation.y(), start.translation.y() - 120 * 0.5);
  EXPECT_DOUBLE_EQ(viewer->zoom(), 2);
  // Arrow keys scroll by 25 pixels.
  viewer->setTransform(start);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(viewer.get(), &down);
  // One Down key press moves the translation 25 pixels up.
  EXPECT_DOUBLE_EQ(viewer->transform().translation.y(), start.translation.y() - 25);
}

TEST_F(PdfViewerTest, FlingKeepsMovingWithInertia) {
  open(sampleDocument());
  viewer->setTransform(viewer->limited({2, {-100, -300}}));
  const double y0 = viewer->transform().translation.y();
  press(viewer.get(), {200, 400});
  // Sleeping rather than running the event loop keeps the drag fast on a loaded machine, where
  // a slow gesture would rightly end without a fling.
  for (int i = 1; i <= 5; ++i) {
    QThread::msleep(8);
    // Five moves of 30 pixels about 8 ms apart make a 150-pixel drag that is fast enough to fling.
    moveTo(viewer.get(), {200, 400.0 - i * 30});
  }
  release(viewer.get(), {200, 250});
  const double yRelease = viewer->transform().translation.y();
  // At release the translation has followed the pointer: 150 pixels up.
  EXPECT_NEAR(yRelease, y0 - 150, 1);
  // Still moving after release.
  spinUntil([&] { return viewer->transform().translation.y() < yRelease - 20; });
}

TEST_F(PdfViewerTest, SelectsTextByDraggingAcrossIt) {
  open(sampleDocument());
  // cachedPageText is read only after loadPageText has finished.
  corvel::testing_support::waitFor(viewer->loadPageText(1));
  const PdfPageText& text = *viewer->cachedPageText(1);
  ASSERT_TRUE(text.fullText.startsWith("Hello world")) << text.fullText.toStdString();
  auto centre = [&](int i) {
    const PdfRect r = text.charRects[i];
    return viewer->documentToViewer(
        *viewer->pageToDocument(1, {(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
  };
  int changes = 0;
  QObject::connect(viewer.get(), &PdfViewer::textSelectionChanged, [&] { ++changes; });
  press(viewer.get(), centre(0));
  moveTo(viewer.get(), centre(2));
  moveTo(viewer.get(), centre(4));
  // Dragging from character 0 to character 4 selects [0, 5): the character under the pointer is
  // included.
  release(viewer.get(), centre(4));
  ASSERT_TRUE(viewer->hasSelection());
  EXPECT_GT(changes, 0);
  QList<PdfTextRange> ranges = viewer->selectedRanges();
  ASSERT_EQ(ranges.size(), 1);
  EXPECT_EQ(ranges[0].pageNumber(), 1);
  EXPECT_EQ(ranges[0].start, 0);
  EXPECT_EQ(ranges[0].end, 5);
  EXPECT_EQ(viewer->selectedText(), "Hello");
  // A tap on the selected text reports it and does not clear it.
  std::vector<PdfTap> taps;
  // This handler returns false, so the taps are not consumed and the viewer handles them as well.
  viewer->setTapHandler([&](const PdfTap& t) {
    taps.push_back(t);
    return false;
  });
  press(viewer.get(), centre(1));
  release(viewer.get(), centre(1));
  ASSERT_EQ(taps.size(), 1u);
  // The tap reports that it landed on selected text, and the selection survives it.
  EXPECT_TRUE(taps[0].onSelectedText);
  EXPECT_TRUE(viewer->hasSelection());
  // A tap elsewhere clears it.
  press(viewer.get(), {5, 5});
  release(viewer.get(), {5, 5});
  EXPECT_FALSE(viewer->hasSelection());
}

TEST_F(PdfViewerTest, AQuickClickIsATapHoweverLateABusyUiThreadHandlesIt) {
  open(sampleDocument());
  std::vector<PdfTapKind> kinds;
  std::vector<PdfPointerEvent> overlayEvents;
  viewer->setTapHandler([&](const PdfTap& tap) {
    kinds.push_back(tap.kind);
    return true;
  });
  // The UI thread is blocked 700 ms between press and release, so the long-press timer is
  // overdue when the release is handled; the events' own times decide.
  const struct {
    int heldMs;
    std::vector<PdfTapKind> expected;
  } cases[] = {
      {60, {PdfTapKind::single}},
      {499, {PdfTapKind::single}},
      {600, {PdfTapKind::longPress}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heldMs);
    kinds.clear();
    // The helper holds the button for heldMs by event time while the UI thread is blocked. 499 ms
    // still counts as a single tap and 600 ms as a long press, so event times rather than the
    // overdue timer decide.
    corvel::testing_support::clickThroughBusyThread(viewer.get(), {200, 200}, c.heldMs);
    EXPECT_EQ(kinds, c.expected);
  }
}

// Lines of text on an A4 page, shown at the width of a 1000-pixel view; the third is spaced out
// and mixes two sizes, so its characters' boxes neither touch nor share a top.
class PdfViewerA4Test : public PdfViewerTest {
 protected:
  void SetUp() override {
    PdfViewerTest::SetUp();
    viewer->resize(1000, 700);
    open(testing::writeTestPdf(
        {{{0, 842, 595, 0},
          {},
          0,
          testing::textOp(72, 700, 12, "Reading line one") +
              testing::textOp(72, 684, 12, "and line two") +
              "BT /F1 12 Tf 1.5 Tc 72 650 Td (Spaced out) Tj /F1 16 Tf (BIG) Tj ET\n"}}));
    corvel::testing_support::waitFor(viewer->loadPageText(1));
    text = *viewer->cachedPageText(1);
    // secondLine is the index of "and", the first character of the second line in the page text.
    secondLine = int(text.fullText.indexOf("and"));
    ASSERT_GT(secondLine, 0) << text.fullText.toStdString();
  }
  QPointF onView(QPointF pagePoint) const {
    // Maps a page point in y-up points to viewer pixels through the document space.
    return viewer->documentToViewer(*viewer->pageToDocument(1, pagePoint));
  }
  QPointF centre(int i) const {
    const PdfRect& r = text.charRects[i];
    return onView({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  }
  // The pixels that differ between two shots of the view.
  static QImage changed(const QImage& a, const QImage& b) {
    QImage out(a.size(), QImage::Format_Mono);
    out.fill(0);
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y)) out.setPixel(x, y, 1);
    return out;
  }
  QImage shot() {
    settle();
    // Settles first, then converts to RGB32 so that two shots are compared in the same pixel
    // format.
    return viewer->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  PdfPageText text;
  int secondLine = 0;
};

TEST_F(PdfViewerA4Test, ADragThatStartsBesideACharacterSelectsFromItAndOneFarFromTextPans) {
  // The view is 1000 pixels wide over 595 points plus 16 points of margin.
  EXPECT_NEAR(viewer->zoom(), 1000.0 / (595 + 16), 1e-9);  // about 1.64 pixels per point
  const PdfRect first = text.charRects[0];
  const double middle = (first.top + first.bottom) / 2;
  const PdfRect below = text.charRects[secondLine];
  const double belowMiddle = (below.top + below.bottom) / 2;
  const PdfTransform start = viewer->transform();
  const struct {
    const char* name;
    QPointF from;                                 // page space
    QPointF to;                                   // the view
    std::optional<std::pair<int, int>> selected;  // [start, end) of the page text; none pans
  } cases[] = {
      {"3 points left of the first character", {first.left - 3, middle}, centre(6), {{0, 7}}},
      {"6 points left", {first.left - 6, middle}, centre(6), {{0, 7}}},
      {"2 points above it", {(first.left + first.right) / 2, first.top + 2}, centre(6), {{0, 7}}},
      {"backwards across lines from beside the second line",
       {below.left - 3, belowMiddle},
       centre(3),
       {{3, secondLine + 1}}},
      {"on a character, into the margin",
       {(first.left + first.right) / 2, middle},
       onView({below.left - 40, belowMiddle}),
       {{0, secondLine + 1}}},
      {"8 points left: beyond the 12-pixel reach",
       {first.left - 8, middle},
       onView({first.left - 8, middle + 60}),
       std::nullopt},
      {"the margin far from the text",
       {first.left - 40, middle},
       onView({first.left - 40, middle + 60}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no selection and the same transform.
    corvel::testing_support::waitFor(viewer->clearTextSelection());
    viewer->setTransform(start);
    press(viewer.get(), onView(c.from));
    moveTo(viewer.get(), c.to);
    release(viewer.get(), c.to);
    if (c.selected) {
      const QList<PdfTextRange> ranges = viewer->selectedRanges();
      ASSERT_EQ(ranges.size(), 1);
      EXPECT_EQ(std::make_pair(ranges[0].start, ranges[0].end), *c.selected);
      EXPECT_EQ(viewer->transform(), start) << "a selecting drag does not pan";
    } else {
      EXPECT_FALSE(viewer->hasSelection());
      // The end point is 60 points higher on the y-up page, about 98 pixels up on screen, so a pan
      // moves the translation by well over 50 pixels.
      EXPECT_LT(viewer->transform().translation.y(), start.translation.y() - 50);
    }
  }
}

TEST_F(PdfViewerA4Test, ALongPressThenAMoveSelectsAndPaintsAtOnce) {
  const QImage plain = shot();
  std::vector<PdfTapKind> kinds;
  viewer->setTapHandler([&](const PdfTap& tap) {
    kinds.push_back(tap.kind);
    return false;
  });
  int told = 0;
  QObject::connect(viewer.get(), &PdfViewer::textSelectionChanged, [&] { ++told; });
  // The press is held without moving until the long-press timer reports it.
  press(viewer.get(), centre(0), Qt::LeftButton, 1000);
  spinUntil([&] { return !kinds.empty(); });  // held in place until it is a long press
  EXPECT_EQ(kinds, std::vector<PdfTapKind>{PdfTapKind::longPress});
  // The move after the long press selects [0, 5) and emits the change before the button is
  // released.
  moveTo(viewer.get(), centre(4), 1800);
  EXPECT_GT(told, 0) << "the selection is told at once, so the toolbar can act on it";
  EXPECT_EQ(viewer->selectedText(), "Readi");
  release(viewer.get(), centre(4), Qt::LeftButton, 1900);
  EXPECT_EQ(viewer->selectedText(), "Readi");
  // What is drawn is the selection: its middle character is tinted, the next one is not.
  const QImage marks = changed(plain, shot());
  EXPECT_EQ(marks.pixelIndex(centre(2).toPoint()), 1);
  EXPECT_EQ(marks.pixelIndex(centre(6).toPoint()), 0);
}

TEST_F(PdfViewerA4Test, EachLineOfASelectionIsOneEvenBand) {
  const QImage plain = shot();
  // Selects from the first to the last character of the page text, across all three lines.
  viewer->setSelection({1, 0}, {1, int(text.fullText.size()) - 1});
  const std::vector<PdfRect> runs = viewer->selectionRunRects(1);
  // One run per line, including the spaced-out, mixed-size third line.
  ASSERT_EQ(runs.size(), 3u);
  const QImage marks = changed(plain, shot());
  for (const PdfRect& run : runs) {
    // The run's top and bottom corners in page space become a band in viewer pixels; the y-up page
    // puts top at the smaller viewer y.
    const QRectF band(onView({run.left, run.top}), onView({run.right, run.bottom}));
    // Every column inside the band is tinted over the same rows: no seam between characters,
    // no uneven top or bottom.
    std::optional<std::pair<int, int>> rows;
    // Skips one pixel at each side of the band and scans three rows beyond it, so edge
    // antialiasing cannot fail the test.
    for (int x = int(std::ceil(band.left())) + 1; x < int(band.right()) - 1; ++x) {
      int top = -1, bottom = -1;
      for (int y = int(band.top()) - 3; y <= int(band.bottom()) + 3; ++y)
        if (marks.pixelIndex(x, y)) {
          if (top < 0) top = y;
          bottom = y;
        }
      ASSERT_GE(top, 0) << "a seam at x " << x;
      if (!rows) rows = {top, bottom};
      ASSERT_EQ(std::make_pair(top, bottom), *rows) << "at x " << x;
      // The tinted rows of a column must be unbroken as well as equal across columns.
      for (int y = top; y <= bottom; ++y) ASSERT_EQ(marks.pixelIndex(x, y), 1) << x << "," << y;
    }
    ASSERT_TRUE(rows.has_value());
    // The tinted rows [first, second + 1) are the band's own, to a pixel.
    EXPECT_NEAR(rows->first, band.top(), 1);
    EXPECT_NEAR(rows->second + 1, band.bottom(), 1);
  }
}

TEST_F(PdfViewerTest, SelectionAcrossPagesAndItsMenu) {
  open(sampleDocument());
  // Pages 2 and 3 lie fully between the two ends, so the selection holds one range per page from 1
  // to 4.
  viewer->setSelection({1, 6}, {4, 5});  // "world" of page 1 to "Second" of page 4
  // The test waits until all four ranges are present.
  spinUntil([&] { return viewer->selectedRanges().size() == 4; });
  const QList<PdfTextRange> ranges = viewer->selectedRanges();
  EXPECT_EQ(ranges[0].text(), "world");
  EXPECT_EQ(ranges[1].pageNumber(), 2);
  EXPECT_TRUE(ranges[1].text().startsWith("Turned page"));
  EXPECT_EQ(ranges[3].text(), "Second");
  // Backwards gives the same ranges.
  viewer->setSelection({4, 5}, {1, 6});
  EXPECT_EQ(viewer->selectedRanges().front().text(), "world");
  viewer->setContextMenuBuilder([](QMenu& menu) { menu.addAction("Highlight"); });
  QMenu menu;
  viewer->fillContextMenu(menu);
  ASSERT_EQ(menu.actions().size(), 2);
  // The viewer's own Copy action comes first, then the actions added by the builder.
  EXPECT_EQ(menu.actions()[0]->text(), "&Copy");
  EXPECT_EQ(menu.actions()[1]->text(), "Highlight");
  corvel::testing_support::waitFor(viewer->clearTextSelection());
  EXPECT_FALSE(viewer->hasSelection());
  EXPECT_TRUE(viewer->selectedRanges().isEmpty());
}

TEST_F(PdfViewerTest, SearcherFindsMatchesAfterItsDelayAndMovesBetweenThem) {
  open(sampleDocument());
  PdfTextSearcher searcher(viewer.get());
  int notifications = 0;
  QObject::connect(&searcher, &PdfTextSearcher::changed, [&] { ++notifications; });
  QElapsedTimer clock;
  clock.start();
  // "WOR" is replaced 200 ms later by "WORLD", which starts the delay again, so no search has run
  // when the matches are read.
  searcher.startTextSearch("WOR");
  pump(200);
  searcher.startTextSearch("WORLD");  // restarts the delay
  EXPECT_TRUE(searcher.matches().isEmpty());
  spinUntil([&] { return !searcher.query().isEmpty() && !searcher.isSearching(); });
  // The 20 ms leaves slack for timer granularity.
  EXPECT_GE(clock.elapsed(), 200 + PdfTextSearcher::kStartDelayMs - 20);
  // Upper-case "WORLD" finds "world" on page 1 and on page 4.
  ASSERT_EQ(searcher.matches().size(), 2);
  EXPECT_EQ(searcher.matches()[0].pageNumber, 1);
  EXPECT_EQ(searcher.matches()[1].pageNumber, 4);
  EXPECT_EQ(searcher.currentIndex(), 0) << "the first match becomes current";
  EXPECT_GE(notifications, 5) << "one after each page";
  corvel::testing_support::waitFor(searcher.goToNextMatch());
  EXPECT_EQ(searcher.currentIndex(), 1);
  EXPECT_EQ(viewer->currentPageNumber(), 4) << "the view moved to the match";
  // Moving on from the last match wraps to the first, and moving back from the first wraps to the
  // last.
  corvel::testing_support::waitFor(searcher.goToNextMatch());
  EXPECT_EQ(searcher.currentIndex(), 0);
  corvel::testing_support::waitFor(searcher.goToPreviousMatch());
  EXPECT_EQ(searcher.currentIndex(), 1);
  // The same text again does nothing; the matches are painted.
  searcher.startTextSearch("WORLD");
  // Repeating the same query leaves the current match where it was.
  pump(600);
  EXPECT_EQ(searcher.currentIndex(), 1);
  viewer->addPagePaintCallback(searcher.matchPainter());
  settle();
  const PdfTextMatch& m = searcher.matches()[1];
  const QPointF mid = viewer->documentToViewer(*viewer->pageToDocument(
      4, {(m.bounds.left + m.bounds.right) / 2, m.bounds.bottom + 1}));
  const QColor c = QColor::fromRgb(at(mid));
  EXPECT_GT(c.red(), 200);
  EXPECT_LT(c.blue(), 200) << "marked in orange";
  searcher.resetTextSearch();
  EXPECT_TRUE(searcher.matches().isEmpty());
  // After a reset no current index is set.
  EXPECT_FALSE(searcher.currentIndex());
}

TEST_F(PdfViewerTest, ReloadedPagesRenderAgainWithTheirNewAnnotations) {
  open(sampleDocument());
  settle();
  // (50, 250) lies left of the red square, on white page.
  const QPointF spot = viewer->documentToViewer(*viewer->pageToDocument(1, {50, 250}));
  ASSERT_EQ(at(spot), 0xFFFFFFFFu);
  auto doc = viewer->document();
  // runTask runs this on the document's PDFium side; FPDF_LoadPage takes a zero-based index, so 0
  // is page 1.
  corvel::testing_support::waitFor(doc->runTask([](const PdfiumApi& api, FPDF_DOCUMENT d) {
    PageHandle page(api.FPDF_LoadPage(d, 0));
    AnnotationHandle a(api.FPDFPage_CreateAnnot(page.get(), 9));
    api.FPDFAnnot_SetFlags(a.get(), 4);
    api.FPDFAnnot_SetColor(a.get(), 0, 255, 235, 59, 255);
    // The quad and rectangle span x 20..90 and y 220..280, which covers the sample point (50,
    // 250).
    const FS_QUADPOINTSF quad{20, 280, 90, 280, 20, 220, 90, 220};
    api.FPDFAnnot_AppendAttachmentPoints(a.get(), &quad);
    // The color set on the annotation is (255, 235, 59), checked below as high red and green with
    // low blue.
    const FS_RECTF rect{20, 280, 90, 220};
    api.FPDFAnnot_SetRect(a.get(), &rect);
  }));
  int reloaded = 0;
  QObject::connect(doc.get(), &PdfDocument::pagesReloaded, [&](QList<int> pages) {
    reloaded += int(pages.size());
  });
  // pagesReloaded reports the one page that was reloaded, and the next renders include the new
  // annotation.
  corvel::testing_support::waitFor(doc->reloadPages({1}));
  EXPECT_EQ(reloaded, 1);
  settle();
  const QColor c = QColor::fromRgb(at(spot));
  EXPECT_GT(c.red(), 240);
  EXPECT_GT(c.green(), 200);
  EXPECT_LT(c.blue(), 120) << "the highlight shows after the reload";
}

TEST_F(PdfViewerTest, CacheStaysWithinItsLimitWhileScrolling) {
  PdfViewerParams small;
  // A 2 MiB limit is small enough to be tested while walking through the five pages.
  small.maxImageCacheBytes = 2 * 1024 * 1024;
  // A separate viewer is needed because the fixture's viewer is built in SetUp with default
  // parameters.
  PdfViewer v(nullptr, small);
  v.resize(400, 500);
  v.show();
  v.openData(sampleDocument(), "small-cache");
  spinUntil([&] { return v.isReady(); });
  for (int n = 1; n <= 5; ++n) {
    v.goToPage(n, 0);
    pump(20);
    spinUntil([&] { return v.pendingRenders() == 0; });
    // The limit must hold after every page's renders have finished.
    EXPECT_LE(v.cacheBytes(), small.maxImageCacheBytes) << n;
  }
  EXPECT_GT(v.cacheBytes(), 0);
}

TEST_F(PdfViewerTest, ScrollThumbDragsThroughTheDocument) {
  open(sampleDocument());
  const double content = viewer->documentSize().height() * viewer->zoom();
  // The thumb starts 32 pixels below the top, at x = 400 - 6 - 5 = 389.
  const QPointF thumb(400 - 6 - 5, 32);  // the thumb at the top
  press(viewer.get(), thumb);
  moveTo(viewer.get(), thumb + QPointF(0, 100));
  release(viewer.get(), thumb + QPointF(0, 100));
  // The expected offset takes 500 - 64 pixels as the thumb's travel: a 100-pixel drag moves 100 /
  // 436 of the scrollable height, content - 500.
  const double expected = -(100.0 / (500 - 64)) * (content - 500);
  EXPECT_NEAR(viewer->transform().translation.y(), expected, 1);
}

TEST_F(PdfViewerTest, ThumbnailRendersAtMostFiftyDpi) {
  open(sampleDocument());
  PdfPageView view(viewer->document(), 1);
  view.resize(160, 196);
  view.show();
  spinUntil([&] { return !view.image().isNull(); });
  // At 50 dpi a 300 by 400 point page is at most 300 × 50 / 72 ≈ 208 by 277 pixels; the +1 allows
  // for rounding.
  EXPECT_LE(view.image().width(), int(300 * 50 / 72.0) + 1);
  EXPECT_LE(view.image().height(), int(400 * 50 / 72.0) + 1);
  const QRectF r = view.pageRect();
  EXPECT_NEAR(r.height(), 196, 1e-9);
  // The 196-pixel height limits the page, so it fills the height and is centred in the 160-pixel
  // width.
  EXPECT_NEAR(r.center().x(), 80, 1e-9);
  const QImage shot = view.grab().toImage();
  const double k = r.height() / 400;
  // Page point (150, 250) is 150 points from the left and 150 from the top of the 400-point page,
  // inside the red square.
  EXPECT_EQ(shot.pixel((r.topLeft() + QPointF(150, 150) * k).toPoint()) | 0xFF000000u, 0xFFFF0000u);
}

TEST_F(PdfViewerTest, ClosingDropsTheDocumentsQueuedRenders) {
  // Twenty text-heavy pages of the kind that take a while to render.
  QList<TestPage> pages;
  QByteArray text;
  // Rows of text every 14 points fill each 1000 by 1400 point page.
  for (int y = 20; y < 1380; y += 14) text += testing::textOp(20, y, 12, "The quick brown fox jumps over the lazy dog");
  for (int i = 0; i < 20; ++i) pages.push_back({{0, 1400, 1000, 0}, {}, 0, text});
  const QByteArray bytes = testing::writeTestPdf(pages);
  open(bytes);
  std::shared_ptr<PdfDocument> doc = viewer->document();
  // Hold the worker so that every render is still queued when the tab closes.
  std::promise<void> release;
  // The job blocks the worker until release is set, so all renders queued after it stay pending;
  // share() gives a copyable future for the capture.
  auto held = PdfWorker::instance().run([gate = release.get_future().share()] { gate.wait(); });
  QList<QFuture<QImage>> renders;
  for (int n = 1; n <= 20; ++n) renders.push_back(doc->renderRegion(n, QSize(2000, 2800), QRect(0, 0, 2000, 2800), 0xFFFFFFFF));
  ASSERT_GE(PdfWorker::instance().pendingCount(), 20u);

  // Destroying the viewer must drop the document's renders still waiting in the shared worker
  // queue.
  viewer.reset();  // what closing the tab does to its viewer
  release.set_value();
  held.waitForFinished();
  QElapsedTimer idle;
  idle.start();
  // A no-op sent through the worker after the gate opens shows how long the remaining queue took
  // to clear.
  PdfWorker::instance().run([] {}).waitForFinished();
  const qint64 idleMs = idle.elapsed();
  EXPECT_EQ(PdfWorker::instance().pendingCount(), 0u);
  // Measured against one of those renders on the same machine, whatever its load.
  auto other = PdfDocument::openData(bytes, "other");
  corvel::testing_support::waitFor(other);
  QElapsedTimer one;
  one.start();
  corvel::testing_support::waitFor(
      other.result()->renderRegion(1, QSize(2000, 2800), QRect(0, 0, 2000, 2800), 0xFFFFFFFF));
  // Clearing the queue took less time than one render, so the queued renders were not run.
  EXPECT_LT(idleMs, one.elapsed()) << "the queue was emptied without rendering";
  other.result()->dispose();
  for (auto& f : renders) {
    spinUntil([&] { return f.isFinished(); });
    // Each dropped render finishes by throwing PdfException from its future.
    EXPECT_THROW(f.waitForFinished(), PdfException);
  }
}

}  // namespace
}  // namespace corvel::pdf
