#pragma once
// A page of an open document as the UI side sees it, and the conversions between PDF page
// space and the page as displayed.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace corvel::pdf {

// A rectangle in PDF page space: points, y upwards, so top > bottom for a non-empty one.
struct PdfRect {
  double left = 0, top = 0, right = 0, bottom = 0;

  bool isEmpty() const { return !(left < right && top > bottom); }
  double width() const { return right - left; }
  double height() const { return top - bottom; }
  bool operator==(const PdfRect&) const = default;
};

struct PdfPage {
  int pageNumber = 0;  // from 1
  // Size as displayed, in points: /Rotate applied, so a quarter-turned page swaps them.
  double width = 0;
  double height = 0;
  // /Rotate in clockwise quarter turns, 0..3.
  int rotation = 0;
  // The visible box (media box cut by the crop box) in page space; its origin need not be 0,0.
  PdfRect box;
  // Rotation and box are read when the page is first used; before that they are 0 and the
  // displayed size at the origin.
  bool loaded = false;

  // Page space -> displayed page in points (origin top-left, y downwards), and back.
  QPointF toDisplay(QPointF pagePoint) const;
  QPointF fromDisplay(QPointF displayPoint) const;
  QRectF rectToDisplay(const PdfRect& r) const;
  PdfRect rectFromDisplay(const QRectF& r) const;

  // The same for the pixels of a page image of the given size.
  QPointF toImage(QPointF pagePoint, QSizeF imageSize) const;
  QPointF fromImage(QPointF imagePoint, QSizeF imageSize) const;
  QRectF rectToImage(const PdfRect& r, QSizeF imageSize) const;
  PdfRect rectFromImage(const QRectF& r, QSizeF imageSize) const;
};

}  // namespace corvel::pdf
