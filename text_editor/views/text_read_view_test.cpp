#include "text_editor/views/text_read_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

#include "platform/testing/busy_click.h"
#include "platform/testing/test_support.h"
#include "text_editor/testing/dictionary_started.h"
#include "text_editor/views/read_text_area.h"

namespace corvel {
namespace {

using rich_text::Delta;
using P = TextReadPiece;
using M = TextReadPiece::Mark;

TEST(TextDocumentPieces, EmptyTextHasNoPieces) {
  EXPECT_TRUE(textDocumentPieces(-1, Delta().insert("\n"), {}, "").empty());
  const auto runs = textDocumentSpans(AppTheme::light(), -1, Delta().insert("\n"), {}, "", 18);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, "");
}

TEST(TextDocumentPieces, OneBoldWordGivesThreePieces) {
  Delta doc;
  doc.insert("plain ").insert("bold", {{rich_text::kBold, true}}).insert(" tail\n");
  const QString text = "plain bold tail";
  const auto pieces = textDocumentPieces(-1, doc, {}, text);
  EXPECT_EQ(pieces, (std::vector<P>{{0, 6}, {6, 10, std::nullopt, true}, {10, 15}}));
  const auto runs = textDocumentSpans(AppTheme::light(), -1, doc, {}, text, 18);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].text, "bold");
  EXPECT_EQ(runs[1].format.fontWeight(), 700);
  EXPECT_EQ(runs[0].format.fontWeight(), 400);
}

TEST(TextDocumentPieces, HeadingLineIncludingItsBreakIsAHeading) {
  Delta doc;
  doc.insert("Title").insert("\n", {{rich_text::kHeader, std::int64_t{1}}}).insert("body\n");
  const QString text = "Title\nbody";
  const auto pieces = textDocumentPieces(-1, doc, {}, text);
  EXPECT_EQ(pieces, (std::vector<P>{{0, 5, 1}, {5, 6, 1}, {6, 10}}));
  const auto runs = textDocumentSpans(AppTheme::light(), -1, doc, {}, text, 18);
  EXPECT_EQ(runs[0].format.fontWeight(), 700);
  EXPECT_GT(runs[0].format.font().pointSizeF(), runs[2].format.font().pointSizeF() * 1.9);
}

TEST(TextDocumentPieces, OverlappingMatchesAndTheActiveOne) {
  const QString text = "aaaa";
  const std::vector<TextSearchResult> matches = findTextMatches(text, "aa");
  ASSERT_EQ(matches.size(), 3u);
  const auto pieces = textDocumentPieces(1, Delta().insert("aaaa\n"), matches, text);
  std::vector<M> marks;
  for (const auto& p : pieces) {
    for (int i = p.start; i < p.end; ++i) marks.push_back(p.mark);
  }
  EXPECT_EQ(marks, (std::vector<M>{M::match, M::activeMatch, M::activeMatch, M::match}));
  const auto runs = textDocumentSpans(AppTheme::light(), 1, Delta().insert("aaaa\n"), matches, text, 18);
  const QColor active = AppTheme::light().scheme.color("primaryContainer");
  const QColor other = AppTheme::light().scheme.color("secondaryContainer");
  EXPECT_EQ(runs.front().format.background().color(), other);
  EXPECT_EQ(runs[1].format.background().color(), active);
  EXPECT_EQ(runs.back().format.background().color(), other);
}

TEST(TextDocumentPieces, CutPointsClampedToTheText) {
  // The final line break is not part of the text; a match reaching past it is cut.
  const QString text = "abc";
  const auto pieces = textDocumentPieces(0, Delta().insert("abc\n"), {{1, 9}}, text);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.back().end, 3);
  int covered = 0;
  for (const auto& p : pieces) {
    EXPECT_EQ(p.start, covered);
    covered = p.end;
  }
  EXPECT_EQ(covered, 3);
}

TEST(TextDocumentPieces, OneCharacterQueryOverALongChineseTextStaysFast) {
  QString text;
  while (text.size() < 200000) text += QString::fromUtf8("我们在学习中文。他说的话很有意思，我也想去看看。\n");
  text.chop(1);
  Delta doc;
  doc.insert(text + "\n");
  const auto matches = findTextMatches(text, QString::fromUtf8("我"));
  ASSERT_GT(matches.size(), 10000u);
  const qint64 start = testing_support::threadCpuMs();
  const auto pieces = textDocumentPieces(3, doc, matches, text);
  const qint64 ms = testing_support::threadCpuMs() - start;
  EXPECT_EQ(pieces.size(), 2 * matches.size());  // each match and the text after it
  // Work growing with the square of the matches takes seconds here; sanitizers slow all of it.
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(ms, 1500) << ms << " ms";
#else
  EXPECT_LT(ms, 300) << ms << " ms";
#endif
}

// A read view on a window of its own, with the dictionary started for taps.
struct ShownView {
  QWidget window;
  TextReadView* view;
  explicit ShownView(const Theme& theme = AppTheme::light()) {
    EXPECT_TRUE(text_editor_testing::dictionaryStarted());
    window.resize(900, 700);
    view = new TextReadView(theme, &window);
    view->resize(900, 700);
    window.show();
  }
  void show(const QString& text, double fontSize = 18, const Delta& doc = {}) {
    TextReadViewContent c;
    c.text = text;
    c.document = doc.operations().empty() ? Delta().insert(text + "\n") : doc;
    c.fontSize = fontSize;
    view->setContent(c);
    settle();
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  ReadTextArea* area() const { return view->textArea(); }
};

QString chineseText(int minUnits) {
  QString text;
  for (int i = 0; text.size() < minUnits; ++i) {
    text += QString::fromUtf8("第%1段：今天我去图书馆看书，然后和朋友一起吃饭。").arg(i);
    text += i % 3 == 2 ? "\n\n" : "\n";
  }
  return text;
}

TEST(TextReadViewPitch, LinesAreOneAndAHalfTimesTheFontSizeApart) {
  ShownView v;
  for (double size : {12.0, 18.0, 24.0, 40.0}) {
    // One paragraph long enough to wrap over several lines at every size.
    v.show(QString(400, QChar(0x4E2D)), size);
    const std::vector<double> tops = v.area()->lineTops(0);
    ASSERT_GE(tops.size(), 3u) << size;
    for (size_t i = 1; i < tops.size(); ++i) EXPECT_NEAR(tops[i] - tops[i - 1], 1.5 * size, 1e-6) << size;
  }
  // A heading line is 1.5 times its own size: heading 1 at 18 is 36 high, so 54 apart.
  Delta doc;
  doc.insert(QString(200, QChar(0x4E2D))).insert("\n", {{rich_text::kHeader, std::int64_t{1}}}).insert("x\n");
  v.show(QString(200, QChar(0x4E2D)) + "\nx", 18, doc);
  const std::vector<double> heading = v.area()->lineTops(0);
  ASSERT_GE(heading.size(), 2u);
  EXPECT_NEAR(heading[1] - heading[0], 54.0, 1e-6);
}

TEST(TextReadViewTap, ATapOpensThePopupAndUnderlinesTheWord) {
  ShownView v;
  const QString text = QString::fromUtf8("我们去图书馆。");
  v.show(text);
  ReadTextArea* area = v.area();
  const auto box = area->charRectAt(3);  // 图
  ASSERT_TRUE(box.has_value());
  const QPointF at = box->center() - QPointF(0, area->scrollOffset());
  QMouseEvent press(QEvent::MouseButtonPress, at, area->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, area->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(area->viewport(), &press);
  QApplication::sendEvent(area->viewport(), &release);
  ASSERT_TRUE(area->popupOpen());
  EXPECT_EQ(area->underlinedWord(), std::make_pair(3, 3));  // 图书馆
  // A second tap only closes the popup.
  QApplication::sendEvent(area->viewport(), &press);
  QApplication::sendEvent(area->viewport(), &release);
  EXPECT_FALSE(area->popupOpen());
  EXPECT_FALSE(area->underlinedWord().has_value());
  // A punctuation mark opens nothing; nor does the text beyond the last line.
  area->handleTapAt(area->charRectAt(6)->center());
  EXPECT_FALSE(area->popupOpen());
  area->handleTapAt(QPointF(40, 600));
  EXPECT_FALSE(area->popupOpen());
}

// A tap anywhere on a character's box is a tap on that character, a pair outside the BMP
// included: its right half lies nearer the caret after it.
TEST(TextReadViewTap, EveryPointOfACharacterBoxFindsThatCharacter) {
  ShownView v;
  // 𫫇 and 𫛭 are in the packaged face; 𠮶 in a fallback face or none; then an emoji.
  const QString text = QString::fromUtf8("二𫫇英。普通𫛭。𠮶😀");
  v.show(text);
  ReadTextArea* area = v.area();
  struct Char {
    int index;
    std::optional<std::pair<int, int>> word;  // the underlined word a tap opens
  };
  const Char chars[] = {{0, {{0, 4}}}, {1, {{1, 2}}},   {3, {{3, 1}}},     {5, {{5, 4}}},
                        {7, {{7, 2}}}, {10, {{10, 2}}}, {12, std::nullopt}};
  const std::pair<const char*, double> spots[] = {{"left edge", 0.0},
                                                  {"left half", 0.25},
                                                  {"centre", 0.5},
                                                  {"right half", 0.75},
                                                  {"right edge", 0.999}};
  for (const Char& c : chars) {
    const auto box = area->charRectAt(c.index);
    ASSERT_TRUE(box.has_value()) << c.index;
    ASSERT_GT(box->width(), 2.0) << c.index;
    for (const auto& [spot, fraction] : spots) {
      const QPointF at(box->left() + fraction * box->width(), box->center().y());
      EXPECT_EQ(area->resolveTappedCharIndex(at), std::optional<int>(c.index))
          << c.index << " " << spot;
      area->hidePopup();
      area->handleTapAt(at - QPointF(0, area->scrollOffset()));
      EXPECT_EQ(area->underlinedWord(), c.word) << c.index << " " << spot;
      EXPECT_EQ(area->popupOpen(), c.word.has_value()) << c.index << " " << spot;
    }
  }
  area->hidePopup();
  // Just past the last character is still that character; far past it nothing.
  const QRectF last = *area->charRectAt(12);
  EXPECT_EQ(area->resolveTappedCharIndex({last.right() + 0.5, last.center().y()}),
            std::optional<int>(12));
  EXPECT_EQ(area->resolveTappedCharIndex({last.right() + 40, last.center().y()}), std::nullopt);
}

TEST(TextReadViewTap, AQuickClickThatABusyUiThreadHandlesLateIsStillATap) {
  ShownView v;
  v.show(QString::fromUtf8("我们去图书馆。"));
  ReadTextArea* area = v.area();
  const auto box = area->charRectAt(3);  // 图
  ASSERT_TRUE(box.has_value());
  const QPointF at = box->center() - QPointF(0, area->scrollOffset());
  // Press and release 60 ms apart by their timestamps, the UI thread blocked 700 ms between.
  testing_support::clickThroughBusyThread(area->viewport(), at, 60);
  ASSERT_TRUE(area->popupOpen());
  EXPECT_EQ(area->underlinedWord(), std::make_pair(3, 3));
}

// A paragraph longer than a block wraps only at the view's width, in the same lines as the
// paragraph laid out whole: the cuts between its blocks are no line ends, and the text after a
// cut is found, tapped and marked like the rest.
TEST(TextReadViewLongParagraph, WrapsOnlyAtTheWidthAcrossBlockCuts) {
  ShownView v;
  const QString sentence = QString::fromUtf8("我们去图书馆看书。");
  struct Case {
    int sentences;
    bool endFirst;  // the view goes to the end before the paragraph's lines are looked at
  };
  for (const Case c : {Case{400, false}, Case{1000, true}}) {
    SCOPED_TRACE(c.sentences);
    const QString paragraph = sentence.repeated(c.sentences);
    const QString text = QString::fromUtf8("开头。\n") + paragraph + QString::fromUtf8("\n结尾。");
    const int first = 4, end = first + static_cast<int>(paragraph.size());
    v.show(text);
    ReadTextArea* area = v.area();
    if (c.endFirst) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
      QApplication::sendEvent(area, &key);
      ShownView::settle();
    }
    // The paragraph is cut into blocks inside.
    std::vector<int> cuts;
    for (const ReadBlock& b : splitReadBlocks(text)) {
      if (b.end() > first && b.end() < end) cuts.push_back(b.end());
    }
    ASSERT_GE(cuts.size(), c.sentences / 250u);

    // The lines of the paragraph laid out whole at the same width.
    const QFont font = textDocumentSpans(AppTheme::light(), -1, Delta().insert(text + "\n"), {}, text, 18)[0].format.font();
    QTextLayout whole(paragraph, font, area->viewport());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    whole.beginLayout();
    std::vector<int> wholeStarts;
    for (QTextLine line = whole.createLine(); line.isValid(); line = whole.createLine()) {
      line.setLineWidth(area->viewport()->width() - 2 * ReadTextArea::kMargin);
      wholeStarts.push_back(first + line.textStart());
    }
    whole.endLayout();
    ASSERT_GT(wholeStarts.size(), 40u);
    // No cut falls on a line start of its own, so a line that ends at a cut shows.
    for (int cut : cuts) ASSERT_EQ(std::count(wholeStarts.begin(), wholeStarts.end(), cut), 0) << cut;

    // The view's lines: the first character at each line top.
    std::map<double, int> lines;
    for (int i = first; i < end; ++i) {
      const auto box = area->charRectAt(i);
      ASSERT_TRUE(box.has_value()) << i;
      lines.try_emplace(std::round(box->top()), i);
      // A tap on the character's middle finds it.
      ASSERT_EQ(area->resolveTappedCharIndex(box->center()), std::optional<int>(i)) << i;
    }
    std::vector<int> starts;
    for (const auto& [top, at] : lines) starts.push_back(at);
    EXPECT_EQ(starts.size(), wholeStarts.size());
    const auto [at, wholeAt] = std::mismatch(starts.begin(), starts.end(), wholeStarts.begin(), wholeStarts.end());
    EXPECT_TRUE(at == starts.end()) << "line " << (at - starts.begin()) << " starts at " << *at
                                    << ", laid out whole at " << (wholeAt == wholeStarts.end() ? -1 : *wholeAt);
    // A search mark or a selection over the whole paragraph has one box per line.
    EXPECT_EQ(area->rangeRects(first, end).size(), lines.size());

    // A tap on 图 after the last cut opens its word.
    const int tapped = first + static_cast<int>(paragraph.indexOf(QString::fromUtf8("图"), cuts.back() - first));
    v.view->scrollToTextPosition(tapped);
    ShownView::settle();
    const auto box = area->charRectAt(tapped);
    ASSERT_TRUE(box.has_value());
    area->handleTapAt(box->center() - QPointF(0, area->scrollOffset()));
    EXPECT_TRUE(area->popupOpen());
    EXPECT_EQ(area->underlinedWord(), std::make_pair(tapped, 3));  // 图书馆
    area->hidePopup();
  }
}

TEST(TextReadViewLarge, OnlyTheTextNearTheViewIsLaidOut) {
  ShownView v;
  const QString text = chineseText(3'000'000);
  v.show(text);
  ReadTextArea* area = v.area();
  EXPECT_GT(area->blockCount(), 50000);
  EXPECT_LT(area->laidOutBlockCount(), 400);
  // The end: the last line is in view and a tap there finds its character.
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QApplication::sendEvent(area, &end);
  ShownView::settle();
  EXPECT_EQ(area->scrollOffset(), area->maxScrollOffset());
  EXPECT_LT(area->laidOutBlockCount(), 800);
  const int last = static_cast<int>(text.size()) - 3;  // the last line's 饭
  ASSERT_EQ(text[last], QChar(0x996D));
  const auto box = area->charRectAt(last);
  ASSERT_TRUE(box.has_value());
  EXPECT_GE(box->top(), area->scrollOffset());
  EXPECT_LE(box->bottom(), area->scrollOffset() + area->viewport()->height());
  area->handleTapAt(box->center() - QPointF(0, area->scrollOffset()));
  EXPECT_TRUE(area->popupOpen());
  area->hidePopup();
  // The reading place, by text position, survives a change of the font size.
  const int middle = static_cast<int>(text.size() / 2);
  v.view->scrollToTextPosition(middle);
  const int top = v.view->topTextPosition();
  EXPECT_LE(top, middle);
  EXPECT_GT(top, middle - 200);
  v.show(text, 24);
  EXPECT_LE(v.view->topTextPosition(), top);
  EXPECT_GT(v.view->topTextPosition(), top - 200);
}

TEST(TextReadViewLarge, ScrollingUpIntoEstimatedTextKeepsTheViewStill) {
  ShownView v;
  v.show(chineseText(400'000));
  ReadTextArea* area = v.area();
  area->setScrollOffset(area->maxScrollOffset() / 2);
  ShownView::settle();
  for (int step = 0; step < 40; ++step) {
    int top = area->topTextPosition();
    while (!area->charRectAt(top)) ++top;  // past an empty line
    const auto box = area->charRectAt(top);
    ASSERT_TRUE(box.has_value());
    const double shownAt = box->top() - area->scrollOffset();
    area->scrollBy(-100);
    area->viewport()->repaint();
    // The character that was at the top moved down by the 100 pixels scrolled, no more.
    const auto after = area->charRectAt(top);
    EXPECT_NEAR(after->top() - area->scrollOffset(), shownAt + 100, 1.0) << step;
  }
}

TEST(TextReadViewTheme, ANewThemeRecoloursTheOpenView) {
  ShownView v(AppTheme::light());
  v.show(QString(300, QChar(0x4E2D)));
  auto countNear = [&](const QColor& c) {
    const QImage image = v.view->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) {
        const QColor p = image.pixelColor(x, y);
        if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) < 24) ++n;
      }
    }
    return n;
  };
  const QColor lightText = AppTheme::light().scheme.color("onSurface");
  const QColor darkText = AppTheme::dark().scheme.color("onSurface");
  EXPECT_GT(countNear(lightText), 200);
  const int before = countNear(darkText);  // the card's border is near it
  v.view->setTheme(AppTheme::dark());
  ShownView::settle();
  EXPECT_GT(countNear(darkText), before + 300);
}

}  // namespace
}  // namespace corvel
