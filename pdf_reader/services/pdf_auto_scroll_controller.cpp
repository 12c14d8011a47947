#include "pdf_reader/services/pdf_auto_scroll_controller.h"

#include <algorithm>

namespace corvel {

PdfAutoScrollController::PdfAutoScrollController(pdf::PdfViewer* viewerController,
                                                 std::function<QSizeF()> viewportSize,
                                                 double edgeZone, double maxSpeed)
    : viewerController_(viewerController),
      viewportSize_(std::move(viewportSize)),
      edgeZone_(edgeZone),
      maxSpeed_(maxSpeed) {
  timer_.setInterval(kTickMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { _onScrollTick(); });
}

PdfAutoScrollController::~PdfAutoScrollController() { _stopScroll(); }

void PdfAutoScrollController::handlePointerDown(PointerKind kind) {
  isPointerDown_ = true;
  pointerKind_ = kind;
}

void PdfAutoScrollController::handlePointerMove(QPointF position) {
  if (!isPointerDown_) return;
  // Touch and trackpad drags pan the viewer themselves.
  if (pointerKind_ != PointerKind::mouse && pointerKind_ != PointerKind::stylus) return;
  pointerPosition_ = position;
  _checkEdgeZone();
}

void PdfAutoScrollController::_reset() {
  isPointerDown_ = false;
  pointerPosition_.reset();
  pointerKind_.reset();
  _stopScroll();
}

void PdfAutoScrollController::_stopScroll() { timer_.stop(); }

void PdfAutoScrollController::_startScroll() {
  if (!timer_.isActive()) timer_.start();
}

bool PdfAutoScrollController::ready() const { return viewerController_ && viewerController_->isReady(); }

void PdfAutoScrollController::_checkEdgeZone() {
  const QSizeF size = viewportSize_ ? viewportSize_() : QSizeF();
  if (!pointerPosition_ || !ready() || size.isEmpty()) return _stopScroll();
  const double y = pointerPosition_->y();
  const double h = size.height();
  const bool top = y <= edgeZone_ && y < h - y;
  const bool bottom = h - y <= edgeZone_;
  if (top || bottom) {
    _startScroll();
  } else {
    _stopScroll();
  }
}

void PdfAutoScrollController::_onScrollTick() {
  const QSizeF size = viewportSize_ ? viewportSize_() : QSizeF();
  if (!isPointerDown_ || !ready() || !pointerPosition_ || size.isEmpty()) return _stopScroll();
  const double y = pointerPosition_->y();
  const double h = size.height();
  const double d = std::min(y, h - y);
  if (d > edgeZone_) return _stopScroll();
  const double direction = y < h - y ? 1.0 : -1.0;
  pdf::PdfTransform t = viewerController_->transform();
  // Document units, so that the speed on the screen does not depend on the zoom.
  const double step = direction * (1 - d / edgeZone_) * maxSpeed_ * kTickMs / 1000.0 / t.scale;
  t.translation.ry() += step * t.scale;
  viewerController_->setTransform(viewerController_->limited(t));
}

}  // namespace corvel
