#include "platform/pdf/pdf_page.h"

#include <algorithm>

namespace corvel::pdf {

QPointF PdfPage::toDisplay(QPointF p) const {
  // Offsets into the unrotated box, y downwards, then the clockwise quarter turns.
  const double bw = box.right - box.left;
  const double bh = box.top - box.bottom;
  const double u = p.x() - box.left;
  const double v = box.top - p.y();
  switch (rotation & 3) {
    case 1:
      return {bh - v, u};
    case 2:
      return {bw - u, bh - v};
    case 3:
      return {v, bw - u};
    default:
      return {u, v};
  }
}

QPointF PdfPage::fromDisplay(QPointF d) const {
  const double bw = box.right - box.left;
  const double bh = box.top - box.bottom;
  double u = d.x(), v = d.y();
  switch (rotation & 3) {
    case 1:
      u = d.y();
      v = bh - d.x();
      break;
    case 2:
      u = bw - d.x();
      v = bh - d.y();
      break;
    case 3:
      u = bw - d.y();
      v = d.x();
      break;
    default:
      break;
  }
  return {box.left + u, box.top - v};
}

QRectF PdfPage::rectToDisplay(const PdfRect& r) const {
  const QPointF a = toDisplay({r.left, r.top});
  const QPointF b = toDisplay({r.right, r.bottom});
  return QRectF(a, b).normalized();
}

PdfRect PdfPage::rectFromDisplay(const QRectF& r) const {
  const QPointF a = fromDisplay(r.topLeft());
  const QPointF b = fromDisplay(r.bottomRight());
  return {std::min(a.x(), b.x()), std::max(a.y(), b.y()), std::max(a.x(), b.x()),
          std::min(a.y(), b.y())};
}

QPointF PdfPage::toImage(QPointF p, QSizeF size) const {
  const double s = height > 0 ? size.height() / height : 0;
  return toDisplay(p) * s;
}

QPointF PdfPage::fromImage(QPointF p, QSizeF size) const {
  const double s = size.height() > 0 ? height / size.height() : 0;
  return fromDisplay(p * s);
}

QRectF PdfPage::rectToImage(const PdfRect& r, QSizeF size) const {
  const double s = height > 0 ? size.height() / height : 0;
  const QRectF d = rectToDisplay(r);
  return {d.x() * s, d.y() * s, d.width() * s, d.height() * s};
}

PdfRect PdfPage::rectFromImage(const QRectF& r, QSizeF size) const {
  const double s = size.height() > 0 ? height / size.height() : 0;
  return rectFromDisplay({r.x() * s, r.y() * s, r.width() * s, r.height() * s});
}

}  // namespace corvel::pdf
