/*
 * Exercises detection post-processing on small synthetic probability maps. Whole-pipeline runs
 * through postprocessDetection check box counts, scores, growth, clipping, scaling, the candidate
 * limit and early stopping. Direct calls pin down thresholding, box scoring, unclipping, polygon
 * measures and reading order. When OpenCV is available, the hull and the minimum-area rectangle
 * are compared with OpenCV's on random point sets.
 */
#include "tessane/src/detection/detection_post_processing.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "platform/logging/logging.h"
#include "tessane/src/ocr/image_geometry.h"

#ifdef TESSANE_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace tessane {
namespace {

using PP = DetectionPostProcessing;
using Polygon = PP::Polygon;

// Row-major float map. block fills columns x to x+w−1 of rows y to y+h−1 without bounds checks, so
// a block must lie inside the map.
struct Map {
  int width, height;
  std::vector<float> values;
  Map(int w, int h, float fill = 0.0f) : width(w), height(h), values(std::size_t(w) * h, fill) {}
  void block(int x, int y, int w, int h, float p) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) values[std::size_t(r) * width + c] = p;
  }
};

struct Found {
  TextBox box;
  double score;
};

// Runs the full pipeline with default parameters and collects every box. Image sizes of 0 mean the
// map's own size, giving a scale of 1, and the callback returns false so nothing stops early.
std::vector<Found> boxesOf(const Map& map, int imageWidth = 0, int imageHeight = 0) {
  std::vector<Found> found;
  PP::postprocessDetection(
      "test",
      [&](const TextBox& box, double score) {
        found.push_back({box, score});
        return false;
      },
      imageHeight ? imageHeight : map.height, imageWidth ? imageWidth : map.width, map.values,
      map.height, map.width);
  return found;
}

TEST(DetectionPostProcessingTest, EmptyAndSpeckledMapsGiveNoBoxes) {
  EXPECT_TRUE(boxesOf(Map(64, 48)).empty());
  Map speckles(64, 48);
  // Indices step by 97, more than a row of 64 apart, so every speck is a lone pixel with a single
  // boundary pixel, too few for a contour.
  for (int i = 0; i < 20; ++i) speckles.values[std::size_t(i) * 97 % speckles.values.size()] = 0.95f;
  EXPECT_TRUE(boxesOf(speckles).empty());
  // NaN never exceeds the threshold, so an all-NaN map has no text pixels.
  Map nan(16, 16, NAN);
  EXPECT_TRUE(boxesOf(nan).empty());
}

TEST(DetectionPostProcessingTest, ThresholdComparesTheStoredFloat) {
  std::vector<float> map = {0.2f, 0.19999f, 0.21f, NAN, 0.0f, 1.0f};
  // 0.2f is stored slightly above 0.2 and so exceeds the default double threshold of 0.2, while
  // 0.19999f does not; NaN is background.
  EXPECT_EQ(PP::buildBinaryMap(map, 3, 2), (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 1}));
  // A map shorter than its size counts the missing values as background.
  EXPECT_EQ(PP::buildBinaryMap(std::vector<float>{0.9f}, 2, 1), (std::vector<std::uint8_t>{1, 0}));
}

TEST(DetectionPostProcessingTest, SolidBlockGrowsByAreaOverPerimeter) {
  Map map(80, 50);
  map.block(20, 15, 20, 10, 0.9f);  // pixels 20..39 × 15..24
  std::vector<Found> found = boxesOf(map);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].score, 0.9, 1e-6);
  // Hull 19 × 9: area 171, perimeter 56, so every side moves out by 171 · 1.4 / 56 = 4.275.
  const double d = 171 * 1.4 / 56;
  Rect r = found[0].box.boundingRect();
  EXPECT_NEAR(r.left, 20 - d, 0.05);
  EXPECT_NEAR(r.right, 39 + d, 0.05);
  EXPECT_NEAR(r.top, 15 - d, 0.05);
  EXPECT_NEAR(r.bottom, 24 + d, 0.05);
  // Clockwise from the top-left.
  const auto& p = found[0].box.points;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_LT(p[0].x, p[1].x);
  EXPECT_LT(p[1].y, p[2].y);
  EXPECT_GT(p[2].x, p[3].x);

  // Near the border the grown box is clipped to the map.
  Map corner(40, 30);
  // The grown box would reach to about −4.3 on both axes; clipping to the map puts its left and
  // top exactly at 0.
  corner.block(0, 0, 20, 10, 0.9f);
  std::vector<Found> clipped = boxesOf(corner);
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].box.boundingRect().left, 0.0);
  EXPECT_EQ(clipped[0].box.boundingRect().top, 0.0);
}

TEST(DetectionPostProcessingTest, FiltersThinRegionsAndLowScores) {
  struct Case {
    const char* name;
    int blockHeight;
    float p;
    bool scored;
    bool accepted;
  } cases[] = {
      {"2 px high is dropped before scoring", 3, 0.9f, false, false},
      {"4 px high is scored", 4, 0.9f, true, true},
      {"score 0.4 is accepted", 10, 0.4f, true, true},
      {"score 0.39 is dropped", 10, 0.39f, true, false},
  };
  for (const auto& c : cases) {
    Map map(60, 40);
    // A block h pixels high spans h − 1 in pixel coordinates. Height 3 gives a short side of 2,
    // under the limit of 3, so it never reaches scoring; height 4 gives 3 and passes.
    map.block(10, 10, 30, c.blockHeight, c.p);
    int scored = 0;
    int accepted = 0;
    // Calling boxesFromMap directly exposes onScored, which postprocessDetection leaves empty; a
    // scale of 1 keeps map coordinates.
    PP::boxesFromMap(map.values, map.height, map.width, 1, 1, 3000, {},
                     [&](double) { ++scored; },
                     [&](const TextBox&, double) {
                       ++accepted;
                       return false;
                     });
    // Scores 0.4 and 0.39 bracket the default box threshold: 0.4 is accepted and 0.39 is not.
    EXPECT_EQ(scored > 0, c.scored) << c.name;
    EXPECT_EQ(accepted > 0, c.accepted) << c.name;
  }
}

TEST(DetectionPostProcessingTest, BoxesAreScaledToTheImage) {
  Map map(640, 480);
  map.block(100, 200, 120, 20, 0.8f);
  std::vector<Found> same = boxesOf(map);
  // Describing the same map as belonging to a 1280 by 960 image doubles both scale factors, so
  // every corner doubles exactly.
  std::vector<Found> doubled = boxesOf(map, 1280, 960);
  ASSERT_EQ(same.size(), 1u);
  ASSERT_EQ(doubled.size(), 1u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(doubled[0].box.points[i].x, same[0].box.points[i].x * 2);
    EXPECT_DOUBLE_EQ(doubled[0].box.points[i].y, same[0].box.points[i].y * 2);
  }
}

TEST(DetectionPostProcessingTest, KeepsTheLargestRegionsAndStopsOnRequest) {
  // 3100 separate 4 × 4 blocks; the largest (one 8 × 8 block) comes first.
  Map map(6 * 60, 6 * 53);
  int blocks = 0;
  // Blocks sit every 6 pixels in a 60 by 53 grid, and the 2-pixel gaps keep each block a separate
  // region; 3100 of the 3180 slots are filled.
  for (int by = 0; by < 53 && blocks < 3100; ++by)
    for (int bx = 0; bx < 60 && blocks < 3100; ++bx, ++blocks) map.block(bx * 6, by * 6, 4, 4, 0.9f);
  // At 5 by 5, the first block's hull area is 16 against 9 for the others, so it ranks first.
  map.block(0, 0, 5, 5, 0.9f);  // the first block made larger
  // Fine logging is enabled only for this test and restored with nullopt afterwards; the listener
  // captures the two timing lines.
  corvel::logging::setLoggerLevel("TextDetector", corvel::logging::Level::Fine);
  std::vector<std::string> lines;
  auto id = corvel::logging::addListener([&](const corvel::logging::LogRecord& r) {
    if (r.loggerName == "TextDetector") lines.push_back(r.message);
  });
  int calls = 0;
  // The callback returns true on its second call, which must end the loop.
  PP::postprocessDetection(
      "", [&](const TextBox&, double) { return ++calls == 2; }, map.height, map.width, map.values,
      map.height, map.width);
  corvel::logging::removeListener(id);
  corvel::logging::setLoggerLevel("TextDetector", std::nullopt);
  EXPECT_EQ(calls, 2) << "a true from the callback stops after that box";
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("Step: postprocess_binary_contour ", 0), 0u) << lines[0];
  // 3100 regions reported as 3000 shows the default candidate limit cutting the list; the count
  // covers regions considered, not boxes emitted.
  EXPECT_NE(lines[1].find("contours=3000"), std::string::npos) << lines[1];
}

TEST(DetectionPostProcessingTest, BoxScoreAveragesPixelCentresInside) {
  Map map(5, 5);
  // Each value x + 10·y identifies its pixel, so a mean shows which pixels were counted.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) map.values[y * 5 + x] = float(x + 10 * y);
  struct Case {
    const char* name;
    Polygon polygon;
    double score;
  } cases[] = {
      // Rows 1 and 2 cut at x = 1 and 3: columns 1 .. 3; (11 + 12 + 13 + 21 + 22 + 23) / 6.
      {"square", {{1, 1}, {3, 1}, {3, 3}, {1, 3}}, 17.0},
      {"reaching outside", {{-3, -3}, {9, -3}, {9, 0.9}, {-3, 0.9}}, 2.0},  // row 0, columns 0 .. 4
      {"no points", {}, 0.0},
      {"NaN corner", {{1, 1}, {NAN, 1}, {3, 3}, {1, 3}}, 0.0},
      {"outside the map", {{7, 7}, {9, 7}, {9, 9}}, 0.0},
  };
  // The NaN corner is refused outright. The triangle beyond the map clamps to row and column 4,
  // where no edge crosses y = 4.5, so no pixel is counted.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(PP::calculateBoxScore(map.values, 5, 5, c.polygon), c.score) << c.name;
}

TEST(DetectionPostProcessingTest, UnclipGrowthAndDegenerateInput) {
  Polygon square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  Polygon grown = PP::unclipBox(square);
  // D = 100 · 1.4 / 40 = 3.5 on every side, corners rounded.
  Rect r = TextBox{grown}.boundingRect();
  EXPECT_NEAR(r.left, -3.5, 0.01);
  EXPECT_NEAR(r.bottom, 13.5, 0.01);
  EXPECT_GT(grown.size(), 8u) << "round joins";
  // Round joins make the grown square 17 by 17 minus the four cut corners, whose total deficit is
  // (4 − π) · 3.5²; the tolerance of 1 absorbs the arc approximation and the integer rounding.
  EXPECT_NEAR(PP::polygonArea(grown), 17 * 17 - (4 - M_PI) * 3.5 * 3.5, 1.0);
  // Each case hits a different refusal in unclipBox: fewer than three points, zero area, a NaN or
  // infinite corner, and coordinates above 1e15 once scaled by 100.
  const Polygon degenerate[] = {
      {{0, 0}, {1, 1}},                   // two points
      {{0, 0}, {5, 5}, {10, 10}},         // no area
      {{0, 0}, {NAN, 0}, {10, 10}},       // NaN
      {{0, 0}, {INFINITY, 0}, {10, 10}},  // infinity
      {{0, 0}, {1e300, 0}, {0, 1e300}},   // beyond integer coordinates
  };
  for (const auto& polygon : degenerate) EXPECT_TRUE(PP::unclipBox(polygon).empty());
}

TEST(DetectionPostProcessingTest, PolygonMeasures) {
  Polygon rect{{0, 0}, {4, 0}, {4, 3}, {0, 3}};
  EXPECT_DOUBLE_EQ(PP::polygonSignedArea(rect), 12.0);
  // Reversing the order flips the sign of the shoelace sum but leaves the absolute area unchanged.
  Polygon reversed(rect.rbegin(), rect.rend());
  EXPECT_DOUBLE_EQ(PP::polygonSignedArea(reversed), -12.0);
  EXPECT_DOUBLE_EQ(PP::polygonArea(reversed), 12.0);
  EXPECT_DOUBLE_EQ(PP::polygonPerimeter(rect), 14.0);
  EXPECT_DOUBLE_EQ(PP::getMinSide(rect), 3.0);
  EXPECT_DOUBLE_EQ(PP::getMinSide({{1, 1}}), 0.0);
  EXPECT_DOUBLE_EQ(PP::aabbShortSide({{0, 0}, {7, 2}, {3, 5}}), 5.0);
  EXPECT_DOUBLE_EQ(PP::aabbShortSide({}), 0.0);
  EXPECT_TRUE(PP::axisAlignedBoundingBox({}).empty());
  // Collinear points have no hull of three corners and so no rectangle.
  EXPECT_TRUE(PP::minimumAreaRectangle({{0, 0}, {1, 1}, {2, 2}, {3, 3}}).empty());
  EXPECT_EQ(PP::convexHull({{0, 0}, {1, 0}, {2, 0}, {1, 1}}).size(), 3u) << "collinear dropped";
  Polygon withNaN = PP::convexHull({{0, 0}, {4, 0}, {NAN, 2}, {4, 4}, {0, 4}});
  EXPECT_GE(withNaN.size(), 4u);
}

TEST(DetectionPostProcessingTest, ReadingOrder) {
  auto boxAt = [](double top, double left) {
    return TextBox{{{left, top}, {left + 20, top}, {left + 20, top + 5}, {left, top + 5}}};
  };
  // Tops 0 and 8 share a row and swap places by their left edges, 50 and 10; the box at top 30
  // stands alone.
  std::vector<TextBox> boxes = {boxAt(0, 50), boxAt(8, 10), boxAt(12, 0), boxAt(30, 5)};
  std::vector<TextBox> sorted = PP::sortBoxes(boxes);
  std::vector<std::pair<double, double>> order;
  for (const auto& b : sorted) order.push_back({b.boundingRect().top, b.boundingRect().left});
  // The box at top 12 opens a new row: 12 lies more than 10 below the row's first box (0).
  EXPECT_EQ(order, (std::vector<std::pair<double, double>>{{8, 10}, {0, 50}, {12, 0}, {30, 5}}));
  EXPECT_TRUE(PP::sortBoxes({}).empty());
  // Boxes with NaN corners neither crash the sort nor get lost.
  std::vector<TextBox> odd = {TextBox{{{NAN, NAN}}}, boxAt(3, 3), TextBox{}};
  EXPECT_EQ(PP::sortBoxes(odd).size(), 3u);
}

#ifdef TESSANE_HAVE_OPENCV
TEST(DetectionPostProcessingTest, HullAndRectangleAgreeWithOpenCv) {
  // A fixed seed makes the 300 trials repeatable, and scaling y by 0.3 makes the point sets wider
  // than tall.
  std::mt19937 random(20261215);
  for (int trial = 0; trial < 300; ++trial) {
    std::uniform_real_distribution<double> coordinate(-50, 250);
    std::uniform_int_distribution<int> count(3, 60);
    const bool integral = trial % 2 == 0;  // contours are integer pixels
    Polygon points;
    std::vector<cv::Point2f> cvPoints;
    for (int i = 0, n = count(random); i < n; ++i) {
      double x = coordinate(random), y = coordinate(random) * 0.3;
      if (integral) {
        x = std::round(x);
        y = std::round(y);
      }
      points.push_back({x, y});
      cvPoints.push_back(cv::Point2f(float(x), float(y)));
    }
    Polygon hull = PP::convexHull(points);
    std::vector<cv::Point2f> cvHull;
    cv::convexHull(cvPoints, cvHull);
    // OpenCV receives float copies of the points, so the two areas only need to agree within 0.01.
    EXPECT_NEAR(PP::polygonArea(hull), std::abs(cv::contourArea(cvHull)), 1e-2) << trial;
    // Every point lies inside or on our hull.
    for (const Point& p : points) {
      for (std::size_t i = 0; i < hull.size(); ++i) {
        const Point& a = hull[i];
        const Point& b = hull[(i + 1) % hull.size()];
        // No point may fall more than 1e-6 to the right of any hull edge; this holds because
        // convexHull keeps only corners that turn with positive cross products.
        ASSERT_GE((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x), -1e-6) << trial;
      }
    }
    Polygon rect = PP::minimumAreaRectangle(points);
    // A hull of fewer than three corners gives no rectangle, so such trials end after the hull
    // checks.
    if (hull.size() < 3) continue;
    cv::RotatedRect cvRect = cv::minAreaRect(cvPoints);
    double cvArea = double(cvRect.size.width) * cvRect.size.height;
    double ours = PP::polygonArea(rect);
    // Areas must match within 0.1 % or 0.05, whichever is larger. With distance measuring on,
    // pointPolygonTest returns a signed distance that is positive inside, so −0.01 lets points lie
    // just outside the rectangle's edges.
    EXPECT_NEAR(ours, cvArea, std::max(1e-3 * cvArea, 0.05)) << trial;
    // Our rectangle contains every point.
    for (const Point& p : points)
      EXPECT_GE(cv::pointPolygonTest(
                    std::vector<cv::Point2f>{{float(rect[0].x), float(rect[0].y)},
                                             {float(rect[1].x), float(rect[1].y)},
                                             {float(rect[2].x), float(rect[2].y)},
                                             {float(rect[3].x), float(rect[3].y)}},
                    cv::Point2f(float(p.x), float(p.y)), true),
                -1e-2)
          << trial;
  }
}
#endif

}  // namespace
}  // namespace tessane
