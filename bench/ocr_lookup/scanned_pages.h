#pragma once
// Scanned pages of known text for the tap benchmarks: lines of Chinese drawn into a greyscale
// 150 dpi image (clean, with scanner noise, skewed, or stored sideways behind /Rotate 90), written
// as a PDF of image-only pages, with the page-space centre of every character.

#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <random>
#include <vector>

#include "bench/ocr/bench_support.h"

namespace corvel::bench {

enum class ScanKind { clean, noisy, skewed, rotatedUpright, rotatedSideways };

inline const char* scanKindName(ScanKind kind) {
  switch (kind) {
    case ScanKind::clean: return "clean";
    case ScanKind::noisy: return "noisy";
    case ScanKind::skewed: return "skewed";
    case ScanKind::rotatedUpright: return "/Rotate 90, shown upright";
    case ScanKind::rotatedSideways: return "/Rotate 90, shown turned";
  }
  return "";
}

struct ScannedCharacter {
  QChar character;
  QString line;     // the whole line it stands in
  int index = 0;    // its position in the line
  QPointF pagePoint;  // its centre in PDF page space (points, y upwards, unrotated)
};

struct ScannedTestPage {
  QImage image;  // as stored in the PDF (greyscale)
  double widthPt = 0, heightPt = 0;  // the media box
  int rotate = 0;
  std::vector<ScannedCharacter> characters;
};

inline constexpr double kScanDpi = 150;

// An A4 page of `text` at `pixelSize` (150 dpi pixels) with lines `spacing` line heights apart.
// `seed` varies the noise and the skew's sign.
inline ScannedTestPage scanPage(const QString& text, int pixelSize, double spacing, ScanKind kind,
                                unsigned seed) {
  const int width = int(595 / 72.0 * kScanDpi), height = int(842 / 72.0 * kScanDpi);
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  const QFontMetricsF metrics(font);
  const double margin = 130;
  const QStringList lines = ::bench::wrap(text, metrics, width - 2 * margin);

  QTransform skew;
  if (kind == ScanKind::skewed) {
    const double angle = (seed % 2 ? 1 : -1) * (1.5 + (seed % 3));  // 1.5 to 3.5 degrees
    skew.translate(width / 2.0, height / 2.0);
    skew.rotate(angle);
    skew.translate(-width / 2.0, -height / 2.0);
  }
  QImage canvas(width, height, QImage::Format_Grayscale8);
  const bool noisy = kind == ScanKind::noisy;
  canvas.fill(noisy ? QColor(232, 232, 232) : Qt::white);
  ScannedTestPage page;
  std::vector<QPointF> centres;  // in canvas pixels
  {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(noisy ? QColor(50, 50, 50) : Qt::black);
    painter.setTransform(skew);
    const double step = metrics.height() * spacing;
    for (int i = 0; i < lines.size(); ++i) {
      const double top = margin + i * step;
      if (top + metrics.height() > height - margin) break;
      const double baseline = top + metrics.ascent();
      painter.drawText(QPointF(margin, baseline), lines[i]);
      for (int c = 0; c < lines[i].size(); ++c) {
        const QChar ch = lines[i][c];
        if (ch.unicode() < 0x4E00 || ch.unicode() > 0x9FFF) continue;  // ideographs only
        const double left = margin + metrics.horizontalAdvance(lines[i].left(c));
        const QPointF centre(left + metrics.horizontalAdvance(ch) / 2, baseline - 0.38 * pixelSize);
        centres.push_back(skew.map(centre));
        page.characters.push_back({ch, lines[i], c, {}});
      }
    }
  }
  if (noisy) {
    std::mt19937 random(seed);
    std::normal_distribution<double> grain(0, 28);
    std::uniform_real_distribution<double> speck(0, 1);
    for (int y = 0; y < height; ++y) {
      uchar* row = canvas.scanLine(y);
      for (int x = 0; x < width; ++x) {
        double v = row[x] + grain(random);
        const double s = speck(random);
        if (s < 0.004) v = 0;
        else if (s > 0.996) v = 255;
        row[x] = uchar(std::clamp(v, 0.0, 255.0));
      }
    }
  }

  // Stored sideways: turned a quarter anticlockwise, so that /Rotate 90 shows it upright.
  const bool storedTurned = kind == ScanKind::rotatedUpright;
  page.rotate = kind == ScanKind::rotatedUpright || kind == ScanKind::rotatedSideways ? 90 : 0;
  page.image = storedTurned ? canvas.transformed(QTransform().rotate(-90)) : canvas;
  page.widthPt = page.image.width() * 72 / kScanDpi;
  page.heightPt = page.image.height() * 72 / kScanDpi;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    QPointF p = centres[i];
    if (storedTurned) p = QPointF(p.y(), width - p.x());
    page.characters[i].pagePoint = QPointF(p.x() * 72 / kScanDpi, page.heightPt - p.y() * 72 / kScanDpi);
  }
  return page;
}

// The pages as one PDF, each image filling its page's media box.
inline QByteArray writeScannedPagesPdf(const std::vector<ScannedTestPage>& pages) {
  QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<qsizetype> offsets;
  auto object = [&](const QByteArray& body) {
    offsets.push_back(out.size());
    out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
  };
  const int count = int(pages.size());
  // 1 catalog, 2 pages, then per page: page, content, image.
  object("<< /Type /Catalog /Pages 2 0 R >>");
  QByteArray kids;
  for (int i = 0; i < count; ++i) kids += QByteArray::number(3 + 3 * i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>");
  for (int i = 0; i < count; ++i) {
    const ScannedTestPage& p = pages[std::size_t(i)];
    const int id = 3 + 3 * i;
    const QByteArray w = QByteArray::number(p.widthPt, 'f', 3), h = QByteArray::number(p.heightPt, 'f', 3);
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "]" +
           (p.rotate ? " /Rotate " + QByteArray::number(p.rotate) : QByteArray()) +
           " /Resources << /XObject << /Im0 " + QByteArray::number(id + 2) + " 0 R >> >> /Contents " +
           QByteArray::number(id + 1) + " 0 R >>");
    const QByteArray content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
    object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    QByteArray pixels;
    pixels.reserve(qsizetype(p.image.width()) * p.image.height());
    for (int y = 0; y < p.image.height(); ++y)
      pixels.append(reinterpret_cast<const char*>(p.image.constScanLine(y)), p.image.width());
    const QByteArray zlib = qCompress(pixels).mid(4);  // without Qt's length prefix
    object("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(p.image.width()) +
           " /Height " + QByteArray::number(p.image.height()) +
           " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
           QByteArray::number(zlib.size()) + " >>\nstream\n" + zlib + "\nendstream");
  }
  const qsizetype xref = out.size();
  out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size()) + 1) + "\n0000000000 65535 f \n";
  for (qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size()) + 1) +
         " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace corvel::bench
