#include "core/home/home_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace corvel::icons {
namespace {

// Draws on a 24 x 24 grid, scaled to the pixmap.
void draw(QPainter& p, Glyph glyph, const QColor& color) {
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::lightMode: {
      p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(12 + 7.5 * std::cos(a), 12 + 7.5 * std::sin(a)),
                   QPointF(12 + 10 * std::cos(a), 12 + 10 * std::sin(a)));
      }
      break;
    }
    case Glyph::darkMode: {
      QPainterPath moon;
      moon.addEllipse(QPointF(12, 12), 8.5, 8.5);
      QPainterPath bite;
      bite.addEllipse(QPointF(16.5, 8.5), 7, 7);
      p.drawPath(moon.subtracted(bite));
      break;
    }
    case Glyph::newDocument:
    case Glyph::document:
    case Glyph::pdf: {
      QPainterPath page;
      page.moveTo(6, 3);
      page.lineTo(14, 3);
      page.lineTo(19, 8);
      page.lineTo(19, 21);
      page.lineTo(6, 21);
      page.closeSubpath();
      p.drawPath(page);
      p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
      if (glyph == Glyph::newDocument) {
        p.drawLine(QPointF(12.5, 11), QPointF(12.5, 18));
        p.drawLine(QPointF(9, 14.5), QPointF(16, 14.5));
      } else if (glyph == Glyph::document) {
        p.drawLine(QPointF(9, 12), QPointF(16, 12));
        p.drawLine(QPointF(9, 15.5), QPointF(16, 15.5));
        p.drawLine(QPointF(9, 19), QPointF(13, 19));
      } else {
        QFont f = p.font();
        f.setPixelSize(6);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(5, 11, 15, 8), Qt::AlignCenter, QStringLiteral("PDF"));
      }
      break;
    }
    case Glyph::openFile: {
      QPainterPath folder;
      folder.moveTo(3, 6);
      folder.lineTo(9, 6);
      folder.lineTo(11, 8.5);
      folder.lineTo(21, 8.5);
      folder.lineTo(21, 19);
      folder.lineTo(3, 19);
      folder.closeSubpath();
      p.drawPath(folder);
      break;
    }
    case Glyph::history: {
      p.drawArc(QRectF(3.5, 3.5, 17, 17), 200 * 16, -310 * 16);
      p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(4.5, 11.5), QPointF(8, 10)}));
      p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
      break;
    }
    case Glyph::verticalDots: {
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      for (double y : {5.5, 12.0, 18.5}) p.drawEllipse(QPointF(12, y), 2, 2);
      break;
    }
    case Glyph::close: {
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      p.drawLine(QPointF(18, 6), QPointF(6, 18));
      break;
    }
    case Glyph::edit: {
      QPainterPath pencil;
      pencil.moveTo(4, 20);
      pencil.lineTo(5, 15.5);
      pencil.lineTo(15.5, 5);
      pencil.lineTo(19, 8.5);
      pencil.lineTo(8.5, 19);
      pencil.closeSubpath();
      p.drawPath(pencil);
      p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
      break;
    }
    case Glyph::book: {
      QPainterPath left, right;
      left.moveTo(12, 6);
      left.cubicTo(9, 4, 6, 4, 3, 5);
      left.lineTo(3, 19);
      left.cubicTo(6, 18, 9, 18, 12, 20);
      right.moveTo(12, 6);
      right.cubicTo(15, 4, 18, 4, 21, 5);
      right.lineTo(21, 19);
      right.cubicTo(18, 18, 15, 18, 12, 20);
      p.drawPath(left);
      p.drawPath(right);
      p.drawLine(QPointF(12, 6), QPointF(12, 20));
      break;
    }
    case Glyph::search:
    case Glyph::zoomIn:
    case Glyph::zoomOut: {
      p.drawEllipse(QPointF(10.5, 10.5), 6.5, 6.5);
      p.drawLine(QPointF(15.5, 15.5), QPointF(21, 21));
      if (glyph != Glyph::search) p.drawLine(QPointF(7.5, 10.5), QPointF(13.5, 10.5));
      if (glyph == Glyph::zoomIn) p.drawLine(QPointF(10.5, 7.5), QPointF(10.5, 13.5));
      break;
    }
    case Glyph::save: {
      QPainterPath disk;
      disk.moveTo(4, 4);
      disk.lineTo(16.5, 4);
      disk.lineTo(20, 7.5);
      disk.lineTo(20, 20);
      disk.lineTo(4, 20);
      disk.closeSubpath();
      p.drawPath(disk);
      p.drawRect(QRectF(8, 4, 7, 5));
      p.drawRect(QRectF(7.5, 13, 9, 7));
      break;
    }
    case Glyph::arrowUp:
    case Glyph::arrowDown: {
      const double s = glyph == Glyph::arrowUp ? 1 : -1;
      p.drawLine(QPointF(12, 12 + 7 * s), QPointF(12, 12 - 7 * s));
      p.drawPolyline(QPolygonF({QPointF(6, 12 - 1 * s), QPointF(12, 12 - 7 * s), QPointF(18, 12 - 1 * s)}));
      break;
    }
  }
}

QPixmap render(Glyph glyph, const QColor& color, int size, double dpr) {
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  draw(p, glyph, color);
  return pm;
}

}  // namespace

QIcon icon(Glyph glyph, const QColor& color, int size) {
  const double dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QIcon result;
  result.addPixmap(render(glyph, color, size, dpr), QIcon::Normal);
  QColor faded = color;
  faded.setAlphaF(color.alphaF() * 0.38f);
  result.addPixmap(render(glyph, faded, size, dpr), QIcon::Disabled);
  return result;
}

}  // namespace corvel::icons
