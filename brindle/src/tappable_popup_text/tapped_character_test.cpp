#include "brindle/src/tappable_popup_text/tapped_character.h"

#include <gtest/gtest.h>

#include <map>

namespace brindle {
namespace {

using namespace Qt::StringLiterals;

TEST(TappedCharacter, CharacterBoundsKeepAPairWhole) {
  const QString text = u"a𫫇b\xD800"_s;  // a lone high surrogate at the end
  const std::tuple<int, int, int> cases[] = {
      // index, start, end
      {0, 0, 1}, {1, 1, 3}, {2, 1, 2}, {3, 3, 4}, {4, 4, 5}, {5, 5, 5}};
  for (const auto& [index, start, end] : cases) {
    EXPECT_EQ(characterStart(text, index), start) << index;
    if (index == start) {
      EXPECT_EQ(characterEnd(text, index), end) << index;
    }
  }
}

// "a𫫇b" laid out as a 10-wide a, a 20-wide pair and a 10-wide b on one line 20 high; the
// caret is the boundary nearest the point, as a layout gives it.
TEST(TappedCharacter, EveryPointOfABoxFindsItsCharacter) {
  const QString text = u"a𫫇b"_s;
  const std::map<int, QRectF> boxes{
      {0, {0, 0, 10, 20}}, {1, {10, 0, 20, 20}}, {2, {30, 0, 0, 20}}, {3, {30, 0, 10, 20}}};
  auto boxOf = [&](int i) -> std::optional<QRectF> {
    const auto it = boxes.find(i);
    return it == boxes.end() ? std::nullopt : std::optional<QRectF>(it->second);
  };
  auto caretAt = [](double x) { return x < 5 ? 0 : x < 20 ? 1 : x < 35 ? 3 : 4; };
  struct Case {
    double x, y;
    std::optional<int> found;
  };
  const Case cases[] = {
      {0, 10, 0},
      {4.9, 10, 0},
      {9.9, 10, 0},  // a: left edge, left half, right edge
      {10, 10, 1},
      {19, 10, 1},
      {21, 10, 1},
      {29.9, 10, 1},  // 𫫇: left half and right half
      {30, 10, 3},
      {39.9, 10, 3},  // b
      {40.5, 10, 3},
      {-0.5, 10, 0},
      {20, 20.5, 1},  // within the slack outside the boxes
      {41.5, 10, std::nullopt},
      {20, 22, std::nullopt},  // beyond it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tappedCharacter(text, caretAt(c.x), {c.x, c.y}, boxOf), c.found) << c.x << "," << c.y;
  }
  // A caret a layout puts inside the pair still finds the pair.
  EXPECT_EQ(tappedCharacter(text, 2, {25, 10}, boxOf), 1);
  EXPECT_EQ(tappedCharacter(u""_s, 0, {0, 0}, boxOf), std::nullopt);
}

}  // namespace
}  // namespace brindle
