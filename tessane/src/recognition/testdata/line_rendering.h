/*
 * Builds test images by drawing black text on white with Qt into RGB888 images and converting them
 * into engine Images, and gives the paths of the bundled model and dictionary files under the test
 * asset directory, plus a helper that opens a real model session with a chosen thread count.
 * Single lines, single-character columns and multi-line pages share the same font setup and
 * drawing.
 */
#pragma once
// Test support: text rendered with the bundled Noto Sans SC into engine images, and the real
// models from the bundle.

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/testing/test_support.h"
#include "tessane/src/image/image.h"
#include "tessane/src/inference/model_session_factory.h"

namespace tessane::testing {

inline Image fromQImage(const QImage& source) {
  QImage rgb = source.convertToFormat(QImage::Format_RGB888);
  // sizeInBytes covers every scanline including its padding, so the copy keeps Qt's row stride and
  // withStride is told bytesPerLine rather than width × 3.
  std::vector<std::uint8_t> bytes(std::size_t(rgb.sizeInBytes()));
  std::memcpy(bytes.data(), rgb.constBits(), bytes.size());
  return Image::withStride(std::move(bytes), rgb.width(), rgb.height(), 3,
                           std::size_t(rgb.bytesPerLine()));
}

// One line of black text on white with `margin` pixels around the text's line box.
inline QImage renderLineQ(const QString& text, int pixelSize, int margin = 8) {
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  QFontMetrics metrics(font);
  // Width is the text's advance plus both margins and height is the font's line height plus both
  // margins; drawText takes the baseline, hence margin + ascent for y.
  QImage image(metrics.horizontalAdvance(text) + 2 * margin, metrics.height() + 2 * margin,
               QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QPoint(margin, margin + metrics.ascent()), text);
  return image;
}

inline Image renderLine(const QString& text, int pixelSize, int margin = 8) {
  return fromQImage(renderLineQ(text, pixelSize, margin));
}

// Characters stacked top to bottom, one per row.
inline Image renderColumn(const QString& text, int pixelSize, int margin = 8) {
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  QFontMetrics metrics(font);
  // Rows are int(1.15 × pixelSize) apart, 36 pixels for size 32; the baseline is shifted by half
  // the gap between the font's line height and that step so each glyph sits centred in its row.
  const int step = int(pixelSize * 1.15);
  QImage image(pixelSize + 2 * margin, step * int(text.size()) + 2 * margin, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int i = 0; i < text.size(); ++i)
    painter.drawText(QPoint(margin, margin + i * step + metrics.ascent() - (metrics.height() - step) / 2),
                     text.mid(i, 1));
  return fromQImage(image);
}

// Lines of black text on white, one below the other at 1.6 times the pixel size.
inline Image renderPage(const QStringList& lines, int pixelSize, int margin = 24) {
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  QFontMetrics metrics(font);
  // For size 32 the lines are int(32 × 1.6) = 51 pixels apart, and the page is as wide as its
  // longest line.
  const int step = int(pixelSize * 1.6);
  int width = 0;
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  QImage image(width + 2 * margin, step * int(lines.size()) + 2 * margin, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int i = 0; i < lines.size(); ++i)
    painter.drawText(QPoint(margin, margin + i * step + metrics.ascent()), lines[i]);
  return fromQImage(image);
}

// Every path below hangs off the test asset directory; the files are only read.
inline std::string inferenceDir() {
  return corvel::testing_support::assetDir().toStdString() + "/packages/tessane/assets/inference";
}
inline std::string recognitionModelPath() {
  return inferenceDir() + "/PP-OCRv6-small/onnx/PP-OCRv6-small-rec.onnx";
}
inline std::string detectionModelPath() {
  return inferenceDir() + "/PP-OCRv6-small/onnx/PP-OCRv6-small-det.onnx";
}
inline std::string dictionaryPath() { return inferenceDir() + "/PP-OCRv6-small/PP-OCRv6-small-dict.txt"; }
inline std::string classifierModelPath() { return inferenceDir() + "/cls/onnx/cls.onnx"; }

// Opens the model through the real session factory; threads defaults to 4.
inline std::unique_ptr<ModelSession> openModel(const std::string& path, OcrModelKind kind,
                                               int threads = 4) {
  ModelSessionConfig config;
  config.modelPath = path;
  config.kind = kind;
  config.numThreads = threads;
  return ModelSessionFactory::open(config);
}

}  // namespace tessane::testing
