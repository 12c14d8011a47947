#include "brindle/src/tappable_popup_text/rich_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace brindle {
using namespace Qt::StringLiterals;
namespace {

QTextCharFormat bold() {
  QTextCharFormat f;
  f.setFontWeight(QFont::Bold);
  return f;
}

TEST(RichTextView, RunsKeepTheirPositionsAndFormats) {
  RichTextView view;
  QTextCharFormat heading = bold();
  heading.setProperty(QTextFormat::FontPixelSize, 28);
  QTextCharFormat italic;
  italic.setFontItalic(true);
  view.setRuns({{u"标题\n"_s, heading, std::nullopt},
                {u"正文 "_s, {}, std::nullopt},
                {u"斜体"_s, italic, std::nullopt},
                {u"\n\n<b>x</b>"_s, {}, std::nullopt}});
  EXPECT_EQ(view.plainText(), u"标题\u2029正文 斜体\u2029\u2029<b>x</b>"_s);
  EXPECT_EQ(view.document()->blockCount(), 4);
  auto formatAt = [&](int pos) {
    QTextCursor c(view.document());
    c.setPosition(pos + 1);  // the format of the character before the cursor
    return c.charFormat();
  };
  EXPECT_EQ(formatAt(0).fontWeight(), QFont::Bold);
  EXPECT_EQ(formatAt(0).property(QTextFormat::FontPixelSize).toInt(), 28);
  EXPECT_FALSE(formatAt(3).fontItalic());
  EXPECT_TRUE(formatAt(6).fontItalic());
  // Markup in a run is text.
  EXPECT_EQ(view.document()->lastBlock().text(), u"<b>x</b>"_s);
}

TEST(RichTextView, EveryUnitKeepsOnePosition) {
  RichTextView view;
  const QString text = u"一\r\n二\r三\u2028四\u2029五\t𠀀"_s;
  view.setRuns({{text, {}, std::nullopt}});
  QString expected = text;
  expected.replace(u'\n', QChar(0x2029));
  EXPECT_EQ(view.plainText(), expected);
  EXPECT_EQ(view.document()->characterCount() - 1, text.size());
  // CR LF is one break, a lone CR one too: 一 / 二 / 三\u2028四 / 五\t𠀀.
  EXPECT_EQ(view.document()->blockCount(), 4);
}

TEST(RichTextView, SpansInheritTheirParentsStyle) {
  TextSpan root;
  root.style.color = 0xFF111111;
  root.style.fontSize = 20;
  TextSpan child;
  child.text = u"子"_s;
  child.style.italic = true;
  root.children.push_back(child);
  const auto runs = runsFromSpan(root);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].format.foreground().color().rgba(), 0xFF111111u);
  EXPECT_EQ(runs[0].format.property(QTextFormat::FontPixelSize).toInt(), 20);
  EXPECT_TRUE(runs[0].format.fontItalic());
}

TEST(RichTextView, HighlightsAndReveal) {
  RichTextView view;
  view.resize(300, 120);
  QString text;
  for (int i = 0; i < 200; ++i) text += u"第"_s + QString::number(i) + u"行\n"_s;
  view.setRuns({{text, {}, std::nullopt}});
  view.show();
  QApplication::processEvents();
  view.setHighlightRanges({{0, 2}, {10, 3}, {-5, 2}, {5, 0}}, Qt::yellow);
  EXPECT_EQ(view.extraSelections().size(), 2);  // empty and outside ranges dropped
  EXPECT_EQ(view.extraSelections()[1].cursor.selectedText(), view.plainText().mid(10, 3));
  const int far = int(text.indexOf(u"第150行"_s));
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
  view.revealPosition(far);
  EXPECT_GT(view.verticalScrollBar()->value(), 0);
  QTextCursor c(view.document());
  c.setPosition(far);
  const QRect r = view.cursorRect(c);
  EXPECT_GE(r.top(), 0);
  EXPECT_LE(r.bottom(), view.viewport()->height());
}

// Baselines of the lines of the document's first block, in document coordinates.
std::vector<double> baselines(QTextDocument* doc) {
  const QTextBlock block = doc->firstBlock();
  doc->documentLayout()->blockBoundingRect(block);  // lays it out
  std::vector<double> out;
  const QTextLayout* layout = block.layout();
  for (int i = 0; i < layout->lineCount(); ++i) {
    out.push_back(layout->position().y() + layout->lineAt(i).y() + layout->lineAt(i).ascent());
  }
  return out;
}

TEST(RichTextView, LinePitchIsTheLineHeightTimesTheFontSize) {
  struct Case {
    double lineHeight;
    double fontSize;
  };
  const QString text = QString(300, QChar(0x8336)) + u"gjpqy"_s;  // 茶…, and descenders
  for (const Case c : {Case{1.0, 12}, Case{1.0, 18}, Case{1.0, 24}, Case{1.0, 40}, Case{1.15, 12}, Case{1.15, 18},
                       Case{1.15, 24}, Case{1.15, 40}}) {
    SCOPED_TRACE(testing::Message() << c.lineHeight << " x " << c.fontSize);
    RichTextView view;
    TextStyle style;
    style.fontSize = c.fontSize;
    style.lineHeight = c.lineHeight;
    view.setStyledText(text, style);
    view.document()->setTextWidth(300);
    const std::vector<double> lines = baselines(view.document());
    ASSERT_GE(lines.size(), 3u);
    // Qt keeps heights in 1/64 pixel.
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(lines[i] - lines[i - 1], c.lineHeight * c.fontSize, 0.02);

    // The glyphs stay inside the view: nothing of the first line above its top, nothing of
    // the last below its bottom.
    const QFontMetricsF metrics(view.document()->firstBlock().charFormat().font().resolve(view.font()));
    const QRectF ink = metrics.tightBoundingRect(text);
    EXPECT_GE(lines.front() + ink.top(), 0.0);
    EXPECT_LE(lines.back() + ink.bottom(), view.document()->size().height());
    // And no more room than that: the text is as tall as its lines give, give or take the ink.
    EXPECT_LE(view.document()->size().height(),
              double(lines.size()) * c.lineHeight * c.fontSize + ink.height() * 0.5 + 2);
  }
}

TEST(RichTextView, ALineIsAsTallAsItsLargestRunAsks) {
  // A container with a line height over children of two sizes: the larger sets the pitch.
  TextSpan root;
  root.style.lineHeight = 1.0;
  TextSpan small, large;
  small.text = QString(40, QChar(0x4E00));
  small.style.fontSize = 14;
  large.text = QString(40, QChar(0x4E8C));
  large.style.fontSize = 17;
  root.children = {small, large};
  const auto runs = runsFromSpan(root);
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_TRUE(runs[0].blockFormat.has_value());
  EXPECT_EQ(runs[0].blockFormat->lineHeightType(), QTextBlockFormat::FixedHeight);
  EXPECT_DOUBLE_EQ(runs[0].blockFormat->lineHeight(), 17.0);
  // Without a line height the font's own spacing holds.
  TextSpan plain;
  plain.text = u"x"_s;
  EXPECT_FALSE(runsFromSpan(plain)[0].blockFormat.has_value());
}

TEST(RichTextView, FittingContentGrowsWithWrapping) {
  RichTextView view;
  view.setFitsContent(true);
  view.setRuns({{u"一二三四五六七八九十一二三四五六七八九十"_s, {}, std::nullopt}});
  EXPECT_GT(view.naturalWidth(), 0);
  const int oneLine = view.heightForWidth(view.naturalWidth() + 10);
  EXPECT_GT(view.heightForWidth(view.naturalWidth() / 3), 2 * oneLine);
}

}  // namespace
}  // namespace brindle
