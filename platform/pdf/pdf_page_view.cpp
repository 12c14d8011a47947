/*
 * Draws one page scaled to fit the widget and centred, with white under it, and asks the document
 * to render it again whenever the page's pixel size changes. Showing the widget, or resizing it
 * while visible, calls render. Each call bumps a generation counter, so only the newest result is
 * stored, painted and announced with rendered. If rendering fails, the page stays white.
 */
#include "platform/pdf/pdf_page_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "platform/async/continue_on_ui.h"

namespace corvel::pdf {

PdfPageView::PdfPageView(std::shared_ptr<PdfDocument> document, int pageNumber, QWidget* parent,
                         double maxScale)
    : QWidget(parent), document_(std::move(document)), pageNumber_(pageNumber), maxScale_(maxScale) {}

QRectF PdfPageView::pageRect() const {
  if (!document_ || pageNumber_ < 1 || pageNumber_ > document_->pageCount()) return {};
  const PdfPage& p = document_->page(pageNumber_);
  // The smaller ratio keeps the whole page inside the widget: a 100×200 pt page in a 300×200
  // widget gives s = min(3, 1) = 1.
  const double s = std::min(width() / p.width, height() / p.height);
  const QSizeF size(p.width * s, p.height * s);
  return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void PdfPageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = pageRect();
  if (r.isEmpty()) return;
  p.fillRect(r, Qt::white);
  if (!image_.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(r, image_);
  }
}

void PdfPageView::resizeEvent(QResizeEvent*) {
  if (isVisible()) render();
}

void PdfPageView::showEvent(QShowEvent*) { render(); }

void PdfPageView::render() {
  const QRectF r = pageRect();
  if (r.isEmpty() || document_->isDisposed()) return;
  const PdfPage& p = document_->page(pageNumber_);
  // This is device pixels per point, capped at maxScale_: a 792 pt page 400 px high at ratio 2
  // gives 800/792 ≈ 1.01, so the default cap of 50/72 ≈ 0.69 applies.
  const double scale = std::min(r.height() * devicePixelRatioF() / p.height, maxScale_);
  const QSize full(std::max(1, int(std::lround(p.width * scale))),
                   std::max(1, int(std::lround(p.height * scale))));
  // The size is recorded before the image arrives, so a render that fails is not asked for again
  // at the same size.
  if (full == renderedFor_) return;
  renderedFor_ = full;
  const quint64 generation = ++generation_;
  try {
    continueOnUi(document_->renderRegion(pageNumber_, full, QRect(QPoint(0, 0), full), 0xFFFFFFFF),
               this, [this, generation](QFuture<QImage> f) {
          // A later render call has raised generation_, so this older result is dropped.
          if (generation != generation_) return;
          try {
            f.waitForFinished();
            if (f.resultCount() == 0) return;  // its document went away
            image_ = f.result();
            update();
            emit rendered();
          } catch (...) {
            // A page that cannot render stays white.
          }
        });
  } catch (...) {
  }
}

}  // namespace corvel::pdf
