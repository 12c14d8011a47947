/*
 * Decodes PNG and JPEG bytes into an Image and encodes an Image, or gray bytes, as PNG. decode
 * picks a decoder from the leading signature. Each decoder rejects images above kMaxDecodedPixels
 * or with a zero side, returns nullopt on a library failure, and finally rotates or mirrors the
 * pixels by the EXIF orientation it found, through applyExifOrientation. For JPEG, libjpeg's error
 * callback long-jumps back into decodeJpeg instead of returning. Encoding goes through writePng,
 * which asks libpng for the size first and then writes into a vector of that size.
 */
#include "tessane/src/image/image_codec.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

namespace tessane {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, const char* prefix, std::size_t n) {
  return bytes.size() >= n && std::memcmp(bytes.data(), prefix, n) == 0;
}

std::uint32_t readBigEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

// The orientation tag of an EXIF block that starts with "Exif\0\0"; 1 when absent.
int exifOrientation(const std::uint8_t* data, std::size_t size) {
  // libexif takes an unsigned int length, so empty blocks and larger ones fall back to orientation
  // 1.
  if (size == 0 || size > 0xFFFFFFFFu) return 1;
  ExifData* exif = exif_data_new_from_data(data, static_cast<unsigned int>(size));
  if (!exif) return 1;
  int orientation = 1;
  ExifEntry* entry = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION);
  // Only a SHORT entry with at least one two-byte component is read, using the block's own byte
  // order; anything else keeps orientation 1.
  if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2)
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
  exif_data_unref(exif);
  return orientation;
}

// PNG keeps EXIF in an eXIf chunk, without the "Exif\0\0" prefix.
int pngExifOrientation(std::span<const std::uint8_t> bytes) {
  // Walks the chunks after the 8-byte signature; each chunk spends 12 bytes on length, type and
  // CRC around its data.
  std::size_t pos = 8;
  while (pos + 12 <= bytes.size()) {
    std::uint32_t length = readBigEndian32(bytes.data() + pos);
    const std::uint8_t* type = bytes.data() + pos + 4;
    // pos + 12 <= size holds here, so the subtraction cannot wrap; a chunk whose data would run
    // past the end stops the scan.
    if (length > bytes.size() - pos - 12) return 1;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      // exifOrientation expects the JPEG-style prefix, so it is prepended to the chunk data.
      std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
      block.insert(block.end(), bytes.begin() + pos + 8, bytes.begin() + pos + 8 + length);
      return exifOrientation(block.data(), block.size());
    }
    // The scan ends at the first IDAT or IEND, so an eXIf chunk that comes after them is never
    // read.
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return 1;
    pos += 12 + std::size_t(length);
  }
  return 1;
}

std::optional<Image> decodePng(std::span<const std::uint8_t> bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    png_image_free(&png);
    return std::nullopt;
  }
  // The product is taken in 64 bits, and each side must also fit in int for Image.
  if (std::uint64_t(png.width) * png.height > ImageCodec::kMaxDecodedPixels || png.width == 0 ||
      png.height == 0 || png.width > 0x7FFFFFFF || png.height > 0x7FFFFFFF) {
    png_image_free(&png);
    return std::nullopt;
  }
  bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Requesting RGB or RGBA lets libpng convert other colour types; alpha is kept only when the
  // file reports it.
  png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  int channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> pixels(std::size_t(png.width) * png.height * channels);
  // A row stride of 0 asks libpng for tightly packed rows, which matches the Image layout.
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  Image image(std::move(pixels), int(png.width), int(png.height), channels);
  return ImageCodec::applyExifOrientation(image, pngExifOrientation(bytes));
}

// The jpeg_error_mgr comes first, so the err pointer libjpeg hands back can be cast to the whole
// struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's default exit on a fatal error; control resumes at the setjmp in decodeJpeg,
// which then returns 1.
void jpegErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Warning and trace messages are discarded.
void jpegSilence(j_common_ptr, int) {}

std::optional<Image> decodeJpeg(std::span<const std::uint8_t> bytes) {
  // Everything libjpeg may leave behind with a long jump lives on the heap and is reached
  // through pointers that do not change after setjmp.
  auto pixels = std::make_unique<std::vector<std::uint8_t>>();
  auto line = std::make_unique<std::vector<std::uint8_t>>();
  auto size = std::make_unique<std::array<int, 3>>();  // width, height, orientation
  auto error = std::make_unique<JpegError>();
  auto info = std::make_unique<jpeg_decompress_struct>();
  info->err = jpeg_std_error(&error->manager);
  error->manager.error_exit = jpegErrorExit;
  error->manager.emit_message = jpegSilence;
  // Nonzero only after a long jump from jpegErrorExit; the decompressor is then destroyed and the
  // decode fails.
  if (setjmp(error->jump)) {
    jpeg_destroy_decompress(info.get());
    return std::nullopt;
  }
  jpeg_create_decompress(info.get());
  jpeg_mem_src(info.get(), bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Keeps APP1 markers, where EXIF lives, up to the largest marker length, so their data can be
  // scanned after the header.
  jpeg_save_markers(info.get(), JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(info.get(), TRUE);
  if (std::uint64_t(info->image_width) * info->image_height > ImageCodec::kMaxDecodedPixels ||
      info->image_width == 0 || info->image_height == 0) {
    jpeg_destroy_decompress(info.get());
    return std::nullopt;
  }
  (*size)[2] = 1;
  // The first APP1 marker carrying the Exif prefix decides the orientation; any later ones are
  // ignored.
  for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      (*size)[2] = exifOrientation(m->data, m->data_length);
      break;
    }
  }
  // CMYK and YCCK files are decoded to CMYK and converted by hand below; everything else is
  // requested as RGB.
  bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(info.get());
  int width = int(info->output_width);
  int height = int(info->output_height);
  int components = info->output_components;
  (*size)[0] = width;
  (*size)[1] = height;
  line->resize(std::size_t(width) * components);
  pixels->resize(std::size_t(width) * height * 3);
  while (info->output_scanline < info->output_height) {
    // The row index is taken before reading, because jpeg_read_scanlines advances output_scanline.
    int y = int(info->output_scanline);
    JSAMPROW rows[1] = {line->data()};
    jpeg_read_scanlines(info.get(), rows, 1);
    std::uint8_t* out = pixels->data() + std::size_t(y) * width * 3;
    if (cmyk) {
      // Adobe writes inverted CMYK.
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = line->data() + std::size_t(x) * 4;
        // Each colour is scaled by the fourth byte: a colour byte of 255 with a fourth byte of 128
        // gives (32640 + 127) / 255 = 128.
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = std::uint8_t((p[c] * p[3] + 127) / 255);
      }
    } else {
      // RGB output already has three bytes per pixel in Image order.
      std::memcpy(out, line->data(), std::size_t(width) * 3);
    }
  }
  jpeg_finish_decompress(info.get());
  jpeg_destroy_decompress(info.get());
  Image image(std::move(*pixels), (*size)[0], (*size)[1], 3);
  return ImageCodec::applyExifOrientation(image, (*size)[2]);
}

std::vector<std::uint8_t> writePng(png_image& png, const void* pixels, png_int_32 rowStride) {
  png_alloc_size_t size = 0;
  // libpng reports the needed size first; the vector is sized from it and trimmed to the bytes
  // actually written. A failure in either step yields an empty vector.
  if (!png_image_write_get_memory_size(png, size, 0, pixels, rowStride, nullptr)) return {};
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels, rowStride, nullptr)) return {};
  out.resize(size);
  return out;
}

}  // namespace

std::optional<Image> ImageCodec::decode(std::span<const std::uint8_t> bytes) {
  // Only PNG and JPEG signatures are recognised; any other input, including one shorter than a
  // signature, yields nullopt.
  if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8)) return decodePng(bytes);
  if (startsWith(bytes, "\xff\xd8\xff", 3)) return decodeJpeg(bytes);
  return std::nullopt;
}

std::vector<std::uint8_t> ImageCodec::encodePng(const Image& image) {
  // An image without pixels encodes to an empty vector, the same result as a libpng failure.
  if (image.isEmpty()) return {};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(image.width());
  png.height = png_uint_32(image.height());
  png.format = image.channels() == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // The row stride is counted in samples, one byte each here.
  return writePng(png, image.bytes().data(), png_int_32(image.stride()));
}

std::vector<std::uint8_t> ImageCodec::encodeGrayPng(std::span<const std::uint8_t> pixels, int width,
                                                   int height) {
  // Exactly one byte per pixel is required; the stride of 0 below means tight rows.
  if (width <= 0 || height <= 0 || pixels.size() != std::size_t(width) * std::size_t(height))
    return {};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(width);
  png.height = png_uint_32(height);
  png.format = PNG_FORMAT_GRAY;
  return writePng(png, pixels.data(), 0);
}

Image ImageCodec::applyExifOrientation(const Image& image, int orientation) {
  // Orientation 1 and any value outside 2..8 return the image unchanged.
  if (orientation < 2 || orientation > 8) return image;
  int w = image.width();
  int h = image.height();
  // Orientations 5 to 8 transpose, so width and height swap. E.g. orientation 6 on a 4 × 2 image
  // gives a 2 × 4 image, and source (0, 0) lands at (1, 0), the top-right, which is a quarter turn
  // clockwise.
  bool swap = orientation >= 5;
  int outW = swap ? h : w;
  int outH = swap ? w : h;
  int ch = image.channels();
  std::vector<std::uint8_t> out(std::size_t(outW) * outH * ch);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = image.row(y);
    for (int x = 0; x < w; ++x) {
      int dx = x, dy = y;
      switch (orientation) {
        case 2: dx = w - 1 - x; dy = y; break;
        case 3: dx = w - 1 - x; dy = h - 1 - y; break;
        case 4: dx = x; dy = h - 1 - y; break;
        case 5: dx = y; dy = x; break;
        case 6: dx = h - 1 - y; dy = x; break;
        case 7: dx = h - 1 - y; dy = w - 1 - x; break;
        case 8: dx = y; dy = w - 1 - x; break;
      }
      // Each pixel is copied whole; the source is read through row(), so padded strides work,
      // while the output rows are tight.
      std::memcpy(out.data() + (std::size_t(dy) * outW + dx) * ch, src + std::size_t(x) * ch, ch);
    }
  }
  return Image(std::move(out), outW, outH, ch);
}

}  // namespace tessane
