/*
 * Draws a full-window overlay with a speech bubble beside a target point and a blurred drop
 * shadow, and reports a press and release outside the bubble through the dismiss callback. The
 * constructor sizes the overlay to its parent and watches the parent's resizes. Each resize and
 * each setBody runs relayout, which measures the body, asks the bubble geometry helpers for the
 * maximum size, the position and the outline path, places the body inside the padding, then
 * rebuilds the shadow image. paintEvent only draws the cached shadow, fill and border, so path_
 * and shadow_ must be current before a repaint.
 */
#include "brindle/src/popup_tooltip/tooltip_overlay.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace brindle {

namespace {

// One pass of a box blur of radius r over the alpha channel, along rows or columns.
void boxBlurAlpha(std::vector<float>& a, int w, int h, int r, bool rows) {
  // A radius of zero or less leaves the data untouched; renderShadow always passes at least 1.
  if (r <= 0) return;
  const int n = rows ? w : h, lines = rows ? h : w;
  std::vector<float> line(static_cast<std::size_t>(n));
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> float& {
      return rows ? a[static_cast<std::size_t>(l * w + i)] : a[static_cast<std::size_t>(i * w + l)];
    };
    float sum = 0;
    // Seeds the running sum with the window centred on index 0, and positions outside the line
    // count as zero alpha. E.g. r = 2: indices -2..2 are visited, and only 0, 1 and 2 contribute.
    for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? at(i) : 0.f;
    for (int i = 0; i < n; ++i) {
      // The divisor stays 2r+1 near the ends too, so missing outside samples act as transparent
      // and the edges fade out.
      line[static_cast<std::size_t>(i)] = sum / float(2 * r + 1);
      // Slides the window one step by dropping the sample that leaves and adding the one that
      // enters, so each line costs O(n) whatever r is.
      const int out = i - r, in = i + r + 1;
      if (out >= 0) sum -= at(out);
      if (in < n) sum += at(in);
    }
    // Results wait in a scratch line because the running sums still read this line's original
    // values.
    for (int i = 0; i < n; ++i) at(i) = line[static_cast<std::size_t>(i)];
  }
}

}  // namespace

TooltipOverlay::TooltipOverlay(QPointF targetCenter, TooltipDirection direction,
                               std::function<void()> onDismiss, TooltipOverlayStyle style,
                               QWidget* parent)
    : QWidget(parent),
      targetCenter_(targetCenter),
      direction_(direction),
      onDismiss_(std::move(onDismiss)),
      style_(std::move(style)) {
  setObjectName(QStringLiteral("brindleTooltipOverlay"));
  if (parent) {
    setGeometry(parent->rect());
    parent->installEventFilter(this);  // cover the whole window as it changes size
  }
}

bool TooltipOverlay::eventFilter(QObject* watched, QEvent* event) {
  // Only resizes of the parent are acted on, and the base result is returned so the parent still
  // gets the event.
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

void TooltipOverlay::setBody(QWidget* body, std::function<QSize(QSize)> measureBody) {
  body_ = body;
  measureBody_ = std::move(measureBody);
  // As a child the body draws over the bubble painted in paintEvent, and it is deleted with the
  // overlay.
  body_->setParent(this);
  body_->show();
  relayout();
}

void TooltipOverlay::relayout() {
  const QSizeF area = size();
  const QSizeF max = bubbleMaxSize(area, targetCenter_, direction_, style_.metrics);
  const double pad = style_.padding;
  // The body may use the bubble's maximum less the padding on both sides, floored and never below
  // zero. E.g. a 300 x 200 maximum with padding 12 leaves 276 x 176.
  const QSize bodyMax(int(std::max(0.0, std::floor(max.width() - 2 * pad))),
                      int(std::max(0.0, std::floor(max.height() - 2 * pad))));
  QSize bodySize(0, 0);
  // Without a measure callback the body's size hint is clipped to that limit. Without a body the
  // bubble is only its padding.
  if (body_) bodySize = measureBody_ ? measureBody_(bodyMax) : body_->sizeHint().boundedTo(bodyMax);
  // Capped at the maximum again, since a measure callback may return more than it was offered.
  const QSizeF bubbleSize(std::min(max.width(), bodySize.width() + 2 * pad),
                          std::min(max.height(), bodySize.height() + 2 * pad));
  const QPointF topLeft = bubblePosition(area, bubbleSize, targetCenter_, direction_, style_.metrics);
  bubble_ = QRectF(topLeft, bubbleSize);
  path_ = bubbleOuterPath(bubble_, direction_, targetCenter_.x(), style_.metrics);
  const QRectF inner = bubble_.adjusted(pad, pad, -pad, -pad);
  if (body_) body_->setGeometry(QRect(int(std::round(inner.left())), int(std::round(inner.top())),
                           std::max(0, int(std::round(inner.width()))),
                           std::max(0, int(std::round(inner.height())))));
  // The shadow is built from path_, so it must come after the path is rebuilt.
  renderShadow();
  update();
}

void TooltipOverlay::renderShadow() {
  // A blur of `shadowBlur` is a Gaussian of sigma blur * 0.57735 + 0.5; three box passes
  // of radius ~sigma come close to it.
  const double sigma = style_.shadowBlur * 0.57735 + 0.5;
  const int r = std::max(1, int(std::round(sigma)));
  // Three box passes of radius r spread alpha up to 3r pixels, and the margin keeps the blur from
  // being clipped. E.g. shadowBlur 18 gives sigma 10.89, so r = 11 and the spread is 35.
  const int spread = 3 * r + 2;
  const QRectF box = path_.boundingRect().adjusted(-spread, -spread, spread, spread);
  const int w = int(std::ceil(box.width())), h = int(std::ceil(box.height()));
  // An empty outline, or one over this many pixels, gets no shadow; paintEvent skips a null image.
  if (w <= 0 || h <= 0 || w * h > 16 * 1024 * 1024) {
    shadow_ = QImage();
    return;
  }
  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves the padded box's top-left to the mask's origin.
    p.translate(-box.topLeft());
    p.fillPath(path_, Qt::black);
  }
  std::vector<float> a(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y) {
    const uchar* row = mask.constScanLine(y);
    for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y * w + x)] = row[x] / 255.f;
  }
  // Each pass blurs rows and then columns; three such pairs approach the Gaussian.
  for (int pass = 0; pass < 3; ++pass) {
    boxBlurAlpha(a, w, h, r, true);
    boxBlurAlpha(a, w, h, r, false);
  }
  shadow_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
  const QColor c = style_.shadowColor;
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(shadow_.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float alpha = a[static_cast<std::size_t>(y * w + x)] * float(c.alphaF());
      // The blurred coverage scales the shadow colour's own alpha, and it is premultiplied to
      // match the image format.
      row[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), int(std::lround(alpha * 255))));
    }
  }
  // The padded box moved by the style's offset, so with the default offset the shadow falls 8
  // pixels below the bubble.
  shadowOrigin_ = box.topLeft() + style_.shadowOffset;
}

void TooltipOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void TooltipOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The shadow is drawn first so the bubble's fill covers the part beneath it.
  if (!shadow_.isNull()) p.drawImage(shadowOrigin_, shadow_);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(path_, style_.backgroundColor);
  QPen pen(style_.borderColor, style_.borderWidth);
  // Miter joins keep the outline's corners pointed rather than rounded or bevelled.
  pen.setJoinStyle(Qt::MiterJoin);
  p.strokePath(path_, pen);
}

void TooltipOverlay::mousePressEvent(QMouseEvent* event) {
  // Presses on the bubble's own padding do not dismiss; the rest of the window does.
  pressOnDismissLayer_ = !path_.contains(event->position());
  event->accept();
}

void TooltipOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // A dismiss needs the press off the bubble and the release still inside the overlay, so
  // releasing outside the window does not dismiss.
  const bool tap = pressOnDismissLayer_ && rect().contains(event->position().toPoint());
  // Cleared before the callback runs, so no later press reuses it.
  pressOnDismissLayer_ = false;
  if (tap && onDismiss_) {
    auto dismiss = onDismiss_;  // the callback may delete this overlay
    dismiss();
  }
}

}  // namespace brindle
