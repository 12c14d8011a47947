/*
 * Tests image layout checks, quarter-turn rotation of images and planar float tensors, and the
 * bilinear resizer that writes normalised tensors into batch buffers, ending with a PNG round trip
 * and refused byte inputs. Expected tensor values show that planes come out in B, G, R order: the
 * red byte lands in the last plane. Every refused resize configuration must leave the target
 * buffer untouched.
 */
#include "tessane/src/image/image.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tessane/src/image/bilinear_tensor_resizer.h"
#include "tessane/src/image/fast_image_loader.h"
#include "tessane/src/image/image_buffer_support.h"
#include "tessane/src/image/image_codec.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/image/tensor_rotator.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {
namespace {

// Wraps tightly packed bytes as a 3-channel image of w × h.
Image rgb(std::vector<std::uint8_t> bytes, int w, int h) { return Image(std::move(bytes), w, h, 3); }

TEST(ImageTest, ChecksItsLayout) {
  struct Case {
    std::size_t bytes;
    int w, h, channels;
    bool ok;
  } cases[] = {
      {6, 2, 1, 3, true}, {8, 2, 1, 4, true}, {0, 0, 0, 3, true}, {0, 0, 5, 4, true},
      {5, 2, 1, 3, false},  // one byte short: no read past the end
      {7, 2, 1, 3, false},  // one byte too many
      {2, 2, 1, 1, false},  {4, 2, 1, 2, false}, {10, 2, 1, 5, false},
      {0, -1, 1, 3, false}, {0, 1, -1, 3, false},
  };
  // Only 3 and 4 channels pass, and the byte count must be exactly w · h · channels. Zero-sized
  // images are allowed, even 0 × 5 with no bytes.
  for (const auto& c : cases) {
    auto make = [&] {
      return ImageBufferSupport::imageFromUint8Bytes(std::vector<std::uint8_t>(c.bytes), c.w, c.h,
                                                     c.channels);
    };
    if (c.ok)
      EXPECT_NO_THROW(make()) << c.bytes << " " << c.w << "x" << c.h << "x" << c.channels;
    else
      EXPECT_THROW(make(), ArgumentError) << c.bytes << " " << c.w << "x" << c.h << "x" << c.channels;
  }
  // A stride of 4 is below one row of 2 × 3 = 6 bytes, so it is refused.
  EXPECT_THROW(Image::withStride(std::vector<std::uint8_t>(8), 2, 2, 3, 4), ArgumentError);
  // 15 bytes fall short of height × stride = 16, so the buffer must hold full strides for every
  // row, the last included.
  EXPECT_THROW(Image::withStride(std::vector<std::uint8_t>(15), 2, 2, 3, 8), ArgumentError);
  EXPECT_NO_THROW(Image::withStride(std::vector<std::uint8_t>(16), 2, 2, 3, 8));
}

TEST(OrthogonalImageRotatorTest, TurnsQuarterTurnsClockwise) {
  // Left pixel (1, 2, 3), right pixel (4, 5, 6).
  Image image = rgb({1, 2, 3, 4, 5, 6}, 2, 1);
  struct Case {
    int angle;
    int w, h;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {90, 1, 2, {1, 2, 3, 4, 5, 6}},   // left pixel on top
      {270, 1, 2, {4, 5, 6, 1, 2, 3}},  // right pixel on top
      {-90, 1, 2, {4, 5, 6, 1, 2, 3}},
      {180, 2, 1, {4, 5, 6, 1, 2, 3}},
      {450, 1, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    Image turned = OrthogonalImageRotator::rotate(image, c.angle);
    EXPECT_EQ(turned.width(), c.w) << c.angle;
    EXPECT_EQ(turned.height(), c.h) << c.angle;
    EXPECT_EQ(std::vector<std::uint8_t>(turned.bytes().begin(), turned.bytes().end()), c.bytes)
        << c.angle;
  }
  for (int angle : {0, 360}) {
    // The copy is moved in, and a turn of 0 or 360 must hand back that same buffer: its data
    // pointer is unchanged.
    Image same = image;
    const std::uint8_t* pixels = same.bytes().data();
    Image back = OrthogonalImageRotator::rotate(std::move(same), angle);
    EXPECT_EQ(back.bytes().data(), pixels) << "the same image for " << angle;
  }
  try {
    OrthogonalImageRotator::rotate(image, 45);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Unsupported orthogonal angle: 45");
  }
}

TEST(OrthogonalImageRotatorTest, RespectsTheRowStride) {
  // 2 × 2 RGBA with two padding bytes at the end of every row.
  std::vector<std::uint8_t> bytes = {1, 1, 1, 1, 2, 2, 2, 2, 99, 99,
                                     3, 3, 3, 3, 4, 4, 4, 4, 99, 99};
  // The stride of 10 is 2 pixels × 4 channels + 2 padding bytes; the 99s must never reach the
  // output.
  Image image = Image::withStride(bytes, 2, 2, 4, 10);
  Image turned = OrthogonalImageRotator::rotate(image, 90);
  // Clockwise: bottom-left (3) goes to the top-left.
  std::vector<std::uint8_t> expected = {3, 3, 3, 3, 1, 1, 1, 1, 4, 4, 4, 4, 2, 2, 2, 2};
  EXPECT_EQ(std::vector<std::uint8_t>(turned.bytes().begin(), turned.bytes().end()), expected);
  // The result is packed tightly, 2 × 4 = 8 bytes per row, with no padding.
  EXPECT_EQ(turned.stride(), 8u);
}

TEST(BilinearTensorResizerTest, DetectionTensorOfARedPixel) {
  Image red = rgb({255, 0, 0}, 1, 1);
  std::vector<float> tensor = FastImageLoader::imageToTensor(red, 1, 1);
  ASSERT_EQ(tensor.size(), 3u);
  // The red pixel's zero blue byte gives plane 0 the value (0 − 0.485) / 0.229. Plane 2 gets the
  // red byte: (1 − 0.406) / 0.225.
  EXPECT_FLOAT_EQ(tensor[0], float(-0.485 / 0.229));
  EXPECT_FLOAT_EQ(tensor[1], float(-0.456 / 0.224));
  EXPECT_FLOAT_EQ(tensor[2], float((1 - 0.406) / 0.225));
}

TEST(BilinearTensorResizerTest, LineTensorPadsWithZeros) {
  Image white = Image::filled(10, 48, 3, {255, 255, 255, 255});
  std::vector<float> buffer(3 * 48 * 32, -7.0f);
  // White maps to 255 / 255 / 0.5 − 1 = 1 in the first 10 columns of each row. Columns 10 .. 31
  // beyond the content width are filled with 0, overwriting the −7 sentinel.
  ASSERT_TRUE(FastImageLoader::resizeToNormalizedBatchBuffer(white, buffer, 0, 10, 32));
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 48; ++r)
      for (int c = 0; c < 32; ++c)
        ASSERT_EQ(buffer[p * 48 * 32 + r * 32 + c], c < 10 ? 1.0f : 0.0f) << p << " " << r << " " << c;

  // Upscaling one pixel gives its value everywhere; the second batch item starts at its offset.
  Image grey = rgb({51, 102, 204}, 1, 1);
  std::vector<float> batch(2 * 3 * 48 * 4, -7.0f);
  // The offset of 3 · 48 · 4 skips item 0, which must keep its −7 sentinel. The 1 × 1 image is
  // scaled to the full 48 rows.
  FastImageLoader::resizeToNormalizedBatchBuffer(grey, batch, 3 * 48 * 4, 4, 4);
  for (std::size_t i = 0; i < 3 * 48 * 4; ++i) ASSERT_EQ(batch[i], -7.0f);
  // Blue comes first: 204 / 255 = 0.8, / 0.5 = 1.6, − 1 = 0.6. Likewise green 102 gives −0.2 and
  // red 51 gives −0.6.
  const float expected[3] = {float(204 / 255.0 / 0.5 - 1), float(102 / 255.0 / 0.5 - 1),
                             float(51 / 255.0 / 0.5 - 1)};
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < 48 * 4; ++i) ASSERT_FLOAT_EQ(batch[3 * 48 * 4 + p * 48 * 4 + i], expected[p]);
}

TEST(BilinearTensorResizerTest, InterpolatesBetweenPixelCentres) {
  // 2 × 1, blue 0 and 255 in the B byte; scaled to 4 columns, sample points are -0.25 (clamped
  // to 0), 0.25, 0.75 and 1.25 (clamped to 1).
  Image image = rgb({0, 0, 0, 0, 0, 255}, 2, 1);
  std::vector<float> tensor(3 * 4);
  const double zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  // Arguments: image, buffer, offset 0, mean 0, content width 4, std 1, height 1, width 4. Output
  // is then plain byte / 255, and plane 0 is the blue byte.
  BilinearTensorResizer::writeImage(image, tensor, 0, zero, 4, one, 1, 4);
  // Each column samples at (c + 0.5) · 2 / 4 − 0.5. At 0.25 that is a quarter of the way from 0 to
  // 1. The clamped ends give exactly 0 and 1.
  const float expected[4] = {0.0f, 0.25f, 0.75f, 1.0f};
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(tensor[c], expected[c]) << c;
}

TEST(BilinearTensorResizerTest, RefusesBadConfigurations) {
  Image image = Image::filled(4, 4, 3, {1, 2, 3, 255});
  const double mean[3] = {0.5, 0.5, 0.5}, std[3] = {0.5, 0.5, 0.5}, zeroStd[3] = {0.5, 0, 0.5};
  const double twoMeans[2] = {0.5, 0.5};
  struct Case {
    const char* name;
    std::size_t bufferSize;
    std::ptrdiff_t offset;
    std::span<const double> mean, std;
    int content, height, width;
    Image image;
  } cases[] = {
      {"target narrower than content", 1000, 0, mean, std, 8, 4, 4, image},
      {"std of 0", 1000, 0, mean, zeroStd, 4, 4, 4, image},
      {"two means", 1000, 0, twoMeans, std, 4, 4, 4, image},
      {"buffer one short", 3 * 16 + 9, 10, mean, std, 4, 4, 4, image},
      {"negative offset", 1000, -1, mean, std, 4, 4, 4, image},
      {"no content", 1000, 0, mean, std, 0, 4, 4, image},
      {"empty image", 1000, 0, mean, std, 4, 4, 4, Image()},
  };
  for (const auto& c : cases) {
    std::vector<float> buffer(c.bufferSize, 9.0f);
    try {
      BilinearTensorResizer::writeImage(c.image, buffer, c.offset, c.mean, c.content, c.std,
                                        c.height, c.width);
      ADD_FAILURE() << c.name;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), "Invalid resize or normalization configuration") << c.name;
    }
    // Validation must finish before any write; the 9.0 sentinel shows that no partial output was
    // left behind.
    for (float v : buffer) ASSERT_EQ(v, 9.0f) << c.name << ": nothing is written";
  }
  // 3 planes of 4 × 4 after an offset of 10 need exactly 58 values, one more than the "buffer one
  // short" case.
  std::vector<float> exact(3 * 16 + 10);
  EXPECT_NO_THROW(BilinearTensorResizer::writeImage(image, exact, 10, mean, 4, std, 4, 4));
}

TEST(TensorRotatorTest, QuarterTurnsRoundTrip) {
  const int w = 3, h = 2;
  std::vector<float> tensor(3 * w * h);
  for (std::size_t i = 0; i < tensor.size(); ++i) tensor[i] = float(i);
  std::vector<float> turned = TensorRotator::rotate90(tensor, w, h);
  // Column x, row y moves to column H - 1 - y, row x; the result is h wide.
  EXPECT_EQ(turned[0 * h + (h - 1 - 0)], tensor[0]);
  EXPECT_EQ(turned[2 * h + (h - 1 - 1)], tensor[1 * w + 2]);
  // rotate270 is called with the swapped dimensions and undoes rotate90.
  EXPECT_EQ(TensorRotator::rotate270(turned, h, w), tensor);
  EXPECT_EQ(TensorRotator::rotate180(TensorRotator::rotate180(tensor, w, h), w, h), tensor);
  std::vector<float> half = TensorRotator::rotate180(tensor, w, h);
  EXPECT_EQ(half[0], tensor[w * h - 1]);
  // 4 × 2 needs 24 values, but the tensor holds 18.
  EXPECT_THROW(TensorRotator::rotate90(tensor, 4, 2), ArgumentError);
}

TEST(ImageCodecTest, PngRoundTripAndRefusals) {
  Image image = rgb({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, 2, 2);
  std::vector<std::uint8_t> png = ImageCodec::encodePng(image);
  ASSERT_FALSE(png.empty());
  std::optional<Image> decoded = FastImageLoader::loadFromBytes(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->channels(), 3);
  // PNG is lossless, so the decoded bytes must equal the source exactly.
  EXPECT_EQ(std::vector<std::uint8_t>(decoded->bytes().begin(), decoded->bytes().end()),
            std::vector<std::uint8_t>(image.bytes().begin(), image.bytes().end()));

  std::vector<std::uint8_t> garbage = {1, 2, 3, 4};
  EXPECT_FALSE(FastImageLoader::loadFromBytes(garbage));
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
  EXPECT_FALSE(FastImageLoader::loadFromBytes(truncated));
  EXPECT_FALSE(FastImageLoader::loadFromBytes({}));
}

}  // namespace
}  // namespace tessane
