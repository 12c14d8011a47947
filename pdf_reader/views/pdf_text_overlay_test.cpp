/*
 * Tests PdfTextOverlay on generated PDFs opened in a real viewer, and tests _nearestOf directly on
 * plain rectangles. The fixture installs an overlay factory that records each page's text-layer
 * report in detected. It also replaces the popup with one that appends to calls, so each tap's
 * outcome is read back as that list. overlay() navigates to a page and spins the event loop until
 * its overlay has finished loading. Tap points come from the viewer's cached charRects, mapped by
 * hand or through rectToImage.
 */
#include "pdf_reader/views/pdf_text_overlay.h"

#include <gtest/gtest.h>

#include "pdf_reader/testing/reader_test_support.h"
#include "platform/logging/logging.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/testing/busy_click.h"

namespace corvel {
namespace {

using pdf::testing::TestPage;
using pdf::testing::textOp;
using testing_support::spinUntil;

struct PopupCall {
  int index = -1;
  QRectF rect;
  QString text;
};

class TextOverlayTest : public ::testing::Test {
 protected:
  void open(const QList<TestPage>& pages) {
    viewer = reader_testing::openViewer(pdf::testing::writeTestPdf(pages), {500, 700});
    ASSERT_TRUE(viewer->isReady());
    // The factory reads enabled when each overlay is created, so changing it affects only overlays
    // made later.
    viewer->setPageOverlayFactory([this](const pdf::PdfPage& page, QRectF rect) {
      auto* o = new PdfTextOverlay(viewer.get(), page, rect, enabled,
                                   [this, n = page.pageNumber](bool has) { detected[n] = has; });
      o->setPopupFunction([this](int i, QWidget*, const QRectF& r, const QString& t) { calls.push_back({i, r, t}); });
      return QList<pdf::PdfPageOverlay*>{o};
    });
  }
  PdfTextOverlay* overlay(int page) {
    viewer->goToPage(page, 0);
    PdfTextOverlay* found = nullptr;
    // The last loaded overlay found is returned; if none loads, found stays null, which every
    // caller asserts against.
    spinUntil([&] {
      for (auto* o : viewer->pageOverlays(page))
        if (auto* t = qobject_cast<PdfTextOverlay*>(o); t && t->isLoaded()) found = t;
      return found != nullptr;
    });
    return found;
  }
  // The character's centre in the overlay, worked out by hand from its page-space box.
  static QPointF centreOnPage(const pdf::PdfRect& r, std::function<QPointF(QPointF)> toDisplay, double scale) {
    // Maps the centre of a page-space box into displayed points, then scales to overlay pixels.
    return toDisplay(QPointF((r.left + r.right) / 2, (r.top + r.bottom) / 2)) * scale;
  }
  void tap(PdfTextOverlay* o, QPointF at) {
    // A press and release at one point with no move between them: the simplest input the overlay
    // takes as a tap.
    o->pagePointerEvent({pdf::PdfPointerEvent::down, at, Qt::LeftButton, Qt::LeftButton});
    o->pagePointerEvent({pdf::PdfPointerEvent::up, at, Qt::LeftButton, Qt::NoButton});
  }

  std::unique_ptr<pdf::PdfViewer> viewer;
  bool enabled = true;
  // Page number to the value passed to onTextLayerDetected.
  std::map<int, bool> detected;
  std::vector<PopupCall> calls;
};

TEST_F(TextOverlayTest, TapsOnTurnedAndOffsetPagesFindTheCharacterDrawnThere) {
  open({
      {{0, 792, 612, 0}, {}, 90, textOp(100, 500, 30, "ABCD")},          // a quarter turn clockwise
      {{100, 892, 712, 100}, {}, 0, textOp(200, 600, 30, "WXYZ")},       // a box away from the origin
      {{0, 792, 612, 0}, {}, 180, textOp(300, 300, 30, "MNOP")},
  });
  struct Case {
    int page;
    // Hand-worked mappings kept apart from rectToImage, so a wrong mapping in the overlay sends
    // the tap to another character. On page 2 the box starts at x 100 with its top at 892, so page
    // point (200, 600) shows at (100, 292).
    std::function<QPointF(QPointF)> toDisplay;  // page space -> displayed page, in points
  } cases[] = {
      {1, [](QPointF p) { return QPointF(p.y(), p.x()); }},
      {2, [](QPointF p) { return QPointF(p.x() - 100, 892 - p.y()); }},
      {3, [](QPointF p) { return QPointF(612 - p.x(), p.y()); }},
  };
  for (const auto& c : cases) {
    PdfTextOverlay* o = overlay(c.page);
    ASSERT_NE(o, nullptr);
    const auto& text = viewer->cachedPageText(c.page);
    ASSERT_NE(text, nullptr);
    // Pixels per point: the overlay's height over the page's height.
    const double scale = o->height() / o->page().height;
    // Only inner characters, which have neighbours on both sides that a wrong mapping could hit
    // instead.
    for (int i : {1, 2}) {
      calls.clear();
      tap(o, centreOnPage(text->charRects[i], c.toDisplay, scale));
      ASSERT_EQ(calls.size(), 1u) << "page " << c.page;
      EXPECT_EQ(calls[0].index, i) << "page " << c.page;
      EXPECT_EQ(calls[0].text, text->fullText);
    }
  }
}

TEST_F(TextOverlayTest, NearestCharacterWithinTwelvePixels) {
  open({{{0, 792, 612, 0}, {}, 0, textOp(100, 500, 30, "AB") + textOp(400, 500, 30, "C")}});
  PdfTextOverlay* o = overlay(1);
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(o->hasTextLayer());
  const double s = o->height() / 792.0;
  const auto& rects = viewer->cachedPageText(1)->charRects;
  // C is at index 3, not 2: the text between the two runs holds one more unit, as the assert below
  // checks.
  const QRectF a = o->page().rectToImage(rects[0], o->size()).normalized();
  const QRectF c = o->page().rectToImage(rects[3], o->size()).normalized();
  ASSERT_EQ(viewer->cachedPageText(1)->fullText.mid(3, 1), "C");
  ASSERT_GT(s, 0);
  struct Case {
    QPointF at;
    int expected;  // -1: no popup
  } cases[] = {
      {a.center(), 0},
      {{a.left() - 12, a.center().y()}, 0},
      {{a.left() - 12.5, a.center().y()}, -1},
      {{c.right() + 12, c.top() - 0.0}, 3},
      {{c.right() + 9, c.top() - 9}, -1},  // 12.73 diagonally
      {{c.center().x(), c.bottom() + 11.9}, 3},
  };
  for (const auto& cs : cases) {
    calls.clear();
    tap(o, cs.at);
    if (cs.expected < 0) {
      EXPECT_TRUE(calls.empty()) << cs.at.x() << "," << cs.at.y();
    } else {
      ASSERT_EQ(calls.size(), 1u) << cs.at.x() << "," << cs.at.y();
      EXPECT_EQ(calls[0].index, cs.expected);
    }
  }
  // The popup's rectangle is the character's, in window coordinates.
  calls.clear();
  tap(o, c.center());
  ASSERT_EQ(calls.size(), 1u);
  // Overlay origin in window coordinates plus the character's top-left in the overlay.
  EXPECT_EQ(calls[0].rect.topLeft(), QPointF(o->mapTo(o->window(), QPoint(0, 0))) + c.topLeft());
  EXPECT_EQ(calls[0].rect.size(), c.size());
}

TEST_F(TextOverlayTest, AnEarlierEquallyNearCharacterLosesToOneThatHoldsTheTap) {
  // Two overlapping characters: the tap inside the second is nearer neither, yet inside it.
  open({{{0, 792, 612, 0}, {}, 0, textOp(100, 500, 30, "A") + textOp(130, 500, 30, "B")}});
  PdfTextOverlay* o = overlay(1);
  ASSERT_NE(o, nullptr);
  const auto& rects = viewer->cachedPageText(1)->charRects;
  const QString full = viewer->cachedPageText(1)->fullText;
  const int b = full.indexOf('B');
  // Greater than 0 because A precedes B in the text.
  ASSERT_GT(b, 0);
  const QRectF rb = o->page().rectToImage(rects[b], o->size()).normalized();
  tap(o, rb.center());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].index, b);
}

TEST(TextOverlayNearest, OnTheSharedEdgeOfTouchingBoxesTheBoxThatHoldsThePointWins) {
  // Boxes are half open: the left and top edges belong to the box.
  const QList<QRectF> row = {QRectF(0, 0, 10, 20), QRectF(10, 0, 10, 20), QRectF(20, 0, 10, 20)};
  const QList<QRectF> column = {QRectF(0, 0, 20, 10), QRectF(0, 10, 20, 10)};
  const QList<QRectF> reversed = {QRectF(10, 0, 10, 20), QRectF(0, 0, 10, 20)};
  struct Case {
    const char* name;
    const QList<QRectF>* boxes;
    QPointF at;
    int expected;
  } cases[] = {
      {"edge between the first and second", &row, {10, 5}, 1},
      {"edge between the second and third", &row, {20, 5}, 2},
      {"just left of the edge", &row, {9.999, 5}, 0},
      {"a shared corner", &row, {10, 0}, 1},
      {"the last box's right edge", &row, {30, 5}, 2},
      {"edge between rows", &column, {5, 10}, 1},
      {"the later box in the list holds the earlier edge", &reversed, {10, 5}, 0},
  };
  for (const auto& c : cases) {
    // Every box is reported present, so only geometry decides.
    const auto hit = PdfTextOverlay::_nearestOf(int(c.boxes->size()), [&](int i) { return std::optional((*c.boxes)[i]); }, c.at);
    ASSERT_TRUE(hit) << c.name;
    EXPECT_EQ(hit->index, c.expected) << c.name;
    EXPECT_EQ(hit->rect, (*c.boxes)[c.expected]) << c.name;
  }
  // A skipped character is never picked, even when it holds the point.
  const auto skipped = PdfTextOverlay::_nearestOf(
      2, [&](int i) { return i == 1 ? std::nullopt : std::optional(row[i]); }, {15, 5});
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->index, 0);
  EXPECT_EQ(skipped->distance, 5);
}

TEST_F(TextOverlayTest, IndexCountsUtf16UnitsPastCharactersOutsideTheBmp) {
  // /F2 draws "A" as U+20BB7, two UTF-16 units.
  open({{{0, 792, 612, 0}, {}, 0, textOp(100, 500, 30, "AA", 2) + textOp(200, 500, 30, "B")}});
  PdfTextOverlay* o = overlay(1);
  ASSERT_NE(o, nullptr);
  const auto* text = viewer->cachedPageText(1);
  const int b = text->fullText.indexOf('B');
  // Each character outside the BMP takes two UTF-16 units, so B comes after at least four.
  ASSERT_GE(b, 4);  // two surrogate pairs before it
  tap(o, o->page().rectToImage(text->charRects[b], o->size()).normalized().center());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].index, b);
  calls.clear();
  // The second astral character starts at unit 2.
  tap(o, o->page().rectToImage(text->charRects[3], o->size()).normalized().center());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].index, 2);
}

TEST_F(TextOverlayTest, HeldOrMovedPressesAreNoTaps) {
  open({{{0, 792, 612, 0}, {}, 0, textOp(100, 500, 30, "AB")}});
  PdfTextOverlay* o = overlay(1);
  ASSERT_NE(o, nullptr);
  const QPointF at = o->page().rectToImage(viewer->cachedPageText(1)->charRects[0], o->size()).normalized().center();
  o->pagePointerEvent({pdf::PdfPointerEvent::down, at, Qt::LeftButton, Qt::LeftButton});
  // 10.5 px exceeds kMoveTolerance, and coming back to the start does not undo it.
  o->pagePointerEvent({pdf::PdfPointerEvent::move, at + QPointF(10.5, 0), Qt::NoButton, Qt::LeftButton});
  o->pagePointerEvent({pdf::PdfPointerEvent::move, at, Qt::NoButton, Qt::LeftButton});
  o->pagePointerEvent({pdf::PdfPointerEvent::up, at, Qt::LeftButton, Qt::NoButton});
  EXPECT_TRUE(calls.empty());
  // Held 500 ms by the events' own times.
  o->pagePointerEvent({pdf::PdfPointerEvent::down, at, Qt::LeftButton, Qt::LeftButton, 1000});
  // 500 ms apart is no tap while 499 ms is, since the check is strict less-than against kMaxTapMs.
  o->pagePointerEvent({pdf::PdfPointerEvent::up, at, Qt::LeftButton, Qt::NoButton, 1500});
  EXPECT_TRUE(calls.empty());
  o->pagePointerEvent({pdf::PdfPointerEvent::down, at, Qt::LeftButton, Qt::LeftButton, 2000});
  o->pagePointerEvent({pdf::PdfPointerEvent::up, at, Qt::LeftButton, Qt::NoButton, 2499});
  EXPECT_EQ(calls.size(), 1u);
  calls.clear();
  o->pagePointerEvent({pdf::PdfPointerEvent::down, at, Qt::LeftButton, Qt::LeftButton});
  // Moving (6, 6) is about 8.49 px from the press, within the 10 px tolerance, so it still taps.
  o->pagePointerEvent({pdf::PdfPointerEvent::move, at + QPointF(6, 6), Qt::NoButton, Qt::LeftButton});
  o->pagePointerEvent({pdf::PdfPointerEvent::up, at, Qt::LeftButton, Qt::NoButton});
  EXPECT_EQ(calls.size(), 1u);
  // A cancelled press taps nothing.
  calls.clear();
  o->pagePointerEvent({pdf::PdfPointerEvent::down, at, Qt::LeftButton, Qt::LeftButton});
  o->pagePointerEvent({pdf::PdfPointerEvent::cancel, at, Qt::LeftButton, Qt::NoButton});
  // The cancel cleared the press, so this release has no press to pair with.
  o->pagePointerEvent({pdf::PdfPointerEvent::up, at, Qt::LeftButton, Qt::NoButton});
  EXPECT_TRUE(calls.empty());
}

TEST_F(TextOverlayTest, AQuickClickThatABusyUiThreadHandlesLateIsStillATap) {
  open({{{0, 792, 612, 0}, {}, 0, textOp(100, 500, 30, "AB")}});
  PdfTextOverlay* o = overlay(1);
  ASSERT_NE(o, nullptr);
  const QPointF at = o->page()
                         .rectToImage(viewer->cachedPageText(1)->charRects[0], o->size())
                         .normalized()
                         .center() +
                     QPointF(o->pos());
  // Through the viewer, as the window delivers it: press and release 60 ms apart by their
  // timestamps, the UI thread blocked 700 ms between them.
  testing_support::clickThroughBusyThread(viewer.get(), at, 60);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].index, 0);
  // calls still holds the first click's entry, so its size staying at 1 means this click added
  // nothing.
  testing_support::clickThroughBusyThread(viewer.get(), at, 600);
  EXPECT_EQ(calls.size(), 1u) << "held 600 ms: no tap";
}

TEST_F(TextOverlayTest, PageWithoutTextShowsTheSignOnlyWhenEnabled) {
  open({{{0, 792, 612, 0}, {}, 0, pdf::testing::rectOp(0, 0, 100, 100, 1, 0, 0)},
        {{0, 792, 612, 0}, {}, 0, textOp(100, 500, 30, "AB")}});
  PdfTextOverlay* o = overlay(1);
  ASSERT_NE(o, nullptr);
  EXPECT_FALSE(detected.at(1));
  EXPECT_TRUE(o->showsWarning());
  // Inside the warning square, which spans width − 24 to width − 8.
  const QPointF corner(o->width() - 16, o->height() - 16);
  EXPECT_EQ(o->toolTipAt(corner), "No text layer found on this page. Dictionary lookup unavailable.");
  // No popup, because a page without text has no character to hit.
  tap(o, {50, 50});
  EXPECT_TRUE(calls.empty());
  o->setLookupEnabled(false);
  EXPECT_FALSE(o->showsWarning());
  EXPECT_TRUE(o->toolTipAt(corner).isEmpty());

  PdfTextOverlay* withText = overlay(2);
  ASSERT_NE(withText, nullptr);
  EXPECT_TRUE(detected.at(2));
  EXPECT_FALSE(withText->showsWarning());
  withText->setLookupEnabled(false);
  // Lookup is off, so a tap on a real character is ignored.
  tap(withText, withText->page().rectToImage(viewer->cachedPageText(2)->charRects[0], withText->size()).normalized().center());
  EXPECT_TRUE(calls.empty());
}

TEST_F(TextOverlayTest, AFailingLookupIsLoggedAsAWarning) {
  open({{{0, 792, 612, 0}, {}, 0, textOp(100, 500, 30, "AB")}});
  PdfTextOverlay* o = overlay(1);
  ASSERT_NE(o, nullptr);
  std::vector<logging::LogRecord> records;
  const auto id = logging::addListener([&](const logging::LogRecord& r) { records.push_back(r); });
  // The throw surfaces inside _handleTap, which catches it and logs a warning.
  o->setPopupFunction([](int, QWidget*, const QRectF&, const QString&) -> void { throw std::runtime_error("no dictionary"); });
  tap(o, o->page().rectToImage(viewer->cachedPageText(1)->charRects[0], o->size()).normalized().center());
  // Removed before the asserts, so a failed assert cannot leave a listener that captures records
  // by reference.
  logging::removeListener(id);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::Warning);
  EXPECT_EQ(records[0].loggerName, "PdfTextOverlay");
}

}  // namespace
}  // namespace corvel
