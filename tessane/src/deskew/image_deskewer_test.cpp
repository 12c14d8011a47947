/*
 * Checks four things: the long-axis estimate and angle normalisation, the status decisions of the
 * deskew analysis, where the rotation puts the canvas and its pixels, and how recognised boxes map
 * back through the transform. turnedBox builds each box from a size and an angle. Every table case
 * carries its name into failure messages.
 */
#include "tessane/src/deskew/image_deskewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tessane/src/deskew/text_axis_geometry.h"

namespace tessane {
namespace {

// A w × h box whose long side runs at `angle` degrees, centred on (cx, cy).
TextBox turnedBox(double w, double h, double angle, double cx = 100, double cy = 100) {
  const double a = angle * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  std::vector<Point> points;
  // Corners start top-left, top-right, bottom-right, bottom-left around the origin. They turn by
  // the angle with y downward, so a positive angle makes the long side descend to the right; the
  // box then moves to (cx, cy).
  for (auto [x, y] : {std::pair{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}})
    points.push_back({cx + c * x - s * y, cy + s * x + c * y});
  return {points};
}

TEST(TextAxisGeometryTest, LongAxisReasons) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case gives the reason the estimate must report and, for a usable box, its axis angle;
  // refused boxes are expected at angle 0.
  struct Case {
    const char* name;
    std::vector<Point> points;
    const char* reason;
    double angle;
  } cases[] = {
      {"three points", {{0, 0}, {1, 0}, {1, 1}}, "needs_four_points", 0},
      {"NaN corner", {{0, 0}, {10, 0}, {10, nan}, {0, 2}}, "non_finite", 0},
      {"3 x 2", turnedBox(3, 2, 0).points, "too_small", 0},
      {"10 x 8", turnedBox(10, 8, 0).points, "near_square", 0},
      {"a flat line", {{0, 0}, {10, 0}, {10, 0}, {0, 0}}, "degenerate", 0},
      {"horizontal", turnedBox(100, 20, 0).points, "ok", 0},
      {"descending 6", turnedBox(100, 20, 6).points, "ok", 6},
      {"rising 30", turnedBox(100, 20, -30).points, "ok", -30},
      {"a column", turnedBox(20, 100, 0).points, "ok", -90},
  };
  for (const auto& c : cases) {
    TextAxisEstimate e = TextAxisGeometry::estimateLongAxis(c.points);
    EXPECT_EQ(e.reason, c.reason) << c.name;
    EXPECT_EQ(e.usable, std::string(c.reason) == "ok") << c.name;
    EXPECT_NEAR(e.angleDegrees, c.angle, 1e-9) << c.name;
  }
  // 3 × 2 has a larger ratio than the near-square 10 × 8, yet it is refused as too small, so size
  // is judged apart from the ratio.
  EXPECT_NEAR(TextAxisGeometry::estimateLongAxis(turnedBox(10, 8, 0).points).aspectRatio, 1.25, 1e-9);
  EXPECT_NEAR(TextAxisGeometry::estimateLongAxis(turnedBox(3, 2, 0).points).aspectRatio, 1.5, 1e-9);
}

TEST(TextAxisGeometryTest, NormalizeAxisAngle) {
  // The expected values lie in [-90, 90): 90 and 270 both give -90, -91 gives 89 and 179 gives -1.
  const std::pair<double, double> cases[] = {{0, 0}, {90, -90}, {-90, -90}, {179, -1},
                                             {180, 0}, {-91, 89}, {270, -90}, {45, 45}};
  for (auto [in, out] : cases) EXPECT_NEAR(TextAxisGeometry::normalizeAxisAngle(in), out, 1e-9) << in;
}

TEST(ImageDeskewerTest, StatusDecisions) {
  // The length from (100, 100) to (150, 150), about 70.71, so the level boxes below are exactly as
  // long as the diagonal ones.
  const double kDiagonal = std::hypot(50.0, 50.0);
  // Worked cases: 89 and -89 form one steep axis at -90, and on a page already turned 90 they
  // suggest (90 + 90) % 360 = 180. A correction of -90 is first brought to 270, and 270 + 90 wraps
  // to 0.
  struct Case {
    const char* name;
    std::vector<TextBox> boxes;
    int pageCorrection;
    DeskewStatus status;
    const char* reason;
    double angle;
    std::optional<int> suggestion;
  } cases[] = {
      {"no boxes", {}, 0, DeskewStatus::insufficientEvidence, "no_boxes", 0, {}},
      {"only squares", {turnedBox(10, 10, 0)}, 0, DeskewStatus::insufficientEvidence, "no_usable_axes", 0, {}},
      {"6 degrees", {turnedBox(100, 20, 6)}, 0, DeskewStatus::correctResidual, "residual", 6, {}},
      {"4 degrees", {turnedBox(100, 20, 4)}, 0, DeskewStatus::noCorrectionNeeded, "below_threshold", 0, {}},
      {"89 and -89: one steep axis", {turnedBox(100, 20, 89), turnedBox(100, 20, -89)}, 90,
       DeskewStatus::steepAxisConflict, "steep_axis", 0, 180},
      {"+60 and -60 equal", {turnedBox(100, 20, 60), turnedBox(100, 20, -60)}, 0,
       DeskewStatus::ambiguous, "mixed_axes", 0, {}},
      // Two level boxes against two at +45 and -45 of the same exact length: half supports.
      {"exactly half the weight supports",
       {{{{0, 0}, {kDiagonal, 0}, {kDiagonal, 10}, {0, 10}}},
        {{{0, 200}, {kDiagonal, 200}, {kDiagonal, 210}, {0, 210}}},
        {{{100, 100}, {150, 150}, {141, 159}, {91, 109}}},
        {{{100, 400}, {150, 350}, {159, 359}, {109, 409}}}},
       0, DeskewStatus::noCorrectionNeeded, "below_threshold", 0, {}},
      {"60 on a page turned by 90", {turnedBox(100, 20, 60)}, 90, DeskewStatus::steepAxisConflict,
       "steep_axis", 0, 0},
      {"-60 on a page turned by 90", {turnedBox(100, 20, -60)}, 90, DeskewStatus::steepAxisConflict,
       "steep_axis", 0, 180},
      {"a negative page correction", {turnedBox(100, 20, -60)}, -90, DeskewStatus::steepAxisConflict,
       "steep_axis", 0, 0},
  };
  for (const auto& c : cases) {
    DeskewAnalysis a = ImageDeskewer::analyze(c.boxes, c.pageCorrection);
    EXPECT_EQ(valueName(a.status), valueName(c.status)) << c.name;
    EXPECT_EQ(a.reason, c.reason) << c.name;
    EXPECT_NEAR(a.angleDegrees, c.angle, 1e-9) << c.name;
    EXPECT_EQ(a.adjacentCorrectionSuggestion, c.suggestion) << c.name;
  }
  // The two level boxes carry exactly half of the total weight, which still meets the 0.5 minimum,
  // so their level axis stands.
  EXPECT_NEAR(ImageDeskewer::analyze(cases[6].boxes, 0).supportFraction, 0.5, 1e-9);
  // Checks the fields the table leaves out: the dominant axis, the vote count and the JSON key.
  DeskewAnalysis steep = ImageDeskewer::analyze(cases[4].boxes, 90);
  EXPECT_NEAR(steep.dominantAxisDegrees, -90, 1e-9);
  EXPECT_EQ(steep.acceptedVotes, 2);
  EXPECT_EQ(steep.toJson()["adjacentCorrectionSuggestion"], 180);
  // The single square box counts as rejected, and with no suggestion the JSON leaves the key out.
  DeskewAnalysis none = ImageDeskewer::analyze(cases[1].boxes, 0);
  EXPECT_EQ(none.rejectedVotes, 1);
  EXPECT_FALSE(none.toJson().contains("adjacentCorrectionSuggestion"));
}

TEST(ImageDeskewerTest, RotationCanvasAndMappingBack) {
  // Transparent black RGBA, so the canvas border (255 in all four channels) can be told apart from
  // copied content.
  Image image = Image::filled(40, 20, 4, {0, 0, 0, 0});
  DeskewResult same = ImageDeskewer::rotateByAngle(image, 0);
  EXPECT_EQ(same.image.width(), 40);
  EXPECT_EQ(same.image.height(), 20);
  EXPECT_TRUE(same.transform.isIdentity());
  // At 0 degrees each target pixel samples exactly one source pixel, so the bytes come through
  // unchanged.
  EXPECT_TRUE(std::equal(same.image.bytes().begin(), same.image.bytes().end(), image.bytes().begin()));

  DeskewResult turned = ImageDeskewer::rotateByAngle(image, 30);
  // cos 30 is about 0.866, giving ceil(44.64) = 45 by ceil(37.32) = 38.
  EXPECT_EQ(turned.image.width(), int(std::ceil(40 * std::cos(std::numbers::pi / 6) + 20 * 0.5)));
  EXPECT_EQ(turned.image.height(), int(std::ceil(40 * 0.5 + 20 * std::cos(std::numbers::pi / 6))));
  EXPECT_EQ(turned.image.pixel(0, 0), (Image::Rgba{255, 255, 255, 255})) << "opaque white corners";
  EXPECT_EQ(turned.image.pixel(turned.image.width() / 2, turned.image.height() / 2), (Image::Rgba{0, 0, 0, 0}));
  // The canvas centre maps back to the centre of the 40 × 20 source.
  const Point centre = turned.transform.toOriginal({turned.transform.centerX, turned.transform.centerY});
  EXPECT_NEAR(centre.x, 20, 1e-9);
  EXPECT_NEAR(centre.y, 10, 1e-9);

  // A dark pixel lands where the transform says it came from.
  Image dot = Image::filled(60, 40, 3, {255, 255, 255, 255});
  // A single black pixel on white. After a turn of -12, the darkest canvas pixel (scanning channel
  // 0, the first one found winning) must map back within one pixel of it, since bilinear sampling
  // spreads it over its neighbours.
  dot.setPixel(45, 10, {0, 0, 0, 255});
  DeskewResult moved = ImageDeskewer::rotateByAngle(dot, -12);
  int darkest = 255;
  Point at;
  for (int y = 0; y < moved.image.height(); ++y)
    for (int x = 0; x < moved.image.width(); ++x)
      if (moved.image.pixel(x, y)[0] < darkest) {
        darkest = moved.image.pixel(x, y)[0];
        at = moved.transform.toOriginal({double(x), double(y)});
      }
  EXPECT_NEAR(at.x, 45, 1.0);
  EXPECT_NEAR(at.y, 10, 1.0);

  // No pixels: the canvas is the one the transform describes.
  DeskewResult empty = ImageDeskewer::rotateByAngle(Image(), 10);
  // A default Image has no readable bytes, so the canvas is 0 × 0 and the transform's size and
  // centre are zero.
  EXPECT_EQ(empty.image.width(), 0);
  EXPECT_EQ(empty.transform.sourceWidth, 0);
  EXPECT_EQ(empty.transform.centerX, 0);
}

TEST(ImageDeskewerTest, MapResultToOriginalSpace) {
  OcrResult result;
  result.boxes.push_back(turnedBox(100, 20, 0, 60, 40));
  result.texts.push_back("ab");
  result.confidences.push_back(0.9);
  result.characterBoxes.push_back({{"a", 0.8, turnedBox(10, 20, 0, 30, 40).points}});
  result.textOrientations.push_back("portraitUp");
  // The identity transform returns the points untouched and in their order.
  OcrResult same = ImageDeskewer::mapResultToOriginalSpace(result, DeskewTransform::identity());
  EXPECT_EQ(same.boxes[0].points, result.boxes[0].points);

  // A quarter turn changes which corner of each box is top-left once it is mapped back, so the
  // reordering is put to use.
  DeskewResult rotated = ImageDeskewer::rotateByAngle(Image::filled(120, 80, 3, {}), 90);
  OcrResult mapped = ImageDeskewer::mapResultToOriginalSpace(result, rotated.transform);
  ASSERT_EQ(mapped.size(), 1u);
  EXPECT_EQ(mapped.texts, result.texts);
  EXPECT_EQ(mapped.textOrientations, result.textOrientations);
  EXPECT_EQ(mapped.characterBoxes[0][0].text, "a");
  EXPECT_EQ(mapped.characterBoxes[0][0].confidence, 0.8);
  // Corners come back ordered from the top-left, each where toOriginal puts it.
  const auto& p = mapped.boxes[0].points;
  // The first corner's x + y is no larger than that of the opposite corner.
  EXPECT_LE(p[0].x + p[0].y, p[2].x + p[2].y);
  // Apart from order, the mapped corners are exactly what toOriginal gives for the input corners.
  for (const Point& corner : result.boxes[0].points) {
    const Point back = rotated.transform.toOriginal(corner);
    bool found = false;
    for (const Point& q : p) found = found || (std::abs(q.x - back.x) < 1e-9 && std::abs(q.y - back.y) < 1e-9);
    EXPECT_TRUE(found) << back.toString();
  }
}

}  // namespace
}  // namespace tessane
