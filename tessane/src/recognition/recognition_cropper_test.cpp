/*
 * Checks the line-crop path: validation codes and messages, derived sizes and direct widths, warps
 * made straight at height 48, and the choice between copy and warp. It also covers clipping, the
 * perspective solver and its rounding, the whitespace trimmer and the tone table. The gradient and
 * ink fixtures make each pixel depend on its place, so a shifted sample changes the compared
 * value. The comparison against OpenCV is built only when TESSANE_HAVE_OPENCV is defined.
 */
#include "tessane/src/recognition/recognition_cropper.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tessane/src/recognition/perspective_transformer.h"
#include "tessane/src/recognition/recognition_crop_enhancer.h"
#include "tessane/src/recognition/vertical_whitespace_trimmer.h"

#ifdef TESSANE_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace tessane {
namespace {

// Corners run clockwise from the top-left, the order the cropper reads them in.
std::vector<Point> rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// Every pixel a function of its position, so a wrong sample shows.
Image gradient(int w, int h, int channels = 3) {
  // Each channel follows a different linear formula in x and y, taken mod 256.
  Image image = Image::filled(w, h, channels, {0, 0, 0, 255});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.setPixel(x, y, {std::uint8_t((x * 7 + y * 3) % 256), std::uint8_t((x * 2 + y * 11) % 256),
                            std::uint8_t((x + y) % 256), std::uint8_t((x * 5) % 256)});
  return image;
}

TEST(RecognitionCropperTest, GeometryValidation) {
  // Expected refusals: 10.0001 and 10.0004 print the same at three decimals. Four distinct points
  // on one line have zero area. 2000 × 1000 is 2,000,000 pixels, above the 1,600,000 budget.
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::string code;  // empty: valid
    std::string message;
  } failures[] = {
      {"three points", {{0, 0}, {10, 0}, {10, 10}}, "degenerate", "Expected 4 points for text region"},
      {"five points", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}}, "degenerate",
       "Expected 4 points for text region"},
      {"same three decimals", {{10.0001, 5}, {10.0004, 5}, {30, 40}, {0, 40}}, "degenerate",
       "Degenerate text region with zero area"},
      {"on one line", {{0, 0}, {10, 10}, {20, 20}, {30, 30}}, "degenerate",
       "Degenerate text region with zero area"},
      {"oversized", rect(0, 0, 2000, 1000), "oversized", "Crop 2000x1000 exceeds 1600000 pixel budget"},
  };
  for (const auto& c : failures) {
    try {
      // The 3000 × 3000 image keeps clipping out of the way, so only the refusal is tested.
      RecognitionCropper::validateGeometry(c.points, 3000, 3000, false);
      ADD_FAILURE() << c.name;
    } catch (const CropValidationException& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
      EXPECT_EQ(std::string(e.what()), "CropValidationException(" + c.code + "): " + c.message);
    }
  }
  // Crop refusals are argument errors too.
  EXPECT_THROW(RecognitionCropper::validateGeometry(rect(5, 5, 0, 0), 100, 100, false), ArgumentError);

  // Direct widths are the ceiling of side along the text · 48 / other side. That gives 200 · 48 /
  // 40 = 240 for landscape and, turned, for portrait; 40 · 48 / 50 = 38.4 → 39; 60 · 48 / 40 = 72;
  // and 40 · 48 / 59 ≈ 32.5 → 33. The 100 × 31 image clips the −50, −10 rectangle to 99 × 30, so
  // 99 · 48 / 30 = 158.4 → 159.
  struct Valid {
    const char* name;
    std::vector<Point> points;
    bool trim;
    int width, height;
    bool rotate;
    std::optional<int> directWidth;
  } valid[] = {
      {"landscape", rect(0, 0, 200, 40), false, 200, 40, false, 240},
      {"portrait", rect(0, 0, 40, 200), false, 40, 200, true, 240},
      {"short", rect(0, 0, 40, 50), false, 40, 50, false, 39},
      {"portrait at 1.5", rect(0, 0, 40, 60), false, 40, 60, true, 72},
      {"not portrait at 1.475", rect(0, 0, 40, 59), false, 40, 59, false, 33},
      {"trimming has no direct width", rect(0, 0, 200, 40), true, 200, 40, false, std::nullopt},
      {"budget edge", rect(0, 0, 1600, 1000), true, 1600, 1000, false, std::nullopt},
      {"clipped to the image", rect(-50, -10, 200, 40), false, 99, 30, false, 159},
      {"fractional sides round up", rect(0.5, 0.5, 10.2, 5.1), true, 11, 6, false, std::nullopt},
  };
  for (const auto& c : valid) {
    // Every case is validated in a 2000 × 2000 image. The clipping case is then redone in the 100
    // × 31 image its numbers expect.
    RecognitionCropGeometry g = RecognitionCropper::validateGeometry(c.points, 2000, 2000, c.trim);
    if (std::string(c.name) == "clipped to the image")
      g = RecognitionCropper::validateGeometry(c.points, 31, 100, c.trim);
    EXPECT_EQ(g.width, c.width) << c.name;
    EXPECT_EQ(g.height, c.height) << c.name;
    EXPECT_EQ(g.rotate, c.rotate) << c.name;
    EXPECT_EQ(g.directWidth, c.directWidth) << c.name;
    EXPECT_EQ(g.targetHeight, 48);
    EXPECT_EQ(g.trimWhitespace, c.trim);
  }
}

TEST(RecognitionCropperTest, DirectCropsAreMadeAtHeight48) {
  Image image = gradient(300, 300);
  // 200 × 40 gives 240 × 48. The first output pixel sits exactly on the region's top-left corner,
  // so it equals that source pixel unblended.
  auto [crop, turn] = RecognitionCropper::cropWithMetadata(image, rect(10, 20, 200, 40), false);
  EXPECT_EQ(crop.width(), 240);
  EXPECT_EQ(crop.height(), 48);
  EXPECT_EQ(turn, 0);
  EXPECT_EQ(crop.pixel(0, 0), image.pixel(10, 20));
  // A portrait region is warped from its bottom-left: the crop's top-left is the region's
  // bottom-left corner, so its content is turned a quarter clockwise.
  auto [column, columnTurn] = RecognitionCropper::cropWithMetadata(image, rect(10, 20, 40, 200), false);
  EXPECT_EQ(column.width(), 240);
  EXPECT_EQ(column.height(), 48);
  EXPECT_EQ(columnTurn, 90);
  // (10, 220) is the portrait rectangle's bottom-left corner.
  EXPECT_EQ(column.pixel(0, 0), image.pixel(10, 220));
}

TEST(RecognitionCropperTest, NearlyAlignedRegionsAreCopiedOthersWarped) {
  Image image = gradient(200, 120);
  // Slant moves one end of the top and bottom edges down, and lean shifts the top edge right. Two
  // pixels still copy; three warp.
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool copied;
  } cases[] = {
      {"axis-aligned", rect(20, 30, 100, 30), true},
      {"2 px of slant", {{20, 30}, {120, 32}, {120, 62}, {20, 60}}, true},
      {"2 px lean", {{22, 30}, {122, 30}, {120, 60}, {20, 60}}, true},
      {"3 px of slant", {{20, 30}, {120, 33}, {120, 63}, {20, 60}}, false},
      {"3 px lean", {{23, 30}, {123, 30}, {120, 60}, {20, 60}}, false},
  };
  for (const auto& c : cases) {
    // Trimming is on, so no direct width is set and cropValidated takes the copy or full-size warp
    // path.
    RecognitionCropGeometry g = RecognitionCropper::validateGeometry(c.points, 120, 200, true);
    EXPECT_EQ(RecognitionCropper::isNearlyAxisAligned(g.points), c.copied) << c.name;
    Image crop = RecognitionCropper::cropValidated(image, g).first;
    if (c.copied) {
      // The bounding rectangle of the corners, pixel for pixel.
      double left = std::min(g.points[0].x, g.points[3].x), top = std::min(g.points[0].y, g.points[1].y);
      // The corners here are non-negative, so int(left) and int(top) equal the cropper's floors.
      // The expected size is the box from those floors to the ceiled right and bottom.
      int right = int(std::ceil(std::max(g.points[1].x, g.points[2].x)));
      int bottom = int(std::ceil(std::max(g.points[2].y, g.points[3].y)));
      EXPECT_EQ(crop.width(), right - int(left)) << c.name;
      EXPECT_EQ(crop.height(), bottom - int(top)) << c.name;
      EXPECT_EQ(crop.pixel(5, 5), image.pixel(int(left) + 5, int(top) + 5)) << c.name;
    } else {
      EXPECT_EQ(crop.width(), g.width) << c.name;
      EXPECT_EQ(crop.height(), g.height) << c.name;
      // A warp maps output (0, 0) exactly onto the first corner, and these corners sit on whole
      // pixels.
      EXPECT_EQ(crop.pixel(0, 0), image.pixel(int(g.points[0].x), int(g.points[0].y))) << c.name;
    }
  }
  // A portrait copy is turned a quarter clockwise after the copy.
  auto [turned, angle] = RecognitionCropper::cropWithMetadata(image, rect(10, 10, 20, 60), true);
  // The ratio 60 / 20 turns the 20 × 60 copy into 60 × 20. The copy spans rows 10 .. 69, so the
  // turned image begins at the bottom-left pixel (10, 69).
  EXPECT_EQ(angle, 90);
  EXPECT_EQ(turned.width(), 60);
  EXPECT_EQ(turned.height(), 20);
  EXPECT_EQ(turned.pixel(0, 0), image.pixel(10, 69));
}

TEST(RecognitionCropperTest, RegionsOutsideTheImageAreClippedFirst) {
  Image image = gradient(50, 40);
  // The corners reach past every edge of the 50 × 40 image. After clipping, the direct path still
  // gives height 48.
  Image crop = RecognitionCropper::cropTextRegion(image, {{-30, -5}, {80, 3}, {90, 60}, {-20, 70}}, false);
  EXPECT_EQ(crop.height(), 48);
  EXPECT_GT(crop.width(), 0);
}

TEST(PerspectiveTransformerTest, SolvesAndMapsCornersExactly) {
  PerspectiveTransformer::Corners source = {12.5, 8, 180, 20, 170, 70, 5, 55};
  PerspectiveTransformer::Corners destination = {0, 0, 160, 0, 160, 48, 0, 48};
  // Each corner of the output rectangle must map back onto its source corner.
  auto h = PerspectiveTransformer::computeTransform(destination, source);
  for (int i = 0; i < 4; ++i) {
    double x = destination[2 * i], y = destination[2 * i + 1];
    double d = h[6] * x + h[7] * y + 1;
    EXPECT_NEAR((h[0] * x + h[1] * y + h[2]) / d, source[2 * i], 1e-9);
    EXPECT_NEAR((h[3] * x + h[4] * y + h[5]) / d, source[2 * i + 1], 1e-9);
  }
  // A singular system does not fail: the samples land on the image's edges.
  PerspectiveTransformer::Corners collapsed = {0, 0, 0, 0, 0, 0, 0, 0};
  Image image = gradient(20, 10);
  // With all destination corners at the origin the system is singular, and only the output size is
  // asserted.
  Image out = PerspectiveTransformer::transform(image, source, collapsed, 8, 4);
  EXPECT_EQ(out.width(), 8);
  EXPECT_EQ(out.height(), 4);
  // RGBA keeps its channels, alpha interpolated like the colours.
  Image rgba = gradient(40, 30, 4);
  // Source and destination are equal, so the mapping is the identity and whole-pixel samples copy
  // all four channels.
  Image copy = PerspectiveTransformer::transform(rgba, {0, 0, 39, 0, 39, 29, 0, 29},
                                                 {0, 0, 39, 0, 39, 29, 0, 29}, 40, 30);
  EXPECT_EQ(copy.channels(), 4);
  EXPECT_EQ(copy.pixel(17, 11), rgba.pixel(17, 11));
  // A sample halfway between two pixels rounds its halves away from zero; a quarter of the way
  // rounds to the nearer value.
  Image pair = Image::filled(2, 1, 3, {0, 0, 0, 255});
  pair.setPixel(0, 0, {0, 2, 10, 255});
  pair.setPixel(1, 0, {1, 3, 13, 255});
  // The unit destination square maps output (0, 0) to source corner (0.5, 0), halfway between the
  // two pixels. Channel pairs 0/1, 2/3 and 10/13 average 0.5, 2.5 and 11.5.
  Image half = PerspectiveTransformer::transform(pair, {0.5, 0, 1, 0, 1, 0.01, 0.5, 0.01},
                                                 {0, 0, 1, 0, 1, 1, 0, 1}, 1, 1);
  EXPECT_EQ(half.pixel(0, 0)[0], 1);
  EXPECT_EQ(half.pixel(0, 0)[1], 3);
  EXPECT_EQ(half.pixel(0, 0)[2], 12);  // 11.5 → 12
  Image quarter = PerspectiveTransformer::transform(pair, {0.25, 0, 1, 0, 1, 0.01, 0.25, 0.01},
                                                    {0, 0, 1, 0, 1, 1, 0, 1}, 1, 1);
  EXPECT_EQ(quarter.pixel(0, 0)[0], 0);  // 0.25 → 0
  EXPECT_EQ(quarter.pixel(0, 0)[1], 2);  // 2.25 → 2
  EXPECT_EQ(quarter.pixel(0, 0)[2], 11);  // 10.75 → 11
}

#ifdef TESSANE_HAVE_OPENCV
TEST(PerspectiveTransformerTest, MatchesAnIndependentWarp) {
  Image image = gradient(240, 160);
  PerspectiveTransformer::Corners source = {30.5, 20.25, 200, 35, 190, 120, 25, 100};
  const int w = 170, h = 90;
  PerspectiveTransformer::Corners destination = {0, 0, double(w), 0, double(w), double(h), 0, double(h)};
  Image ours = PerspectiveTransformer::transform(image, source, destination, w, h);

  // Wraps the gradient's bytes without copying, using the image's row stride.
  cv::Mat src(image.height(), image.width(), CV_8UC3, const_cast<std::uint8_t*>(image.row(0)),
              image.stride());
  std::vector<cv::Point2f> from, to;
  for (int i = 0; i < 4; ++i) {
    from.emplace_back(float(source[2 * i]), float(source[2 * i + 1]));
    to.emplace_back(float(destination[2 * i]), float(destination[2 * i + 1]));
  }
  // getPerspectiveTransform(to, from) maps output to source, the same direction as
  // computeTransform, so the warp is given WARP_INVERSE_MAP. BORDER_REPLICATE matches clamping
  // samples to the edge.
  cv::Mat m = cv::getPerspectiveTransform(to, from);
  cv::Mat reference;
  cv::warpPerspective(src, reference, m, cv::Size(w, h), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_REPLICATE);
  // OpenCV interpolates with fixed-point weights (1/32 steps), so single values may differ by a
  // little; the mean difference stays far below one level.
  double total = 0;
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int d = std::abs(int(ours.row(y)[x * 3 + c]) - int(reference.at<cv::Vec3b>(y, x)[c]));
        total += d;
        worst = std::max(worst, d);
      }
  EXPECT_LE(worst, 8);
  EXPECT_LT(total / (w * h * 3), 0.5);
}
#endif

// A white crop with black runs of 30 pixels in the given rows.
Image inkRows(int w, int h, const std::vector<std::pair<int, int>>& bands, bool inverted = false) {
  // With inverted set, the ink is light on dark paper. The white-on-dark case expects the same
  // trim as dark ink.
  std::uint8_t paper = inverted ? 20 : 255, ink = inverted ? 240 : 0;
  Image image = Image::filled(w, h, 3, {paper, paper, paper, 255});
  for (auto [from, to] : bands)
    for (int y = from; y <= to; ++y)
      for (int x = 10; x < 40; ++x) image.setPixel(x, y, {ink, ink, ink, 255});
  return image;
}

TEST(VerticalWhitespaceTrimmerTest, Cases) {
  // top is the first kept source row, and the output must match the original from that row for its
  // full height. Ink in rows 10 .. 29 keeps rows 7 .. 32, three rows on each side.
  struct Case {
    const char* name;
    Image image;
    int top;     // -1: unchanged
    int height;
  } cases[] = {
      {"text in rows 10 to 29", inkRows(100, 40, {{10, 29}}), 7, 26},
      {"text nearly fills the crop", inkRows(100, 40, {{1, 36}}), -1, 0},
      {"four rows high", inkRows(100, 4, {{1, 2}}), -1, 0},
      {"faint", Image::filled(100, 40, 3, {200, 200, 200, 255}), -1, 0},
      {"white on dark", inkRows(100, 40, {{10, 29}}, true), 7, 26},
      // 6 blank rows: the rows next to the text are active, 4 inactive remain: two bands,
      // the larger (rows 19 .. 35 active) wins.
      {"six blank rows apart", inkRows(100, 50, {{8, 13}, {20, 34}}), 17, 21},
      // 5 blank rows: one band 7 .. 35.
      {"five blank rows apart", inkRows(100, 50, {{8, 13}, {19, 34}}), 5, 33},
  };
  for (auto& c : cases) {
    // The buffer address is taken before the move, and a copy is kept. This lets an unchanged
    // result be told apart from a copied one.
    const std::uint8_t* before = c.image.bytes().data();
    Image original = c.image;
    Image out = VerticalWhitespaceTrimmer::trim(std::move(c.image));
    if (c.top < 0) {
      EXPECT_EQ(out.bytes().data(), before) << c.name << ": the same image comes back";
      continue;
    }
    EXPECT_EQ(out.width(), original.width()) << c.name;
    EXPECT_EQ(out.height(), c.height) << c.name;
    for (int y = 0; y < out.height(); ++y)
      EXPECT_EQ(out.pixel(15, y), original.pixel(15, y + c.top)) << c.name << " row " << y;
  }
  // A histogram with all its weight on 0 and 255 splits at 0, and a single occupied level also
  // returns 0.
  std::array<std::int64_t, 256> histogram{};
  histogram[0] = 600;
  histogram[255] = 3400;
  EXPECT_EQ(VerticalWhitespaceTrimmer::computeOtsuThreshold(histogram, 4000), 0);
  std::array<std::int64_t, 256> flat{};
  flat[128] = 10;
  EXPECT_EQ(VerticalWhitespaceTrimmer::computeOtsuThreshold(flat, 10), 0);
}

TEST(RecognitionCropEnhancerTest, ToneTableAndIdentity) {
  // With contrast 0.08 and brightness 0.02: 0 gives −138.24 + 133.1 → −5, clamped to 0; 100 gives
  // 102.86 → 103; 128 gives 133.1 → 133; 250 gives 264.86, clamped to 255.
  auto table = RecognitionCropEnhancer::buildToneAdjustmentLut(0.08, 0.02);
  struct Entry {
    int in, out;
  } entries[] = {{0, 0}, {100, 103}, {128, 133}, {200, 211}, {250, 255}};
  for (auto e : entries) EXPECT_EQ(table[e.in], e.out) << e.in;

  Image rgba = Image::filled(3, 2, 4, {100, 200, 250, 77});
  // Passed as an lvalue, the image is copied into enhance, so the original stays as it was. Alpha
  // 77 passes through untoned.
  Image out = RecognitionCropEnhancer::enhance(rgba, 0.02, 0.08);
  EXPECT_EQ(out.pixel(2, 1), (Image::Rgba{103, 211, 255, 77}));
  EXPECT_EQ(rgba.pixel(2, 1), (Image::Rgba{100, 200, 250, 77})) << "the input is not changed";

  struct Identity {
    double brightness, contrast;
  } identities[] = {{0, 0}, {0, -0.1}, {-0.5, 0}};
  for (auto c : identities) {
    Image image = Image::filled(4, 4, 3, {10, 20, 30, 255});
    const std::uint8_t* before = image.bytes().data();
    Image same = RecognitionCropEnhancer::enhance(std::move(image), c.brightness, c.contrast);
    EXPECT_EQ(same.bytes().data(), before) << c.brightness << " " << c.contrast;
  }
}

}  // namespace
}  // namespace tessane
