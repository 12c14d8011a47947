#include "pdf_reader/services/pdf_highlight_geometry.h"

#include <gtest/gtest.h>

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
