#pragma once
// A scanned page for the tests: lines of Chinese text drawn as one image, with no text layer.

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

// Each line at `pixelSize` pixels of a 150 dpi scan, starting 72 points from the top-left.
inline ScannedPage writeScannedPdf(const QStringList& lines, int pixelSize = 40) {
  constexpr double kDpi = 150;
  const QSizeF pageSize(595, 842);
  QImage scan(int(pageSize.width() / 72 * kDpi), int(pageSize.height() / 72 * kDpi),
              QImage::Format_RGB32);
  scan.fill(Qt::white);
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  const QFontMetrics metrics(font);
  ScannedPage page;
  page.pageSize = pageSize;
  {
    QPainter painter(&scan);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const double step = pixelSize * 1.8;
    const double toPoints = 72 / kDpi;
    for (int i = 0; i < lines.size(); ++i) {
      const QPointF origin(150, 150 + i * step);
      painter.drawText(origin + QPointF(0, metrics.ascent()), lines[i]);
      page.lineBoxes.append(QRectF(origin * toPoints, QSizeF(metrics.horizontalAdvance(lines[i]),
                                                             metrics.height()) * toPoints));
    }
  }
  QBuffer buffer(&page.pdf);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setPageSize(QPageSize(pageSize, QPageSize::Point));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setResolution(int(kDpi));
  QPainter painter(&writer);
  painter.drawImage(QRect(0, 0, scan.width(), scan.height()), scan);
  painter.end();
  return page;
}

}  // namespace corvel::reader_testing
