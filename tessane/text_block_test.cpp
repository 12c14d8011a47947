/*
 * Checks the JSON readers of text_block.cpp against good and bad maps. The block helper starts
 * from a valid base map with text, confidence and landscapeUp, then overlays the given fields, so
 * each case changes only what it tests. Cases without points add a full rectangle, so that the
 * orientation or kind check under test is the one reached rather than the missing-geometry error.
 */
#include "tessane/text_block.h"

#include <cmath>
#include <gtest/gtest.h>

#include "tessane/src/infrastructure/errors.h"

namespace tessane::api {
namespace {

using Json = nlohmann::ordered_json;

Json block(Json fields) {
  Json map = {{"text", "文字"}, {"confidence", 0.9}, {"textOrientation", "landscapeUp"}};
  // Given keys replace base keys; e.g. a given textOrientation overrides landscapeUp.
  for (auto& [key, value] : fields.items()) map[key] = value;
  return map;
}

TEST(TextBlock, ReadsPointsCharactersAndOrientation) {
  const TextBlock b = TextBlock::fromMap(block(
      {{"textOrientation", "portraitDown"},
       {"points", Json::array({{{"x", 1}, {"y", 2}}, 5, {{"x", 7.5}, {"y", -1}}})},
       {"characters", Json::array({{{"text", "文"}, {"confidence", 0.5},
                                    {"points", Json::array({{{"x", 1}, {"y", 1}}})}},
                                   "not a map",
                                   {{"points", Json::array()}}})}}));
  // The 5 in the points list is skipped, leaving (1,2) and (7.5,-1).
  ASSERT_EQ(b.points.size(), 2u) << "items that are not maps are skipped";
  EXPECT_EQ(b.textOrientation, TextOrientation::portraitDown);
  // The string item in characters is skipped; the map with an empty points list still counts, with
  // empty text.
  ASSERT_EQ(b.characters.size(), 2u);
  EXPECT_EQ(b.characters[0].text, "文");
  EXPECT_EQ(b.characters[1].text, "") << "a character without text";
  // Bounds come from the two points: left 1, top -1, right 7.5, bottom 2.
  EXPECT_EQ(b.boundingBox(), (Rect{1, -1, 7.5, 2}));
  EXPECT_EQ(toString(b.textOrientation), "TextOrientation.portraitDown");
}

TEST(TextBlock, FallsBackToTheRectangleWhenThereAreNoPoints) {
  const TextBlock b = TextBlock::fromMap(
      block({{"points", Json::array()}, {"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}));
  ASSERT_EQ(b.points.size(), 4u);
  EXPECT_EQ(b.points[0].x, 10);
  // x 10 plus width 30 gives right 40; y 20 plus height 40 gives bottom 60.
  EXPECT_EQ(b.points[1].x, 40);
  EXPECT_EQ(b.points[2].y, 60);
  EXPECT_EQ(b.points[3].x, 10);
  EXPECT_TRUE(b.characters.empty());
}

TEST(TextBlock, BadMapsAreRefused) {
  struct Case {
    const char* name;
    Json map;
    const char* argumentMessage;  // null: a type error
  };
  // Each case must throw the expected kind: ArgumentError with the exact message when
  // argumentMessage is set, TypeError otherwise.
  const std::vector<Case> cases = {
      {"no points, no rectangle", block({}),
       "TextBlock map is missing polygon points and fallback rectangle."},
      {"part of a rectangle", block({{"x", 1}, {"y", 2}, {"width", 3}}),
       "TextBlock map is missing polygon points and fallback rectangle."},
      {"wrong case", block({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"textOrientation", "PortraitUp"}}),
       "TextBlock map is missing valid textOrientation."},
      {"orientation not a text", block({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"textOrientation", 2}}),
       "TextBlock map is missing valid textOrientation."},
      {"confidence a text", block({{"confidence", "high"}}), nullptr},
      {"points not a list", block({{"points", "none"}}), nullptr},
      {"point without y", block({{"points", Json::array({{{"x", 1}}})}}), nullptr},
      {"text a number", block({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"text", 5}}), nullptr},
      {"character confidence a text",
       block({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1},
              {"characters", Json::array({{{"confidence", "x"}}})}}),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any other exception type escapes the loop and fails the test.
    try {
      TextBlock::fromMap(c.map);
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& e) {
      // An ArgumentError on a case that expects a TypeError stops here with the error's text.
      ASSERT_NE(c.argumentMessage, nullptr) << e.what();
      EXPECT_EQ(e.message(), c.argumentMessage);
    } catch (const TypeError& e) {
      EXPECT_EQ(c.argumentMessage, nullptr) << e.what();
    }
  }
  // block always sets textOrientation, so the key is erased afterwards to test the absent case.
  Json withoutOrientation = block({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
  withoutOrientation.erase("textOrientation");
  EXPECT_THROW(TextBlock::fromMap(withoutOrientation), ArgumentError);
}

TEST(TextBlock, BoundingBoxes) {
  // A points list of only non-maps counts as given, so the rectangle fields are ignored and the
  // box comes from no points at all.
  EXPECT_EQ(TextBlock::fromMap(block({{"points", Json::array({7})}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}))
                .boundingBox(),
            (Rect{0, 0, 0, 0}));
  // Built by default, not read from a map.
  TextBlock onlyNonMaps;
  EXPECT_EQ(onlyNonMaps.boundingBox(), Rect{}) << "no points: the zero rectangle";
  CharacterBox box{"x", {{NAN, 1}, {2, 3}, {-1, NAN}}};
  const Rect r = box.boundingBox();
  // Trace: the first point seeds left and right with NaN, and every later comparison against NaN
  // is false, so both stay; the NaN y of the last point never wins either, leaving top 1 and
  // bottom 3.
  EXPECT_TRUE(std::isnan(r.left)) << "the first point's NaN stays";
  EXPECT_TRUE(std::isnan(r.right));
  EXPECT_EQ(r.top, 1);
  EXPECT_EQ(r.bottom, 3);
}

TEST(ModelPreparationStatus, ReadsTheMap) {
  const auto ready = ModelPreparationStatus::fromMap(
      {{"isReady", true}, {"version", "pp-ocrv6-small"}, {"modelPath", "/m"}, {"error", nullptr}});
  EXPECT_TRUE(ready.isReady);
  EXPECT_EQ(ready.version, "pp-ocrv6-small");
  EXPECT_EQ(ready.error, std::nullopt);
  // The string "true" is not a boolean, so the status is not ready.
  EXPECT_FALSE(ModelPreparationStatus::fromMap({{"isReady", "true"}}).isReady);
  // An error of 3 is a number where a string is wanted, so a TypeError is raised even though
  // isReady is valid.
  EXPECT_THROW(ModelPreparationStatus::fromMap({{"isReady", false}, {"error", 3}}), TypeError);
}

}  // namespace
}  // namespace tessane::api
