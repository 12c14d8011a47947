#include "platform/pdf/pdf_page_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvel::pdf {
namespace {

// A row of characters: x advances by w, one line at baseline y.
std::vector<PdfRawChar> row(const QString& s, double x, double y, double w = 10, double h = 12) {
  std::vector<PdfRawChar> out;
  for (QChar c : s) {
    out.push_back({char32_t(c.unicode()), false, {x, y + h, x + w, y}});
    x += w;
  }
  return out;
}
std::vector<PdfRawChar> column(const QString& s, double x, double top, double size = 12) {
  std::vector<PdfRawChar> out;
  for (QChar c : s) {
    out.push_back({char32_t(c.unicode()), false, {x, top, x + size, top - size}});
    top -= size * 1.1;
  }
  return out;
}
PdfRawChar lineBreak(char32_t c) { return {c, true, {}}; }

std::vector<PdfRawChar> join(std::initializer_list<std::vector<PdfRawChar>> parts) {
  std::vector<PdfRawChar> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* name;
  std::vector<PdfRawChar> chars;
  QString text;
  QList<PdfTextFragment> fragments;
};

TEST(PdfPageText, FragmentsAndReadingOrder) {
  const auto br = std::vector<PdfRawChar>{lineBreak('\r'), lineBreak('\n')};
  using D = PdfTextDirection;
  const Case cases[] = {
      {"empty", {}, "", {}},
      {"one line", row("abc", 0, 100), "abc", {{0, 3, D::leftToRight}}},
      {"two lines", join({row("ab", 0, 100), br, row("cd", 0, 80)}), "ab\r\ncd",
       {{0, 2, D::leftToRight}, {4, 2, D::leftToRight}}},
      {"a jump to another line without a break",
       join({row("ab", 0, 100), row("cd", 0, 50)}), "abcd",
       {{0, 2, D::leftToRight}, {2, 2, D::leftToRight}}},
      {"right to left", join({row("b", 20, 100), row("a", 10, 100)}), "ba",
       {{0, 2, D::rightToLeft}}},
      {"columns already right to left",
       join({column("ab", 100, 500), br, column("cd", 80, 500)}), "ab\r\ncd",
       {{0, 2, D::vertical}, {4, 2, D::vertical}}},
      {"columns reported left to right are put right to left",
       join({column("cd", 80, 500), br, column("ef", 60, 500), br, column("ab", 100, 500)}),
       "ab\r\ncd\r\nef", {{0, 2, D::vertical}, {4, 2, D::vertical}, {8, 2, D::vertical}}},
      {"a one-character column next to a column",
       join({column("x", 80, 500), br, column("ab", 100, 500)}), "ab\r\nx",
       {{0, 2, D::vertical}, {4, 1, D::vertical}}},
      {"horizontal text after columns stays after them",
       join({column("cd", 80, 500), br, column("ab", 100, 500), br, row("zz", 0, 100)}),
       "ab\r\ncd\r\nzz", {{0, 2, D::vertical}, {4, 2, D::vertical}, {8, 2, D::leftToRight}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfPageText t = buildPageText(7, c.chars);
    EXPECT_EQ(t.pageNumber, 7);
    EXPECT_EQ(t.fullText, c.text);
    EXPECT_EQ(t.charRects.size(), t.fullText.size());
    EXPECT_EQ(t.fragments, c.fragments);
  }
}

// A glyph drawn on its own in a column cell; punctuation of vertical text sits in the upper
// right quarter of its cell.
PdfRawChar cell(char16_t c, double x, double top, double size = 12) {
  const bool mark = c == u'，' || c == u'。' || c == u'、';
  if (mark) return {c, false, {x + size / 2, top, x + size, top - size / 2}};
  return {c, false, {x, top, x + size, top - size}};
}
std::vector<PdfRawChar> cells(const QString& s, double x, double top, double size = 12) {
  std::vector<PdfRawChar> out;
  for (QChar c : s) {
    out.push_back(cell(c.unicode(), x, top, size));
    top -= size * 1.1;
  }
  return out;
}

TEST(PdfPageText, VerticalTextOfBothKindsReadsByColumns) {
  const auto br = std::vector<PdfRawChar>{lineBreak('\r'), lineBreak('\n')};
  using D = PdfTextDirection;
  // The second column's glyphs reported before the first's, as a producer drawing from the left
  // writes them.
  auto second = cells(QStringLiteral("阳光。"), 80, 500);
  auto first = cells(QStringLiteral("茶树，喜欢"), 100, 500);
  const Case cases[] = {
      {"columns glyph by glyph with punctuation", join({first, br, second}), "茶树，喜欢\r\n阳光。",
       {{0, 5, D::vertical}, {7, 3, D::vertical}}},
      {"the same drawn from the left", join({second, br, first}), "茶树，喜欢\r\n阳光。",
       {{0, 5, D::vertical}, {7, 3, D::vertical}}},
      // A column cut at its punctuation and reported out of order still reads top to bottom.
      {"a column in pieces",
       join({cells(QStringLiteral("喜欢"), 100, 500 - 3 * 13.2), br, {cell(u'，', 100, 500 - 2 * 13.2)}, br,
             cells(QStringLiteral("茶树"), 100, 500)}),
       "茶树\r\n，\r\n喜欢", {{0, 2, D::vertical}, {4, 1, D::vertical}, {7, 2, D::vertical}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PdfPageText t = buildPageText(1, c.chars);
    EXPECT_EQ(t.fullText.toStdString(), c.text.toStdString());
    EXPECT_EQ(t.fragments, c.fragments);
  }
}

// Lines as PDFium reports them on a turned page: in page space each shown line is a column.
TEST(PdfPageText, TurnedPagesReadAsShown) {
  using D = PdfTextDirection;
  // Shown upright after a quarter turn clockwise: drawn upwards, next lines to the right.
  std::vector<PdfRawChar> turned;
  const QString lines[] = {QStringLiteral("ab"), QStringLiteral("cd")};
  for (int l = 1; l >= 0; --l) {  // reported from the last line
    double y = 100;
    for (QChar c : lines[l]) {
      const double x = 100 + l * 20;
      turned.push_back({char32_t(c.unicode()), false, {x, y + 10, x + 12, y}});
      y += 10;
    }
    turned.push_back(lineBreak('\n'));
  }
  const PdfPageText t = buildPageText(1, turned, 1);
  EXPECT_EQ(t.fullText.toStdString(), "ab\ncd\n");
  EXPECT_EQ(t.fragments, (QList<PdfTextFragment>{{0, 2, D::leftToRight}, {3, 2, D::leftToRight}}));
  // Rectangles stay in page space.
  EXPECT_EQ(t.charRects[0].left, 100);
}

TEST(PdfPageText, RectanglesFollowTheirCharacters) {
  const auto chars = join({column("cd", 80, 500), {lineBreak('\n')}, column("ab", 100, 500)});
  const PdfPageText t = buildPageText(1, chars);
  ASSERT_EQ(t.fullText, "ab\ncd");
  EXPECT_EQ(t.charRects[0].left, 100);
  EXPECT_EQ(t.charRects[1].left, 100);
  EXPECT_TRUE(t.charRects[2].isEmpty()) << "generated break";
  EXPECT_EQ(t.charRects[3].left, 80);
}

TEST(PdfPageText, SurrogatesAndBadCodes) {
  std::vector<PdfRawChar> chars = row("a", 0, 100);
  chars.push_back({0x20BB7, false, {10, 112, 20, 100}});  // as a code point
  chars.push_back({0xD842, false, {20, 112, 30, 100}});   // as two units
  chars.push_back({0xDFB7, false, {20, 112, 30, 100}});
  chars.push_back({0xDC00, false, {30, 112, 40, 100}});   // a lone low surrogate
  const PdfPageText t = buildPageText(1, chars);
  const QString pair = QString::fromUcs4(U"\U00020BB7", 1);
  EXPECT_EQ(t.fullText, "a" + pair + pair + QChar(QChar::ReplacementCharacter));
  ASSERT_EQ(t.charRects.size(), 6);
  EXPECT_EQ(t.charRects[1], t.charRects[2]);
  EXPECT_EQ(t.charRects[3], t.charRects[4]);
  EXPECT_EQ(t.charRects[3].left, 20);
  EXPECT_EQ(t.fragments, (QList<PdfTextFragment>{{0, 6, PdfTextDirection::leftToRight}}));
}

// Characters of height 10 on one baseline, each 8 wide, the nth starting at the given x.
PdfPageText lineOf(const QString& text, const std::vector<double>& lefts,
                   PdfTextDirection direction = PdfTextDirection::leftToRight) {
  PdfPageText t;
  t.pageNumber = 1;
  t.fullText = text;
  for (double x : lefts) t.charRects.push_back({x, 110, x + 8, 100});
  t.fragments = {{0, int(text.size()), direction}};
  return t;
}

std::vector<PdfRect> all(const PdfPageText& t) {
  return textRunRects(t, [](int) { return true; });
}

TEST(PdfTextRuns, CharactersMergeIntoRunsOnALine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    PdfPageText text;
    std::vector<PdfRect> expected;
  } cases[] = {
      // 1.5 heights (15) from the end of the first to the next: merged; 2 heights (20): apart.
      {"near", lineOf("ab", {0, 23}), {{0, 110, 31, 100}}},
      {"two heights apart", lineOf("ab", {0, 28}), {{0, 110, 8, 100}, {28, 110, 36, 100}}},
      {"whitespace only", lineOf("  ", {0, 8}), {}},
      {"a space between keeps the run", lineOf("a b", {0, 8, 16}), {{0, 110, 24, 100}}},
  };
  for (const Case& c : cases) EXPECT_EQ(all(c.text), c.expected) << c.name;

  // Boxes that are empty, inverted or not finite never reach the result.
  PdfPageText broken = lineOf("abcd", {0, 8, 16, 24});
  broken.charRects[1] = {nan, 110, 16, 100};
  broken.charRects[2] = {24, 100, 16, 110};  // inverted
  broken.charRects[3].right = std::numeric_limits<double>::infinity();
  EXPECT_EQ(all(broken), (std::vector<PdfRect>{{0, 110, 8, 100}}));
}

TEST(PdfTextRuns, AFailingCharacterEndsTheRunAndFragmentsNeverJoin) {
  PdfPageText t = lineOf("abcd", {0, 8, 16, 24});
  EXPECT_EQ(textRunRects(t, [](int i) { return i != 1; }),
            (std::vector<PdfRect>{{0, 110, 8, 100}, {16, 110, 32, 100}}));
  t.fragments = {{0, 2, PdfTextDirection::leftToRight}, {2, 2, PdfTextDirection::leftToRight}};
  EXPECT_EQ(all(t), (std::vector<PdfRect>{{0, 110, 16, 100}, {16, 110, 32, 100}}));

  // A vertical column: characters one under the other.
  PdfPageText column;
  column.fullText = "ab";
  column.charRects = {{100, 200, 110, 190}, {100, 188, 110, 178}};
  column.fragments = {{0, 2, PdfTextDirection::vertical}};
  EXPECT_EQ(all(column), (std::vector<PdfRect>{{100, 200, 110, 178}}));
}

}  // namespace
}  // namespace corvel::pdf
