#pragma once
// The reader screen's highlight road: the tab's highlight service and the colour service, the
// edit runner that keeps the view where it was, highlighting the selection, choosing a colour,
// saving, the context menu entries, and the snapshot that covers the pages while they render
// again after a change.

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QTimer>
#include <QWidget>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/logging/logging.h"
#include "platform/pdf/pdf_viewer.h"
#include "platform/registry/observable.h"

class QMenu;
class QVariantAnimation;

namespace corvel {

class PdfAnnotationService;
class PdfAnnotationServiceRegistry;
class PdfHighlightColorService;
class PdfHighlightPalette;

// The image of the viewer laid over it while the pages render again; lets every pointer event
// through.
class PdfViewportSnapshot : public QWidget {
 public:
  explicit PdfViewportSnapshot(QWidget* parent);
  void setImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  const QImage& image() const { return image_; }
  void setOpacity(double opacity) {
    opacity_ = opacity;
    update();
  }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
  double opacity_ = 1;
};

class PdfReaderHighlights : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSnapshotFadeDelayMs = 350;
  static constexpr int kSnapshotFadeMs = 180;

  struct Hooks {
    std::function<void(const QString& message, std::exception_ptr error)> showFailure;
    std::function<void(const QString& message)> showMessage;
    std::function<void()> rebuild;
    // After every change of the highlight service (the screen follows its path).
    std::function<void()> annotationsChanged;
  };

  PdfReaderHighlights(QWidget* screen, pdf::PdfViewer* viewer, const QString& tabId, Hooks hooks);
  ~PdfReaderHighlights() override;

  // The service is supported and idle and the screen runs no edit.
  bool _canEdit() const;
  bool hasTextSelection() const;
  bool isEditing() const { return isEditing_; }
  bool isChoosingColor() const { return isChoosingColor_; }
  std::optional<QRgb> selectedColor() const;
  const std::shared_ptr<PdfAnnotationService>& annotations() const { return annotations_; }
  const std::shared_ptr<PdfHighlightColorService>& colors() const { return colors_; }
  PdfViewportSnapshot* snapshot() const { return snapshot_.data(); }
  bool isSnapshotVisible() const { return isSnapshotVisible_; }
  PdfHighlightPalette* palette() const;

  void _attachAnnotations(std::shared_ptr<pdf::PdfDocument> document);
  QFuture<void> _runEdit(std::function<QFuture<void>()> operation);
  QFuture<void> _highlightSelection();
  QFuture<void> _chooseColor();
  QFuture<void> _save(bool saveAs = false);
  // The first step of every viewer change: a pan or zoom removes the snapshot at once.
  void onViewChanged();
  void fillContextMenu(QMenu& menu);
  // Stops listening, unregisters and disposes the highlight service.
  void dispose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _onAnnotationsChanged();
  QFuture<void> _refreshAnnotationImages();
  QImage renderViewer() const;
  void hideSnapshot(bool fade);
  void releaseSnapshot();

  QPointer<QWidget> screen_;
  QPointer<pdf::PdfViewer> viewer_;
  QString tabId_;
  Hooks hooks_;
  logging::Logger logger_{"PdfReaderScreen"};
  std::shared_ptr<PdfAnnotationService> annotations_;
  std::shared_ptr<PdfHighlightColorService> colors_;
  std::shared_ptr<PdfAnnotationServiceRegistry> registry_;
  ChangeNotifier::ListenerId annotationsListener_ = 0;
  ChangeNotifier::ListenerId colorsListener_ = 0;
  bool disposed_ = false;

  bool isEditing_ = false;
  bool isChoosingColor_ = false;
  QPointer<PdfHighlightPalette> palette_;
  int lastAnnotationRevision_ = 0;
  QFuture<void> annotationRefresh_;
  // The viewer as it looked when the running edit began, and its transformation then.
  QImage editImage_;
  std::array<double, 16> editMatrix_{};

  QPointer<PdfViewportSnapshot> snapshot_;
  bool isSnapshotVisible_ = false;
  std::array<double, 16> snapshotMatrix_{};
  QTimer snapshotFadeTimer_;
  QVariantAnimation* fade_ = nullptr;
};

}  // namespace corvel
