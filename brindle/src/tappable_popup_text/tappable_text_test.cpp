/*
 * Tests a tappable text inside a shown window over a small parsed dictionary. Synthetic presses,
 * moves and releases drive it, and the tests check the popup, its target rectangle and the
 * underline. They also cover interrupted presses, wrapping, scrolling, nested popups and disposal.
 * The last tests build popup tooltips and their content directly to check line counts, literal
 * definitions, bubble size and side, and colours.
 */
#include "brindle/src/tappable_popup_text/tappable_text.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

#include "brindle/src/popup_tooltip/popup_tooltip.h"
#include "platform/testing/busy_click.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }
QT_END_NAMESPACE

namespace brindle {
using namespace Qt::StringLiterals;
namespace {

// A window with a tappable text over a small dictionary.
class TappableFixture : public ::testing::Test {
 protected:
  TappableFixture() {
    auto store = std::make_shared<CedictService>();
    // Entries 空 and 无 have empty definitions, which PopupContentLines uses for its
    // headword-and-pinyin case.
    store->_parseCedict(
        u"我 我 [wo3] /I/me/\n"
        u"去 去 [qu4] /to go/\n"
        u"銀行 银行 [yin2 hang2] /bank/CL:家[jia1],個|个[ge4]/\n"
        u"銀 银 [yin2] /silver/see 銀行|银行[yin2 hang2]/\n"
        u"銀 银 [yin2] /surname Yin/\n"
        u"行 行 [xing2] /to walk/\n"
        u"家 家 [jia1] /home/\n"
        u"空 空 [kong1] [kong1] //\n"
        u"无 无 [wu2] //\n"_s);
    store_ = store;
    lookup_ = std::make_shared<WordLookupService>(std::make_shared<WordSegmentationService>(store));
    spans_ = std::make_shared<ChineseTextSpanBuilderService>(std::make_shared<ConfigService>());
    window_.resize(640, 480);
    // The window owns the view as its Qt parent; DisposingTheViewRemovesItsPopup deletes it early
    // and sets the pointer to null.
    text_ = new TappableText(lookup_, builder(), &window_);
    text_->setGeometry(20, 20, 600, 200);
    // Showing the window and processing events lays the text out, so charRectAt has boxes to
    // return.
    window_.show();
    QApplication::processEvents();
  }

  TooltipBuilder builder() {
    // The builder hands each popup a fresh builder of its own, so texts inside a popup can open
    // nested popups.
    return [this](const TooltipRequest& r, HideCallback hide, QWidget* layer) -> QWidget* {
      return new PopupTooltip(r, std::move(hide), spans_, lookup_, builder(), layer);
    };
  }

  void setText(const QString& t) {
    QTextCharFormat f;
    // A fixed 16-pixel font keeps the boxes and bubble sizes predictable.
    f.setProperty(QTextFormat::FontPixelSize, 16);
    text_->setRuns({TextRun{t, f, std::nullopt}});
    QApplication::processEvents();
  }

  // The centre of a character, in the viewport's coordinates.
  QPoint centerOf(TappableText* view, int index) {
    const auto box = view->charRectAt(index);
    EXPECT_TRUE(box.has_value()) << index;
    // Subtracting the scroll values turns the content box into viewport coordinates, matching
    // scrollOffset in the view.
    return (box ? box->center() : QPointF()).toPoint() -
           QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
  }

  // Held heldMs by the events' timestamps.
  void tap(TappableText* view, QPoint at, int heldMs = 50) {
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    // The default 50 ms counts as a short tap; LongPressDragAndOtherButtons uses 500 ms for one
    // that does not.
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at, heldMs);
    QApplication::processEvents();
  }

  std::vector<PopupTooltip*> popups() {
    std::vector<PopupTooltip*> out;
    // Popups are placed on the window's overlay, so they are direct children of window_; hidden
    // ones are left out.
    for (auto* p : window_.findChildren<PopupTooltip*>(Qt::FindDirectChildrenOnly)) {
      if (p->isVisible()) out.push_back(p);
    }
    return out;
  }

  std::shared_ptr<const CedictService> store_;
  std::shared_ptr<WordLookupService> lookup_;
  std::shared_ptr<ChineseTextSpanBuilderService> spans_;
  QWidget window_;
  TappableText* text_;
};

TEST_F(TappableFixture, ATapOpensThePopupBesideTheCharacterAndUnderlinesTheWord) {
  setText(u"我去银行。"_s);
  // Index 2 is 银 in 我去银行。; words starting there are 銀行 and the two 銀 entries, three in all, with
  // 银行 first.
  tap(text_, centerOf(text_, 2));
  ASSERT_TRUE(text_->popupOpen());
  auto* popup = qobject_cast<PopupTooltip*>(text_->popupWidget());
  ASSERT_NE(popup, nullptr);
  // The overlay's own coordinates match the window's, so a point given to the popup is a window
  // point.
  EXPECT_EQ(popup->geometry(), window_.rect());  // the overlay covers the window
  ASSERT_EQ(popup->request().entries.size(), 3u);
  EXPECT_EQ(popup->request().entries.front()->simplified, u"银行"_s);
  const QRectF target = popup->request().targetRect;
  EXPECT_EQ(target, *text_->globalCharRectAt(2));
  EXPECT_GT(target.left(), 20);  // window coordinates: the view's offset is included
  // Target in the upper half: the bubble opens below, 32 under the target's centre.
  EXPECT_EQ(popup->direction(), TooltipDirection::down);
  EXPECT_NEAR(popup->bubbleRect().top(), target.center().y() + 32, 0.5);
  EXPECT_GE(popup->bubbleRect().width(), 160 + 24);
  // {2, 2} spans 银行, which is about two character boxes wide.
  EXPECT_EQ(text_->highlightedSelection(), (HighlightedWordSelection{2, 2}));
  ASSERT_EQ(text_->highlightRects().size(), 1u);
  EXPECT_NEAR(text_->highlightRects()[0].width(), text_->charRectAt(2)->width() * 2, 1.0);

  // A tap on the dismiss layer closes it and the underline goes.
  QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(5, 470));
  QApplication::processEvents();
  EXPECT_FALSE(text_->popupOpen());
  EXPECT_FALSE(text_->highlightedSelection().has_value());
  EXPECT_TRUE(popups().empty());
}

TEST_F(TappableFixture, ATapInsideTheBubbleDoesNotClose) {
  setText(u"我去银行。"_s);
  tap(text_, centerOf(text_, 2));
  auto* popup = qobject_cast<PopupTooltip*>(text_->popupWidget());
  ASSERT_NE(popup, nullptr);
  // A point 20 right and 5 down of the bubble's top-left, inside the bubble but on no text line.
  const QPoint inPadding = popup->bubbleRect().topLeft().toPoint() + QPoint(20, 5);
  QTest::mouseClick(popup, Qt::LeftButton, {}, inPadding);
  auto* firstLine = popup->content()->lines().front();
  QTest::mouseClick(firstLine->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
  QApplication::processEvents();
  EXPECT_TRUE(text_->popupOpen());
}

TEST_F(TappableFixture, AQuickClickThatABusyUiThreadHandlesLateIsStillATap) {
  setText(u"我去银行。"_s);
  const QPoint at = centerOf(text_, 2);
  // Press and release 60 ms apart by their timestamps, the UI thread blocked 700 ms between.
  corvel::testing_support::clickThroughBusyThread(text_->viewport(), at, 60);
  ASSERT_TRUE(text_->popupOpen());
  EXPECT_EQ(text_->highlightedSelection(), (HighlightedWordSelection{2, 2}));
  text_->hidePopup();
  // Nothing was taken for a long press: the next tap looks up too.
  tap(text_, at);
  EXPECT_TRUE(text_->popupOpen());
}

TEST_F(TappableFixture, LongPressDragAndOtherButtons) {
  setText(u"我去银行。"_s);
  const QPoint at = centerOf(text_, 2);
  // Held 500 ms: nothing; the next short tap only clears; the one after looks up.
  tap(text_, at, 500);
  EXPECT_FALSE(text_->popupOpen());
  tap(text_, at);
  EXPECT_FALSE(text_->popupOpen());
  tap(text_, at);
  EXPECT_TRUE(text_->popupOpen());
  text_->hidePopup();

  // A drag selects and opens nothing; Copy puts the selection on the clipboard.
  QTest::mousePress(text_->viewport(), Qt::LeftButton, {}, centerOf(text_, 0));
  QTest::mouseMove(text_->viewport(), centerOf(text_, 3));
  QTest::mouseRelease(text_->viewport(), Qt::LeftButton, {}, centerOf(text_, 3));
  EXPECT_FALSE(text_->popupOpen());
  EXPECT_TRUE(text_->textCursor().hasSelection());
  text_->copy();
  EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());

  // The secondary button is ignored.
  QTest::mouseClick(text_->viewport(), Qt::RightButton, {}, at);
  EXPECT_FALSE(text_->popupOpen());
}

// A press whose release is lost, that leaves the view, or whose view hides is no longer
// followed: a release after it is no tap, and the next tap looks up as usual.
TEST_F(TappableFixture, AnInterruptedPressEndsWithoutATap) {
  setText(u"我去银行。"_s);
  const QPoint at = centerOf(text_, 2);
  const struct {
    const char* name;
    std::function<void()> interrupt;
  } cases[] = {
      {"the pointer leaves",
       [&] {
         QEvent leave(QEvent::Leave);
         QApplication::sendEvent(text_->viewport(), &leave);
       }},
      {"the view hides", [&] { text_->hide(); }},
      {"another window takes the pointer",
       [&] {
         QEvent deactivate(QEvent::WindowDeactivate);
         QApplication::sendEvent(&window_, &deactivate);
       }},
      {"a move without the button: the release went elsewhere",
       [&] {
         // A move reporting no held button takes the viewport's cancel branch.
         QMouseEvent move(QEvent::MouseMove, at, text_->viewport()->mapToGlobal(at), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
         QApplication::sendEvent(text_->viewport(), &move);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTest::mousePress(text_->viewport(), Qt::LeftButton, {}, at);
    c.interrupt();
    QTest::mouseRelease(text_->viewport(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
    EXPECT_FALSE(text_->popupOpen());
    EXPECT_FALSE(text_->highlightedSelection().has_value());
    text_->show();
    QApplication::processEvents();
    tap(text_, at);
    EXPECT_TRUE(text_->popupOpen());
    text_->hidePopup();
  }
}

TEST_F(TappableFixture, FindingTheTappedCharacter) {
  // The \n becomes a paragraph break at index 2, so 银 is index 3 on the second line.
  setText(u"我去\n银行"_s);
  const QRectF last = *text_->charRectAt(1);  // 去, last of its line
  // Up to 1.0 beyond the right edge still finds it (through the caret after it).
  EXPECT_EQ(text_->resolveTappedCharIndex({last.right() + 0.5, last.center().y()}), 1);
  EXPECT_FALSE(text_->resolveTappedCharIndex({last.right() + 40, last.center().y()}).has_value());
  EXPECT_FALSE(text_->charRectAt(2).has_value());  // the line break has no box
  EXPECT_EQ(text_->resolveTappedCharIndex(text_->charRectAt(3)->center()), 3);
  // No word starts at "。": nothing opens and no underline remains.
  setText(u"我。"_s);
  tap(text_, centerOf(text_, 1));
  EXPECT_FALSE(text_->popupOpen());
  EXPECT_FALSE(text_->highlightedSelection().has_value());
}

TEST_F(TappableFixture, AWrappedWordIsUnderlinedOnBothLines) {
  text_->setLineWrapMode(QTextEdit::FixedPixelWidth);
  setText(u"我我我我银行我"_s);
  const double w = text_->charRectAt(0)->width();
  // Five character widths plus one pixel fit 我我我我银 on the first line and wrap 行, indices 4 and 5,
  // onto the next.
  text_->setLineWrapColumnOrWidth(int(w * 5 + 1));
  QApplication::processEvents();
  ASSERT_NE(text_->charRectAt(4)->top(), text_->charRectAt(5)->top());  // 银 | 行 on two lines
  tap(text_, centerOf(text_, 4));
  ASSERT_TRUE(text_->popupOpen());
  // One rectangle for each line fragment of 银行.
  EXPECT_EQ(text_->highlightRects().size(), 2u);
}

TEST_F(TappableFixture, TapsAfterScrollingFindTheCharacterUnderThePointer) {
  QString text;
  for (int i = 0; i < 60; ++i) text += u"我我我我\n"_s;
  // Each of the 60 lines takes five units, so 去 is at 300 and 银 at 301.
  text += u"去银行"_s;
  setText(text);
  const int yin = int(text.indexOf(u"银"_s));
  text_->revealPosition(yin);
  QApplication::processEvents();
  // A positive scroll value makes the tap go through the scroll offset.
  ASSERT_GT(text_->verticalScrollBar()->value(), 0);
  tap(text_, centerOf(text_, yin));
  ASSERT_TRUE(text_->popupOpen());
  auto* popup = qobject_cast<PopupTooltip*>(text_->popupWidget());
  EXPECT_EQ(popup->request().entries.front()->simplified, u"银行"_s);
  // The target is where the character shows in the window, inside the view.
  const QRectF target = popup->request().targetRect;
  // text_'s geometry is in window coordinates, as is the target, so the check compares like with
  // like.
  EXPECT_TRUE(QRectF(text_->geometry()).contains(target.center()));
  EXPECT_EQ(text_->highlightedSelection(), (HighlightedWordSelection{yin, 2}));
}

TEST_F(TappableFixture, NewContentKeepsTheSelectionPositions) {
  setText(u"我去银行。"_s);
  tap(text_, centerOf(text_, 2));
  const auto before = text_->highlightRects();
  setText(u"\n我去银行。"_s);
  // The stored positions stay put rather than following the word: in the new text index 0 is the
  // break, so {2, 2} now covers 去银.
  EXPECT_EQ(text_->highlightedSelection(), (HighlightedWordSelection{2, 2}));
  const auto after = text_->highlightRects();  // recomputed against the new layout
  ASSERT_EQ(after.size(), 1u);
  // The rectangles come from the new layout, one line lower.
  EXPECT_GT(after[0].top(), before.at(0).top());
  EXPECT_EQ(text_->plainText(), u"\u2029我去银行。"_s);
}

TEST_F(TappableFixture, NestedPopupsCloseTopmostFirst) {
  // The two 銀 entries give a popup whose definition lines are tappable texts themselves.
  setText(u"银"_s);
  tap(text_, centerOf(text_, 0));
  auto* first = qobject_cast<PopupTooltip*>(text_->popupWidget());
  ASSERT_NE(first, nullptr);
  // The definition line of the first entry ("silver · see 銀行|银行[yin2 hang2]").
  TappableText* defs = nullptr;
  for (auto* line : first->content()->lines()) {
    if (auto* t = qobject_cast<TappableText*>(line); t && t->plainText().startsWith(u"silver"_s)) defs = t;
  }
  ASSERT_NE(defs, nullptr);
  const int at = int(defs->plainText().indexOf(u"银行"_s));
  // The second popup belongs to the definition line's view, not to text_.
  tap(defs, centerOf(defs, at));
  ASSERT_TRUE(defs->popupOpen());
  EXPECT_EQ(popups().size(), 2u);
  auto* second = qobject_cast<PopupTooltip*>(defs->popupWidget());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->request().entries.front()->simplified, u"银行"_s);
  // (2, 2) is the top-left corner of the second overlay, outside its bubble, so only that popup
  // closes.
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(2, 2));
  QApplication::processEvents();
  EXPECT_FALSE(defs->popupOpen());
  EXPECT_TRUE(text_->popupOpen());
  EXPECT_EQ(popups().size(), 1u);
}

TEST_F(TappableFixture, DisposingTheViewRemovesItsPopup) {
  setText(u"我去银行。"_s);
  tap(text_, centerOf(text_, 2));
  ASSERT_EQ(popups().size(), 1u);
  // The destructor removes the popup from the window's overlay.
  delete text_;
  text_ = nullptr;
  QApplication::processEvents();
  EXPECT_TRUE(popups().empty());
}

TEST_F(TappableFixture, PopupContentLines) {
  const auto entries = [&](std::initializer_list<const char16_t*> heads) {
    CedictEntryList out;
    for (auto h : heads) {
      for (auto* e : store_->entriesFor(QString::fromUtf16(h))) out.push_back(e);
    }
    return out;
  };
  struct Case {
    const char* name;
    CedictEntryList entries;
    int dividers;
    std::size_t lines;
  };
  // In these cases the dividers number one fewer than the entries.
  const std::vector<Case> cases = {
      {"one entry, no rule", entries({u"我"}), 0, 3},
      {"three entries, two rules", entries({u"银", u"行"}), 2, 3 + 3 + 3 + 2},
      {"definitions and measure words", entries({u"银行"}), 0, 4},
      {"neither: headword and pinyin only", entries({u"空"}), 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = buildTooltipEntries(c.entries, Brightness::light, *spans_);
    TooltipContent content(data, lookup_, builder());
    EXPECT_EQ(content.dividerCount(), c.dividers);
    EXPECT_EQ(content.lines().size(), c.lines);
  }
}

TEST_F(TappableFixture, DefinitionsAreTextNeverMarkup) {
  CedictService store;
  // Markup and entities in a definition must come out as literal characters.
  store._parseCedict(u"圖 图 [tu2] /<img src=x onerror=y>&amp;<b>picture<b>/\n"_s);
  const auto data =
      buildTooltipEntries(store.entriesFor(u"图"_s), Brightness::light, *spans_);
  TooltipContent content(data, lookup_, builder());
  const auto* defs = content.lines()[2];
  EXPECT_EQ(defs->plainText(), u"<img src=x onerror=y>&amp;<b>picture<b>"_s);
  // Both the view's text and its document hold the source string unchanged, so nothing was parsed
  // as markup.
  EXPECT_EQ(defs->document()->toPlainText(), u"<img src=x onerror=y>&amp;<b>picture<b>"_s);
}

TEST_F(TappableFixture, BubbleSizeAndSideFollowTheTarget) {
  setText(u"我"_s);
  // Lower half: above. Many entries: scrolls inside at most 420 + padding.
  CedictEntryList many;
  for (int i = 0; i < 30; ++i) many.push_back(store_->entriesFor(u"银行"_s).front());
  // A target at y 460 of a 480-high window lies in the lower half, so the bubble opens above it.
  PopupTooltip tall(TooltipRequest{many, QRectF(300, 460, 16, 16)}, {}, spans_, lookup_, builder(),
                    &window_);
  EXPECT_EQ(tall.direction(), TooltipDirection::up);
  EXPECT_LE(tall.bubbleRect().height(), 420 + 24);
  // The bottom sits 32 above the target's centre: 460 + 16 / 2 - 32 = 436.
  EXPECT_NEAR(tall.bubbleRect().bottom(), 468 - 32, 0.5);
  EXPECT_TRUE(tall.scrollArea()->verticalScrollBar()->maximum() > 0);
  // One short entry: still at least 160 × 80 inside the padding.
  PopupTooltip small(TooltipRequest{store_->entriesFor(u"我"_s), QRectF(300, 40, 16, 16)}, {},
                     spans_, lookup_, builder(), &window_);
  EXPECT_EQ(small.direction(), TooltipDirection::down);
  EXPECT_GE(small.bubbleRect().width(), 160 + 24);
  EXPECT_GE(small.bubbleRect().height(), 80 + 24);
  // The overlay follows the window's size.
  window_.resize(800, 600);
  QApplication::processEvents();
  EXPECT_EQ(small.geometry(), window_.rect());
}

TEST_F(TappableFixture, DarkWindowsGetTheDarkBubble) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(20, 20, 24));
  dark.setColor(QPalette::Base, QColor(40, 40, 48));
  window_.setPalette(dark);
  PopupTooltip popup(TooltipRequest{store_->entriesFor(u"我"_s), QRectF(300, 40, 16, 16)}, {},
                     spans_, lookup_, builder(), &window_);
  // The dark bubble's background takes the palette's Base colour.
  EXPECT_EQ(popup.style().backgroundColor, QColor(40, 40, 48));
  EXPECT_EQ(popup.style().borderColor.alpha(), qRound(0.12 * 255));
  EXPECT_EQ(popup.style().shadowBlur, 20);
  // The light scheme's fixed colours are compared as raw ARGB values.
  const PopupColors light = popupColors(Brightness::light, QColor());
  EXPECT_EQ(light.background.rgba(), 0xFFFFFBF5u);
  EXPECT_EQ(light.border.rgba(), 0xFFD8CFC2u);
  EXPECT_EQ(light.shadow.rgba(), 0x1F43362Bu);
}

}  // namespace
}  // namespace brindle
