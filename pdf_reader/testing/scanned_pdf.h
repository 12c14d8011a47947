#pragma once
// A scanned page for the tests: lines of Chinese text drawn as one image, with no text layer;
// and documents that mix such pages with pages of real text.

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

namespace corvel::reader_testing {

struct ScannedPage {
  QByteArray pdf;
  QSizeF pageSize;        // points
  QList<QRectF> lineBoxes;  // points, y downwards from the page's top-left
};

struct MixedPdf {
  QByteArray pdf;
  QSizeF pageSize;                   // points, every page
  QList<QList<QRectF>> lineBoxes;    // per page, as in ScannedPage
};

// One page per entry of `scanned`, each with the same lines at `pixelSize` pixels of a 150 dpi
// page, starting 72 points from the top-left: an image of them where the entry is true, text
// the PDF engine can extract where it is false.
inline MixedPdf writeMixedPdf(const QStringList& lines, const QList<bool>& scanned, int pixelSize = 40) {
  constexpr double kDpi = 150;
  const QSizeF pageSize(595, 842);
  const QSize pixels(int(pageSize.width() / 72 * kDpi), int(pageSize.height() / 72 * kDpi));
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  const QFontMetrics metrics(font);
  const double step = pixelSize * 1.8;
  const double toPoints = 72 / kDpi;
  auto drawLines = [&](QPainter& painter) {
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
      painter.drawText(QPointF(150, 150 + i * step) + QPointF(0, metrics.ascent()), lines[i]);
  };
  MixedPdf out;
  out.pageSize = pageSize;
  QList<QRectF> boxes;
  for (int i = 0; i < lines.size(); ++i) {
    const QPointF origin(150, 150 + i * step);
    boxes.append(QRectF(origin * toPoints,
                        QSizeF(metrics.horizontalAdvance(lines[i]), metrics.height()) * toPoints));
  }
  QBuffer buffer(&out.pdf);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setPageSize(QPageSize(pageSize, QPageSize::Point));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setResolution(int(kDpi));
  QPainter painter(&writer);
  for (int p = 0; p < scanned.size(); ++p) {
    if (p > 0) writer.newPage();
    if (scanned[p]) {
      QImage scan(pixels, QImage::Format_RGB32);
      scan.fill(Qt::white);
      QPainter onScan(&scan);
      drawLines(onScan);
      onScan.end();
      painter.drawImage(QRect(QPoint(0, 0), pixels), scan);
    } else {
      drawLines(painter);
    }
    out.lineBoxes.append(boxes);
  }
  painter.end();
  return out;
}

inline ScannedPage writeScannedPdf(const QStringList& lines, int pixelSize = 40) {
  MixedPdf mixed = writeMixedPdf(lines, {true}, pixelSize);
  return {std::move(mixed.pdf), mixed.pageSize, mixed.lineBoxes.value(0)};
}

}  // namespace corvel::reader_testing
