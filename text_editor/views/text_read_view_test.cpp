#include "text_editor/views/text_read_view.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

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
  QElapsedTimer timer;
  timer.start();
  const auto pieces = textDocumentPieces(3, doc, matches, text);
  const qint64 ms = timer.elapsed();
  EXPECT_EQ(pieces.size(), 2 * matches.size());  // each match and the text after it
  EXPECT_LT(ms, 300) << ms << " ms";
}

}  // namespace
}  // namespace corvel
