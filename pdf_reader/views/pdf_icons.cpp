#include "pdf_reader/views/pdf_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace corvel::pdf_icons {

QIcon icon(Glyph glyph, const QColor& color, int size) {
  QPixmap pm(size * 2, size * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = size / 20.0;
  p.scale(s, s);
  QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  switch (glyph) {
    case Glyph::sidebar:
    case Glyph::sidebarFilled:
      p.drawRoundedRect(QRectF(3, 4, 14, 12), 2, 2);
      if (glyph == Glyph::sidebarFilled) {
        p.fillRect(QRectF(3.5, 4.5, 5, 11), color);
      } else {
        p.drawLine(QPointF(8, 4), QPointF(8, 16));
      }
      break;
    case Glyph::search:
      p.drawEllipse(QPointF(8.5, 8.5), 5, 5);
      p.drawLine(QPointF(12.2, 12.2), QPointF(17, 17));
      break;
    case Glyph::minus:
      p.drawLine(QPointF(4, 10), QPointF(16, 10));
      break;
    case Glyph::plus:
      p.drawLine(QPointF(4, 10), QPointF(16, 10));
      p.drawLine(QPointF(10, 4), QPointF(10, 16));
      break;
    case Glyph::more:
      p.setBrush(color);
      for (double y : {5.0, 10.0, 15.0}) p.drawEllipse(QPointF(10, y), 1.1, 1.1);
      break;
    case Glyph::up:
      p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 7.5), QPointF(15, 12.5)}));
      break;
    case Glyph::down:
      p.drawPolyline(QPolygonF({QPointF(5, 7.5), QPointF(10, 12.5), QPointF(15, 7.5)}));
      break;
    case Glyph::close:
      p.drawLine(QPointF(5, 5), QPointF(15, 15));
      p.drawLine(QPointF(15, 5), QPointF(5, 15));
      break;
    case Glyph::highlighter:
      // A marker tip over the line it leaves.
      p.drawPolygon(QPolygonF({QPointF(7, 12), QPointF(13.5, 4.5), QPointF(16, 7), QPointF(9.5, 14.5)}));
      p.drawLine(QPointF(7, 12), QPointF(5.5, 15));
      p.drawLine(QPointF(3, 17.5), QPointF(17, 17.5));
      break;
    case Glyph::noColor:
      p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
      p.drawLine(QPointF(5.4, 14.6), QPointF(14.6, 5.4));
      break;
    case Glyph::palette:
      p.drawEllipse(QPointF(10, 10), 7, 7);
      p.setBrush(color);
      for (QPointF dot : {QPointF(7, 7.5), QPointF(10.5, 6), QPointF(13.5, 8.5), QPointF(7, 11.5)})
        p.drawEllipse(dot, 0.9, 0.9);
      break;
    case Glyph::disk:
      p.drawRoundedRect(QRectF(4, 4, 12, 12), 1.5, 1.5);
      p.drawRect(QRectF(7, 4, 6, 4));
      p.drawRect(QRectF(6.5, 11, 7, 5));
      break;
  }
  p.end();
  return QIcon(pm);
}

}  // namespace corvel::pdf_icons
