#pragma once
// Lies over one page of the viewer and turns a short tap into a popup dictionary lookup of the
// character under (or next to) it, from the page's own text layer.

#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <optional>

#include "platform/logging/logging.h"
#include "platform/pdf/pdf_viewer.h"

namespace corvel {

class PdfTextOverlay : public pdf::PdfPageOverlay {
  Q_OBJECT
 public:
  static constexpr double kMaxTapDistance = pdf::kTextTapReach;
  static constexpr double kMoveTolerance = 10;
  static constexpr int kMaxTapMs = pdf::kLongPressMs;

  // Opens the popup: character index (UTF-16 in text), context, window rectangle, text.
  using PopupFunction = std::function<void(int, QWidget*, const QRectF&, const QString&)>;

  // The viewer gives the page's text; onTextLayerDetected is told whether the page has one.
  PdfTextOverlay(pdf::PdfViewer* viewer, pdf::PdfPage page, QRectF pageRect, bool enabled,
                 std::function<void(bool)> onTextLayerDetected = {});

  const pdf::PdfPage& page() const { return page_; }
  void setPage(const pdf::PdfPage& page);
  bool lookupEnabled() const { return enabled_; }
  void setLookupEnabled(bool enabled);
  bool isLoading() const { return isLoading_; }
  bool isLoaded() const { return isLoaded_; }
  bool hasTextLayer() const { return pageText_ && !pageText_->fragments.isEmpty(); }
  // The no-text-layer sign is shown.
  bool showsWarning() const { return isLoaded_ && !hasTextLayer() && enabled_; }

  void pagePointerEvent(const pdf::PdfPointerEvent& event) override;
  QString toolTipAt(QPointF position) const override;

  // The nearest character within 12 pixels of p (box coordinates) and its rectangle there.
  struct Hit {
    int index = -1;
    QRectF rect;
    double distance = 0;
  };
  std::optional<Hit> nearestCharacter(QPointF p) const;
  // The same search over count rectangles in box coordinates; none skips a character.
  static std::optional<Hit> _nearestOf(int count, const std::function<std::optional<QRectF>(int)>& rectAt,
                                       QPointF p);
  void _handleTap(QPointF position);
  static double _distanceToRect(QPointF p, const QRectF& r);
  // Boxes are half open: the left and top edges belong to the box, the right and bottom not.
  static bool _holds(const QRectF& r, QPointF p);

  // Replaces the popup call (tests).
  void setPopupFunction(PopupFunction f) { popup_ = std::move(f); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void _loadText();
  void _showPopupForCharIndex(int index, const QRectF& rect);
  void _resetPointerInteraction();
  QRectF warningRect() const;

  QPointer<pdf::PdfViewer> viewer_;
  pdf::PdfPage page_;
  QRectF pageRect_;
  bool enabled_;
  std::function<void(bool)> onTextLayerDetected_;
  PopupFunction popup_;

  std::optional<pdf::PdfPageText> pageText_;
  bool isLoading_ = true;
  bool isLoaded_ = false;
  int loadingPage_ = -1;
  std::optional<QPointF> downPosition_;
  std::optional<qint64> downTime_;  // the press event's timestamp, ms
  bool moved_ = false;
  logging::Logger logger_{"PdfTextOverlay"};
};

}  // namespace corvel
