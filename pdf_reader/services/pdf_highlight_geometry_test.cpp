#include "pdf_reader/services/pdf_highlight_geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvel {
namespace {

using pdf::PdfRect;

// Characters of height 10 on one baseline, each 8 wide, the nth starting at the given x.
pdf::PdfPageText line(const QString& text, const std::vector<double>& lefts,
                      pdf::PdfTextDirection direction = pdf::PdfTextDirection::leftToRight) {
  pdf::PdfPageText t;
  t.pageNumber = 1;
  t.fullText = text;
  for (double x : lefts) t.charRects.push_back({x, 110, x + 8, 100});
  t.fragments = {{0, int(text.size()), direction}};
  return t;
}

std::vector<PdfRect> all(const pdf::PdfPageText& t) {
  return _textRects(t, [](int) { return true; });
}

TEST(PdfHighlightGeometry, CharactersMergeIntoRunsOnALine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    pdf::PdfPageText text;
    std::vector<PdfRect> expected;
  } cases[] = {
      // 1.5 heights (15) from the end of the first to the next: merged; 2 heights (20): apart.
      {"near", line("ab", {0, 23}), {{0, 110, 31, 100}}},
      {"two heights apart", line("ab", {0, 28}), {{0, 110, 8, 100}, {28, 110, 36, 100}}},
      {"whitespace only", line("  ", {0, 8}), {}},
      {"a space between keeps the run", line("a b", {0, 8, 16}), {{0, 110, 24, 100}}},
  };
  for (const Case& c : cases) EXPECT_EQ(all(c.text), c.expected) << c.name;

  // Boxes that are empty, inverted or not finite never reach the result.
  pdf::PdfPageText broken = line("abcd", {0, 8, 16, 24});
  broken.charRects[1] = {nan, 110, 16, 100};
  broken.charRects[2] = {24, 100, 16, 110};  // inverted
  broken.charRects[3].right = std::numeric_limits<double>::infinity();
  EXPECT_EQ(all(broken), (std::vector<PdfRect>{{0, 110, 8, 100}}));
}

TEST(PdfHighlightGeometry, AFailingCharacterEndsTheRunAndFragmentsNeverJoin) {
  pdf::PdfPageText t = line("abcd", {0, 8, 16, 24});
  EXPECT_EQ(_textRects(t, [](int i) { return i != 1; }),
            (std::vector<PdfRect>{{0, 110, 8, 100}, {16, 110, 32, 100}}));
  t.fragments = {{0, 2, pdf::PdfTextDirection::leftToRight}, {2, 2, pdf::PdfTextDirection::leftToRight}};
  EXPECT_EQ(all(t), (std::vector<PdfRect>{{0, 110, 16, 100}, {16, 110, 32, 100}}));

  // A vertical column: characters one under the other.
  pdf::PdfPageText column;
  column.fullText = "ab";
  column.charRects = {{100, 200, 110, 190}, {100, 188, 110, 178}};
  column.fragments = {{0, 2, pdf::PdfTextDirection::vertical}};
  EXPECT_EQ(all(column), (std::vector<PdfRect>{{100, 200, 110, 178}}));
}

TEST(PdfHighlightGeometry, SelectionRangesAndCoveredCharacters) {
  const pdf::PdfPageText t = line("abc", {0, 8, 16});
  EXPECT_EQ(_selectionRects({t, 1, 3}), (std::vector<PdfRect>{{8, 110, 24, 100}}));
  EXPECT_TRUE(_selectionRects({t, 2, 2}).empty());
  for (auto [start, end] : {std::pair{-1, 2}, {2, 1}, {0, 4}}) EXPECT_THROW(_selectionRects({t, start, end}), std::out_of_range);

  const PdfRect box{0, 105, 4, 100};  // borders on the centre (4, 105) of the first character
  EXPECT_TRUE(_coversCharacter(box, t.charRects[0]));
  EXPECT_FALSE(_coversCharacter(box, t.charRects[1]));
  EXPECT_FALSE(_coversCharacter(box, PdfRect{0, 100, 8, 110})) << "an inverted box covers nothing";
}

}  // namespace
}  // namespace corvel
