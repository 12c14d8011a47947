#include "pdf_reader/screen/pdf_reader_highlights.h"

#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPromise>
#include <QVariantAnimation>

#include "brindle/brindle.h"
#include "core/app/service_locator.h"
#include "pdf_reader/services/future_value.h"
#include "pdf_reader/services/pdf_annotation_service.h"
#include "pdf_reader/services/pdf_highlight_color_service.h"
#include "pdf_reader/views/pdf_highlight_palette.h"
#include "platform/async/continue_on_ui.h"

namespace corvel {
PdfViewportSnapshot::PdfViewportSnapshot(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PdfViewportSnapshot"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void PdfViewportSnapshot::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(this);
  p.setOpacity(opacity_);
  p.drawImage(rect(), image_);
}

PdfReaderHighlights::PdfReaderHighlights(QWidget* screen, pdf::PdfViewer* viewer, const QString& tabId, Hooks hooks)
    : QObject(screen), screen_(screen), viewer_(viewer), tabId_(tabId), hooks_(std::move(hooks)) {
  auto& locator = serviceLocator();
  annotations_ = locator.get<PdfAnnotationService>();
  annotations_->initialize(tabId_);
  colors_ = locator.get<PdfHighlightColorService>();
  registry_ = locator.get<PdfAnnotationServiceRegistry>();
  registry_->registerService(tabId_, annotations_);
  annotationsListener_ = annotations_->addListener([this] { _onAnnotationsChanged(); });
  colorsListener_ = colors_->addListener([this] {
    if (!disposed_) hooks_.rebuild();
  });

  snapshot_ = new PdfViewportSnapshot(viewer);
  viewer->installEventFilter(this);
  snapshotFadeTimer_.setSingleShot(true);
  connect(&snapshotFadeTimer_, &QTimer::timeout, this, [this] { hideSnapshot(true); });
  viewer->setContextMenuBuilder([this](QMenu& menu) { fillContextMenu(menu); });
  connect(viewer, &pdf::PdfViewer::textSelectionChanged, this, [this] {
    if (!disposed_) hooks_.rebuild();
  });
}

PdfReaderHighlights::~PdfReaderHighlights() { dispose(); }

void PdfReaderHighlights::dispose() {
  if (disposed_) return;
  disposed_ = true;
  snapshotFadeTimer_.stop();
  releaseSnapshot();
  annotations_->removeListener(annotationsListener_);
  colors_->removeListener(colorsListener_);
  registry_->unregister(tabId_);
  annotations_->dispose();
  if (viewer_) {
    viewer_->removeEventFilter(this);
    viewer_->setContextMenuBuilder({});
  }
}

bool PdfReaderHighlights::_canEdit() const {
  return !disposed_ && annotations_->isSupported() && !annotations_->isBusy() && !isEditing_;
}

bool PdfReaderHighlights::hasTextSelection() const { return viewer_ && viewer_->hasSelection(); }

PdfHighlightPalette* PdfReaderHighlights::palette() const { return palette_.data(); }

std::optional<QRgb> PdfReaderHighlights::selectedColor() const { return colors_->selectedColor(); }

void PdfReaderHighlights::_attachAnnotations(std::shared_ptr<pdf::PdfDocument> document) {
  if (disposed_ || !viewer_) return;
  continueOnUi(annotations_->attachDocument(std::move(document), viewer_->documentRef()), this,
               [this](QFuture<void> done) {
                 try {
                   futureValue(done);
                 } catch (const OperationCancelled&) {
                 } catch (...) {
                   hooks_.showFailure(QStringLiteral("Could not load PDF highlights"), std::current_exception());
                 }
               });
}

// --- Edits

QFuture<void> PdfReaderHighlights::_runEdit(std::function<QFuture<void>()> operation) {
  if (!_canEdit() || !viewer_) return QtFuture::makeReadyFuture();
  const pdf::PdfTransform saved = viewer_->transform();
  // The pages as they are now cover the viewer while they render again after the change.
  editImage_ = viewer_->isReady() ? renderViewer() : QImage();
  editMatrix_ = saved.toMatrix();
  isEditing_ = true;
  hooks_.rebuild();
  QFuture<void> running;
  try {
    running = operation();
  } catch (...) {
    running = QtFuture::makeExceptionalFuture(std::current_exception());
  }
  return continueOnUi(running, this,
                      [this, saved](QFuture<void> done) {
                        try {
                          futureValue(done);
                        } catch (const OperationCancelled&) {
                        } catch (...) {
                          hooks_.showFailure(QStringLiteral("PDF operation failed"), std::current_exception());
                        }
                        const QFuture<void> refresh =
                            annotationRefresh_.isValid() ? annotationRefresh_ : QtFuture::makeReadyFuture();
                        return continueOnUi(refresh, this, [this, saved](QFuture<void>) {
                          if (viewer_ && viewer_->isReady()) viewer_->setTransform(saved);
                          isEditing_ = false;
                          editImage_ = QImage();
                          hooks_.rebuild();
                        });
                      })
      .unwrap();
}

QFuture<void> PdfReaderHighlights::_highlightSelection() {
  return _runEdit([this]() -> QFuture<void> {
    const QList<pdf::PdfTextRange> ranges = viewer_->selectedRanges();
    auto applied = annotations_->applyHighlightColor(ranges, colors_->selectedColor());
    return continueOnUi(applied, this,
                        [this](QFuture<void> done) {
                          futureValue(done);
                          return viewer_ ? viewer_->clearTextSelection() : QtFuture::makeReadyFuture();
                        })
        .unwrap();
  });
}

QFuture<void> PdfReaderHighlights::_save(bool saveAs) {
  return _runEdit([this, saveAs]() -> QFuture<void> {
    return continueOnUi(annotations_->save(saveAs), this, [this](QFuture<bool> done) {
      if (futureValue(done) && !disposed_) hooks_.showMessage(QStringLiteral("PDF saved"));
    });
  });
}

QFuture<void> PdfReaderHighlights::_chooseColor() {
  if (!_canEdit() || isChoosingColor_ || !screen_) return QtFuture::makeReadyFuture();
  isChoosingColor_ = true;
  brindle::Brindle::hideActivePopup();
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  palette_ = new PdfHighlightPalette(colors_, colors_->selectedColor(), screen_);
  palette_->setAttribute(Qt::WA_DeleteOnClose);
  connect(palette_, &QDialog::finished, this, [this, promise](int) {
    const std::optional<PdfHighlightPaletteResult> result = palette_ ? palette_->paletteResult() : std::nullopt;
    auto done = [this, promise] {
      isChoosingColor_ = false;
      promise->finish();
    };
    // Choosing a colour sets the colour of the next highlight; no highlight changes.
    if (disposed_ || !result || !_canEdit()) return done();
    QFuture<void> selecting;
    try {
      selecting = colors_->selectColor(result->color);
    } catch (...) {
      selecting = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    continueOnUi(selecting, this, [this, done](QFuture<void> selected) {
      try {
        futureValue(selected);
      } catch (const OperationCancelled&) {
      } catch (...) {
        hooks_.showFailure(QStringLiteral("Could not update highlight color"), std::current_exception());
      }
      done();
    });
  });
  palette_->open();
  return promise->future();
}

void PdfReaderHighlights::fillContextMenu(QMenu& menu) {
  if (!_canEdit() || !hasTextSelection()) return;
  QAction* highlight = menu.addAction(QStringLiteral("Highlight"));
  connect(highlight, &QAction::triggered, this, [this] {
    QTimer::singleShot(0, this, [this] { _highlightSelection(); });
  });
  QAction* color = menu.addAction(QStringLiteral("Highlight color\u2026"));
  connect(color, &QAction::triggered, this, [this] {
    QTimer::singleShot(0, this, [this] { _chooseColor(); });
  });
}

// --- Snapshot

void PdfReaderHighlights::_onAnnotationsChanged() {
  if (disposed_) return;
  const int revision = annotations_->revision();
  if (revision != lastAnnotationRevision_) {
    lastAnnotationRevision_ = revision;
    if (viewer_ && viewer_->isReady()) annotationRefresh_ = _refreshAnnotationImages();
  }
  hooks_.annotationsChanged();
  hooks_.rebuild();
}

QImage PdfReaderHighlights::renderViewer() const {
  const qreal dpr = viewer_->devicePixelRatioF();
  QImage image(viewer_->size() * dpr, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  // Without the children: the snapshot itself is one of them.
  viewer_->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  return image;
}

QFuture<void> PdfReaderHighlights::_refreshAnnotationImages() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  // After the current frame.
  QTimer::singleShot(0, this, [this, promise] {
    if (disposed_ || !viewer_ || !snapshot_ || !viewer_->isReady()) return promise->finish();
    try {
      const std::array<double, 16> now = viewer_->transform().toMatrix();
      QImage image = !editImage_.isNull() && editMatrix_ == now ? editImage_ : renderViewer();
      if (image.isNull()) throw std::runtime_error("the viewer could not be drawn into an image");
      if (fade_) fade_->stop();
      snapshot_->setImage(std::move(image));
      snapshot_->setOpacity(1);
      snapshot_->setGeometry(viewer_->rect());
      snapshot_->show();
      snapshot_->raise();
      snapshotMatrix_ = now;
      isSnapshotVisible_ = true;
    } catch (...) {
      logger_.warning("Could not retain PDF viewport", pdf::exceptionText(std::current_exception()));
    }
    // The pages render again with the changed annotations.
    viewer_->invalidateCache();
    snapshotFadeTimer_.start(kSnapshotFadeDelayMs);
    promise->finish();
  });
  return promise->future();
}

void PdfReaderHighlights::hideSnapshot(bool fade) {
  isSnapshotVisible_ = false;
  if (!fade || !snapshot_ || snapshot_->image().isNull()) return releaseSnapshot();
  if (!fade_) {
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(kSnapshotFadeMs);
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) {
              if (snapshot_) snapshot_->setOpacity(v.toDouble());
            });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
      if (!isSnapshotVisible_) releaseSnapshot();
    });
  }
  fade_->stop();
  fade_->setStartValue(snapshot_->opacity());
  fade_->setEndValue(0.0);
  fade_->start();
}

void PdfReaderHighlights::releaseSnapshot() {
  if (fade_) fade_->stop();
  isSnapshotVisible_ = false;
  if (!snapshot_) return;
  snapshot_->hide();
  snapshot_->setImage(QImage());
}

void PdfReaderHighlights::onViewChanged() {
  if (!viewer_ || !snapshot_ || snapshot_->image().isNull()) return;
  if (viewer_->transform().toMatrix() == snapshotMatrix_) return;
  // A pan or zoom during the snapshot removes it at once.
  snapshotFadeTimer_.stop();
  releaseSnapshot();
}

bool PdfReaderHighlights::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && snapshot_ && viewer_ && watched == static_cast<QObject*>(viewer_.data()))
    snapshot_->setGeometry(viewer_->rect());
  return QObject::eventFilter(watched, event);
}

}  // namespace corvel
