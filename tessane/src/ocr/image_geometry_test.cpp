#include "tessane/src/ocr/image_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tessane/models/text_box.h"

namespace tessane {
namespace {

using Points = std::vector<Point>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct OrderCase {
  const char* name;
  Points input;
  Points expected;
};

TEST(ImageGeometryTest, OrdersCornersClockwiseFromTopLeft) {
  const OrderCase cases[] = {
      {"axis aligned", {{10, 0}, {0, 0}, {0, 10}, {10, 10}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
      {"tilted", {{2, 9}, {11, 1}, {12, 11}, {1, 0}}, {{1, 0}, {11, 1}, {12, 11}, {2, 9}}},
      // The sum rule alone picks adjacent corners of a square turned by 45 degrees and would
      // cross the quadrilateral over; the corners are then taken clockwise around the centre.
      {"45 degrees", {{5, 0}, {10, 5}, {5, 10}, {0, 5}}, {{5, 0}, {10, 5}, {5, 10}, {0, 5}}},
      {"45 degrees other start", {{0, 5}, {5, 10}, {10, 5}, {5, 0}},
       {{0, 5}, {5, 0}, {10, 5}, {5, 10}}},
      {"identical points", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
      {"three points", {{3, 0}, {0, 0}, {0, 3}}, {{3, 0}, {0, 0}, {0, 3}}},
      {"five points", {{3, 0}, {0, 0}, {0, 3}, {3, 3}, {1, 1}}, {{3, 0}, {0, 0}, {0, 3}, {3, 3}, {1, 1}}},
      {"first sum NaN", {{kNaN, 0}, {0, 0}, {0, 10}, {10, 10}}, {{kNaN, 0}, {0, 0}, {0, 10}, {10, 10}}},
  };
  for (const auto& c : cases) {
    Points got = ImageGeometry::orderPointsClockwise(c.input);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.expected[i].x)) {
        EXPECT_TRUE(std::isnan(got[i].x)) << c.name;
        continue;
      }
      EXPECT_EQ(got[i], c.expected[i]) << c.name << " corner " << i << " " << got[i].toString();
    }
  }
}

TEST(ImageGeometryTest, ClipsToImageBounds) {
  const double inf = std::numeric_limits<double>::infinity();
  Points clipped = ImageGeometry::clipBoxToImageBounds(
      {{-3, 7.5}, {kNaN, -0.0}, {inf, -inf}, {2.5, 3}}, 5, 5);
  Points expected{{0, 4}, {4, 0}, {4, 0}, {2.5, 3}};
  ASSERT_EQ(clipped.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(clipped[i], expected[i]) << i;
  EXPECT_FALSE(std::signbit(clipped[1].y));  // -0.0 becomes 0.0
  // An image side of 0 clamps to 0 instead of an empty range.
  EXPECT_EQ(ImageGeometry::clipBoxToImageBounds({{3, 3}}, 0, 0)[0], (Point{0, 0}));
}

TEST(ImageGeometryTest, PortraitAndLandscapeRules) {
  struct Case {
    double w, h;
    bool rotate;
    std::optional<bool> landscape;
  } cases[] = {
      {10, 15, true, false}, {10, 14.9, false, std::nullopt}, {15, 10, false, true},
      {0, 10, false, std::nullopt}, {10, 10, false, std::nullopt},
  };
  for (const auto& c : cases) {
    Points box{{0, 0}, {c.w, 0}, {c.w, c.h}, {0, c.h}};
    EXPECT_EQ(ImageGeometry::shouldRotateRecognitionBox(box), c.rotate) << c.w << "x" << c.h;
    EXPECT_EQ(ImageGeometry::inferRecognitionBoxLandscapePreference(box), c.landscape)
        << c.w << "x" << c.h;
  }
  EXPECT_FALSE(ImageGeometry::shouldRotateRecognitionRegion(kNaN, 10));
  Points three{{0, 0}, {10, 0}, {10, 20}};
  EXPECT_EQ(ImageGeometry::quadWidth(three), 0.0);
  EXPECT_FALSE(ImageGeometry::shouldRotateRecognitionBox(three));
  EXPECT_EQ(ImageGeometry::inferRecognitionBoxLandscapePreference(three), std::nullopt);
  // Width and height take the longer of the two opposite edges.
  Points trapezoid{{0, 0}, {10, 0}, {12, 5}, {-2, 5}};
  EXPECT_DOUBLE_EQ(ImageGeometry::quadWidth(trapezoid), 14.0);
  EXPECT_DOUBLE_EQ(ImageGeometry::quadHeight(trapezoid), std::hypot(2.0, 5.0));
  EXPECT_TRUE(std::isnan(ImageGeometry::quadWidth({{0, 0}, {kNaN, 0}, {10, 10}, {0, 10}})));
}

TEST(ImageGeometryTest, PointsAndBoxes) {
  EXPECT_EQ((Point{1, 2} + Point{3, 4}), (Point{4, 6}));
  EXPECT_EQ((Point{1, 2} - Point{3, 5}), (Point{-2, -3}));
  EXPECT_EQ((Point{1, 2} * 2.5), (Point{2.5, 5}));
  Point nan{kNaN, 1};
  Point copy = nan;
  EXPECT_FALSE(nan == copy);
  EXPECT_EQ((Point{1, 2.5}).toString(), "Point(1.0, 2.5)");
  EXPECT_EQ((Point{0.1, -3}).toString(), "Point(0.1, -3.0)");

  EXPECT_EQ(TextBox{}.boundingRect(), (Rect{0, 0, 0, 0}));
  TextBox box{{{3, 4}, {-1, 9}, {kNaN, 20}, {7, 2}}};
  EXPECT_EQ(box.boundingRect(), (Rect{-1, 2, 7, 20}));  // NaN x is skipped, its y counts
}

}  // namespace
}  // namespace tessane
