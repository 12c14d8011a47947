/*
 * Loads one page's text layer in the background, draws a warning sign when lookup is on but the
 * page has no text, and turns a short, still press into a popup lookup of the character under or
 * near it. The constructor starts loading, and so does setPage when the page number changes. The
 * result is accepted only if loadingPage_ still names the page it was asked for. Pointer events
 * collect the press position, its timestamp and a moved flag until release. A qualifying release
 * maps every character box through the page's rectToImage and lets _nearestOf pick the one holding
 * the tap, or the nearest within kMaxTapDistance.
 */
#include "pdf_reader/views/pdf_text_overlay.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <exception>
#include <limits>

#include "brindle/brindle.h"
#include "platform/async/continue_on_ui.h"

namespace corvel {

// popup_ starts out calling Brindle; setPopupFunction swaps it for another. Loading starts at
// once, so isLoading_ holds from construction.
PdfTextOverlay::PdfTextOverlay(pdf::PdfViewer* viewer, pdf::PdfPage page, QRectF pageRect,
                               bool enabled, std::function<void(bool)> onTextLayerDetected)
    : viewer_(viewer),
      page_(std::move(page)),
      pageRect_(pageRect),
      enabled_(enabled),
      onTextLayerDetected_(std::move(onTextLayerDetected)),
      popup_([](int index, QWidget* context, const QRectF& rect, const QString& text) {
        brindle::Brindle::showPopupForText(index, context, rect, text);
      }) {
  setObjectName(QStringLiteral("PdfTextOverlay"));
  _loadText();
}

void PdfTextOverlay::setPage(const pdf::PdfPage& page) {
  // A page with the same number replaces page_ without reloading, so the next tap uses the new
  // mapping and the text already loaded.
  const bool other = page.pageNumber != page_.pageNumber;
  page_ = page;
  if (other) _loadText();
}

void PdfTextOverlay::setLookupEnabled(bool enabled) {
  // update() repaints so the warning sign appears or disappears with the setting.
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  update();
}

void PdfTextOverlay::_loadText() {
  // loadingPage_ marks the page this load is for; finish drops any reply whose page number no
  // longer matches it.
  loadingPage_ = page_.pageNumber;
  isLoading_ = true;
  isLoaded_ = false;
  // isLoaded_ is now false, so this repaint hides the sign while loading.
  update();
  // Without a viewer the overlay stays loading and onTextLayerDetected_ is never called.
  if (!viewer_) return;
  const int number = page_.pageNumber;
  // The QPointer lets finish notice an overlay destroyed before the future completes.
  QPointer<PdfTextOverlay> self(this);
  auto finish = [self, number](std::optional<pdf::PdfPageText> text) {
    if (!self || self->loadingPage_ != number) return;
    self->pageText_ = std::move(text);
    self->isLoading_ = false;
    self->isLoaded_ = true;
    self->update();
    // The report is false for a page without fragments and also for a load that failed, since both
    // leave no text layer.
    if (self->onTextLayerDetected_) self->onTextLayerDetected_(self->hasTextLayer());
  };
  continueOnUi(viewer_->loadPageText(number), this, [finish](const QFuture<pdf::PdfPageText>& done) {
    try {
      QFuture<pdf::PdfPageText> loaded = done;
      // result() rethrows an exception stored in the future; the catch below turns that into an
      // empty result.
      loaded.waitForFinished();
      // A viewer gone meanwhile leaves no text to read.
      finish(loaded.resultCount() > 0 ? std::optional(loaded.result()) : std::nullopt);
    } catch (...) {
      // Shown and reported like a page without a text layer.
      finish(std::nullopt);
    }
  });
}

// A 16 px square 8 px in from the bottom-right corner; on a 500 × 700 overlay it spans x 476–492
// and y 676–692.
QRectF PdfTextOverlay::warningRect() const { return QRectF(width() - 8 - 16, height() - 8 - 16, 16, 16); }

void PdfTextOverlay::paintEvent(QPaintEvent*) {
  if (!showsWarning()) return;
  // An amber warning triangle with an exclamation mark.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(0.7);
  const QRectF r = warningRect();
  QPainterPath triangle;
  // Apex at the top centre, base along the bottom, 1 px in from top and bottom.
  triangle.moveTo(r.center().x(), r.top() + 1);
  triangle.lineTo(r.right() - 0.5, r.bottom() - 1);
  triangle.lineTo(r.left() + 0.5, r.bottom() - 1);
  triangle.closeSubpath();
  p.fillPath(triangle, QColor(0xFF, 0x98, 0x00));
  p.setPen(QPen(Qt::white, 1.6));
  // The stroke runs from 6 px below the top to 6 px above the bottom, and the dot sits 3.5 px
  // above the bottom.
  p.drawLine(QPointF(r.center().x(), r.top() + 6), QPointF(r.center().x(), r.bottom() - 6));
  p.drawPoint(QPointF(r.center().x(), r.bottom() - 3.5));
}

QString PdfTextOverlay::toolTipAt(QPointF position) const {
  if (showsWarning() && warningRect().contains(position))
    return QStringLiteral("No text layer found on this page. Dictionary lookup unavailable.");
  return {};
}

void PdfTextOverlay::pagePointerEvent(const pdf::PdfPointerEvent& event) {
  switch (event.type) {
    case pdf::PdfPointerEvent::down:
      downPosition_ = event.position;
      downTime_ = event.timestamp;
      moved_ = false;
      break;
    case pdf::PdfPointerEvent::move:
      // Distance is measured from the press, not from the last move, and moved_ is never cleared
      // before reset, so straying more than 10 px and coming back still cancels the tap.
      if (downPosition_ && QLineF(*downPosition_, event.position).length() > kMoveTolerance) moved_ = true;
      break;
    case pdf::PdfPointerEvent::up:
      // Timed by the events' own timestamps: a click that waited behind a busy UI thread is
      // still a tap.
      if (downPosition_ && downTime_ && event.timestamp - *downTime_ < kMaxTapMs && !moved_) {
        const QPointF at = *downPosition_;
        // Cleared before the popup opens, so the press state is already empty while _handleTap
        // runs; the reset after the if covers releases that are not taps.
        _resetPointerInteraction();
        _handleTap(at);
      }
      _resetPointerInteraction();
      break;
    case pdf::PdfPointerEvent::cancel:
      // With the press dropped, a later up finds no downPosition_ and taps nothing.
      _resetPointerInteraction();
      break;
  }
}

void PdfTextOverlay::_resetPointerInteraction() {
  downPosition_.reset();
  downTime_.reset();
  moved_ = false;
}

bool PdfTextOverlay::_holds(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

double PdfTextOverlay::_distanceToRect(QPointF p, const QRectF& r) {
  if (_holds(r, p)) return 0;
  // Clamping finds the box point nearest p. For p (30, 5) and box (0, 0, 10, 20) that is (10, 5),
  // at distance 20. A point on the right or bottom edge is not held, yet lands at distance 0.
  const double x = std::clamp(p.x(), r.left(), r.right());
  const double y = std::clamp(p.y(), r.top(), r.bottom());
  return std::hypot(p.x() - x, p.y() - y);
}

std::optional<PdfTextOverlay::Hit> PdfTextOverlay::nearestCharacter(QPointF p) const {
  if (!pageText_) return std::nullopt;
  // Through the page's own mapping, so a rotated page or a box away from the origin lands on
  // the character drawn under the tap.
  const QSizeF box = size();
  const auto& rects = pageText_->charRects;
  return _nearestOf(int(rects.size()), [&](int i) -> std::optional<QRectF> {
    // Characters PDFium generated (spaces, line breaks) have no place on the page.
    if (rects[i] == pdf::PdfRect{}) return std::nullopt;
    // normalized() makes the width and height positive whatever the mapping yields for rotated
    // pages.
    return page_.rectToImage(rects[i], box).normalized();
  }, p);
}

std::optional<PdfTextOverlay::Hit> PdfTextOverlay::_nearestOf(
    int count, const std::function<std::optional<QRectF>(int)>& rectAt, QPointF p) {
  std::optional<Hit> best;
  for (int i = 0; i < count; ++i) {
    const std::optional<QRectF> r = rectAt(i);
    if (!r) continue;
    // Only a box that holds the point stops the search: on the shared edge of two touching
    // boxes the earlier one is at distance 0 too, but the point belongs to the later.
    if (_holds(*r, p)) return Hit{i, *r, 0};
    const double d = _distanceToRect(p, *r);
    // Strict < keeps the earliest of equally distant boxes.
    if (!best || d < best->distance) best = Hit{i, *r, d};
  }
  // The bound is inclusive: 12 px away is a hit, 12.5 px is not.
  if (best && best->distance <= kMaxTapDistance) return best;
  return std::nullopt;
}

void PdfTextOverlay::_handleTap(QPointF position) {
  if (!enabled_ || !pageText_) return;
  try {
    // An exception from mapping or from popup_ is logged and does not leave the pointer event
    // handler.
    if (auto hit = nearestCharacter(position)) _showPopupForCharIndex(hit->index, hit->rect);
  } catch (const std::exception& e) {
    logger_.warning("Could not look up the tapped character", e.what());
  } catch (...) {
    logger_.warning("Could not look up the tapped character", "unknown error");
  }
}

void PdfTextOverlay::_showPopupForCharIndex(int index, const QRectF& rect) {
  QWidget* top = window();
  if (!top) return;
  // The overlay's origin in top-level window coordinates, plus the character's top-left in the
  // overlay.
  const QPointF corner = QPointF(mapTo(top, QPoint(0, 0))) + rect.topLeft();
  popup_(index, this, QRectF(corner, rect.size()), pageText_->fullText);
}

}  // namespace corvel
