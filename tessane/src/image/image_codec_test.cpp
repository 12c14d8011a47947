/*
 * Tests decoding: EXIF orientation stored in a PNG eXIf chunk or in a Qt-written JPEG is applied,
 * images over kMaxDecodedPixels are refused, and greyscale JPEG and palette PNG input come back
 * with 3 or 4 channels. Qt encodes the JPEG and palette inputs. The PNG cases start from encodePng
 * output and splice or patch bytes by hand, using local helpers that build a chunk's length, type,
 * data and checksum.
 */
#include "tessane/src/image/image_codec.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include "tessane/src/image/fast_image_loader.h"

namespace tessane {
namespace {

// CRC-32 in the form PNG chunks carry. The register starts at all ones and is inverted at the end;
// bits are processed least significant first.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only on a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes v most significant byte first at out[at .. at + 3]; the vector must already hold those
// bytes.
void putBigEndian32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// Builds one PNG chunk: 4-byte big-endian data length, 4-byte type, the data, then a CRC over type
// and data only. The length field is excluded, hence the +4 offset.
std::vector<std::uint8_t> chunk(const char* type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(8);
  putBigEndian32(out, 0, std::uint32_t(data.size()));
  std::copy(type, type + 4, out.begin() + 4);
  out.insert(out.end(), data.begin(), data.end());
  std::uint32_t crc = crc32(out.data() + 4, out.size() - 4);
  out.resize(out.size() + 4);
  putBigEndian32(out, out.size() - 4, crc);
  return out;
}

// 4 × 2, left half red, right half blue.
Image halves() {
  // Starts all red, then recolours columns 2 and 3 of both rows blue.
  Image image = Image::filled(4, 2, 3, {255, 0, 0, 255});
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 4; ++x) image.setPixel(x, y, {0, 0, 255, 255});
  return image;
}

TEST(ImageCodecTest, PngEXifOrientationIsApplied) {
  std::vector<std::uint8_t> png = ImageCodec::encodePng(halves());
  // Big-endian TIFF with one IFD entry: orientation (0x0112), SHORT, 1, value 6 (turn 90°).
  std::vector<std::uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                    0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> eXIf = chunk("eXIf", exif);
  // Offset 33 is the 8-byte signature plus IHDR's 25 bytes (4 length + 4 type + 13 data + 4 CRC).
  // The orientation chunk then comes before any image data.
  png.insert(png.begin() + 8 + 25, eXIf.begin(), eXIf.end());  // after the signature and IHDR
  std::optional<Image> decoded = ImageCodec::decode(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 2);
  // Orientation 6 swaps the sides: the 4 × 2 source decodes as 2 × 4.
  EXPECT_EQ(decoded->height(), 4);
  // Clockwise: the left (red) half is now on top.
  EXPECT_EQ(decoded->pixel(0, 0), (Image::Rgba{255, 0, 0, 255}));
  EXPECT_EQ(decoded->pixel(1, 3), (Image::Rgba{0, 0, 255, 255}));
}

TEST(ImageCodecTest, JpegExifOrientationIsApplied) {
  QImage source(64, 32, QImage::Format_RGB888);
  source.fill(Qt::red);
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) source.setPixelColor(x, y, Qt::blue);
  // Each case asks the JPEG writer for a transformation. The loaded image must have the turned
  // size and be red where the left half lands: on top for 90°, at the bottom for 270°, on the
  // right for 180° and for the mirror.
  struct Case {
    QImageIOHandler::Transformations transform;
    int width, height;
    QPoint redAt;
  } cases[] = {
      {QImageIOHandler::TransformationNone, 64, 32, {5, 16}},
      {QImageIOHandler::TransformationRotate90, 32, 64, {16, 5}},
      {QImageIOHandler::TransformationRotate180, 64, 32, {58, 16}},
      {QImageIOHandler::TransformationRotate270, 32, 64, {16, 58}},
      {QImageIOHandler::TransformationMirror, 64, 32, {58, 16}},
  };
  for (const auto& c : cases) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.setTransformation(c.transform);
    ASSERT_TRUE(writer.write(source));
    std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       std::size_t(bytes.size()));
    std::optional<Image> decoded = FastImageLoader::loadFromBytes(span);
    ASSERT_TRUE(decoded) << int(c.transform);
    EXPECT_EQ(decoded->width(), c.width) << int(c.transform);
    EXPECT_EQ(decoded->height(), c.height) << int(c.transform);
    Image::Rgba p = decoded->pixel(c.redAt.x(), c.redAt.y());
    // JPEG is lossy, so only a range is checked. Sample points sit 5 pixels in from an edge, away
    // from the red and blue boundary.
    EXPECT_GT(p[0], 200) << int(c.transform);
    EXPECT_LT(p[2], 60) << int(c.transform);
  }
}

TEST(ImageCodecTest, RefusesImagesOverThePixelLimit) {
  std::vector<std::uint8_t> png = ImageCodec::encodePng(halves());
  // Rewrite IHDR's size to 10000 × 10000 (100 million pixels) with a valid checksum.
  putBigEndian32(png, 16, 10000);
  putBigEndian32(png, 20, 10000);
  // The CRC sits at 8 + 4 + 4 + 13 = 29 and covers IHDR's type and data (17 bytes from offset 12).
  // With a matching checksum, only the size limit can refuse the file.
  putBigEndian32(png, 29, crc32(png.data() + 12, 17));
  EXPECT_FALSE(ImageCodec::decode(png));

  // 9000 × 8000 = 72,000,000 pixels, also over 67,108,864, exercises the limit on the JPEG path.
  QImage big(9000, 8000, QImage::Format_Grayscale8);
  big.fill(255);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(big.save(&buffer, "jpeg", 10));
  std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     std::size_t(bytes.size()));
  EXPECT_FALSE(ImageCodec::decode(span));
}

TEST(ImageCodecTest, GreyJpegAndPalettePngBecomeRgb) {
  QImage grey(3, 2, QImage::Format_Grayscale8);
  grey.fill(128);
  // Colour 1 of the table has alpha 0. Placing it at (2, 1) gives the image transparency, so
  // decoding must produce 4 channels rather than 3.
  QImage palette(3, 2, QImage::Format_Indexed8);
  palette.setColorTable({qRgba(10, 20, 30, 255), qRgba(0, 0, 0, 0)});
  palette.fill(0);
  palette.setPixel(2, 1, 1);
  struct Case {
    QImage image;
    const char* format;
    int channels;
  } cases[] = {{grey, "jpeg", 3}, {palette, "png", 4}};
  for (const auto& c : cases) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(c.image.save(&buffer, c.format, 100));
    std::optional<Image> decoded = ImageCodec::decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      std::size_t(bytes.size())));
    ASSERT_TRUE(decoded) << c.format;
    // The greyscale JPEG has no alpha and is widened to 3 channels.
    EXPECT_EQ(decoded->channels(), c.channels) << c.format;
    EXPECT_EQ(decoded->width(), 3);
  }
}

}  // namespace
}  // namespace tessane
