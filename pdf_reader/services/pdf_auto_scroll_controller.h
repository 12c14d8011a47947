#pragma once
// Scrolls the viewer while a held mouse or stylus stays near its top or bottom edge (for
// example while a text selection is dragged past it): faster the nearer the edge.

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QTimer>

#include <functional>
#include <optional>

#include "platform/pdf/pdf_viewer.h"

namespace corvel {

enum class PointerKind { mouse, stylus, touch, trackpad, unknown };

class PdfAutoScrollController {
 public:
  static constexpr int kTickMs = 16;

  PdfAutoScrollController(pdf::PdfViewer* viewerController, std::function<QSizeF()> viewportSize,
                          double edgeZone = 60, double maxSpeed = 500);
  ~PdfAutoScrollController();

  void handlePointerDown(PointerKind kind);
  // position: in the viewer box.
  void handlePointerMove(QPointF position);
  void handlePointerUp() { _reset(); }
  void handlePointerCancel() { _reset(); }

  bool isScrolling() const { return timer_.isActive(); }
  void _stopScroll();
  // One tick of the timer.
  void _onScrollTick();

 private:
  void _reset();
  void _startScroll();
  void _checkEdgeZone();
  bool ready() const;

  QPointer<pdf::PdfViewer> viewerController_;
  std::function<QSizeF()> viewportSize_;
  double edgeZone_;
  double maxSpeed_;
  QTimer timer_;
  std::optional<QPointF> pointerPosition_;
  bool isPointerDown_ = false;
  std::optional<PointerKind> pointerKind_;
};

}  // namespace corvel
