#pragma once
// What a popup puts on the window's overlay layer: a dismiss layer over the whole window and
// a speech bubble beside the target whose arrow points at it.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <functional>

#include "brindle/src/popup_tooltip/bubble_geometry.h"

namespace brindle {

struct TooltipOverlayStyle {
  QColor backgroundColor;
  QColor borderColor;
  double borderWidth = 1.0;
  QColor shadowColor;
  double shadowBlur = 18;
  QPointF shadowOffset{0, 8};
  double padding = 12;
  BubbleMetrics metrics;  // arrow 20 long, base 20, gap 12, corner radius 12, margins 40/12
};

class TooltipOverlay : public QWidget {
  Q_OBJECT
 public:
  TooltipOverlay(QPointF targetCenter, TooltipDirection direction, std::function<void()> onDismiss,
                 TooltipOverlayStyle style, QWidget* parent);

  // The bubble's content; `measureBody` gives its size for the largest size it may take.
  void setBody(QWidget* body, std::function<QSize(QSize max)> measureBody);

  QRectF bubbleRect() const { return bubble_; }
  const QPainterPath& bubblePath() const { return path_; }
  TooltipDirection direction() const { return direction_; }
  QPointF targetCenter() const { return targetCenter_; }
  QWidget* body() const { return body_; }
  const TooltipOverlayStyle& style() const { return style_; }

  // Sizes and places the bubble for the overlay's current size.
  void relayout();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void renderShadow();

  QPointF targetCenter_;
  TooltipDirection direction_;
  std::function<void()> onDismiss_;
  QWidget* body_ = nullptr;
  std::function<QSize(QSize)> measureBody_;
  TooltipOverlayStyle style_;
  QRectF bubble_;
  QPainterPath path_;
  QImage shadow_;
  QPointF shadowOrigin_;
  bool pressOnDismissLayer_ = false;
};

}  // namespace brindle
