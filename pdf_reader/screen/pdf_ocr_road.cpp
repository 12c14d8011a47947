#include "pdf_reader/screen/pdf_ocr_road.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QWidget>

#include "brindle/brindle.h"
#include "pdf_reader/services/pdf_ocr_service.h"
#include "platform/async/continue_on_ui.h"
#include "core/app/service_locator.h"
#include "core/home/transient_message.h"

namespace corvel {

PdfOcrRoad::PdfOcrRoad(QWidget* screen, std::optional<bool> explicitSetting, Hooks hooks,
                       std::shared_ptr<PdfOcrService> service)
    : QObject(screen),
      screen_(screen),
      hooks_(std::move(hooks)),
      service_(std::move(service)),
      ocrEnabled_(explicitSetting) {
  bar_ = new QProgressBar(screen);
  bar_->setObjectName(QStringLiteral("OcrProgressBar"));
  bar_->setRange(0, 0);  // under way, length unknown
  bar_->setTextVisible(false);
  bar_->setFixedHeight(kBarHeight);
  bar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  opacity_ = new QGraphicsOpacityEffect(bar_);
  opacity_->setOpacity(0);
  bar_->setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  fade_->setDuration(kFadeMs);
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    // The bar leaves once it has faded out while no lookup runs.
    if (!running_ && opacity_->opacity() == 0) {
      showProgress_ = false;
      bar_->hide();
    }
  });
  bar_->hide();
  if (ocrEnabled_.value_or(false)) warmUp();
}

PdfOcrRoad::~PdfOcrRoad() { holdBusyCursor(false); }

PdfOcrService& PdfOcrRoad::service() {
  if (!service_) service_ = serviceLocator().get<PdfOcrService>();
  return *service_;
}

bool PdfOcrRoad::isPageMissingTextLayer(int pageNumber) const {
  const auto it = pageHasTextLayer_.constFind(pageNumber);
  return it != pageHasTextLayer_.constEnd() && !it.value();
}

bool PdfOcrRoad::isCurrentPageMissingTextLayer() const { return isPageMissingTextLayer(hooks_.currentPage()); }

bool PdfOcrRoad::isOcrEnabledForPage(int pageNumber) const {
  return ocrEnabled_ ? *ocrEnabled_ : isPageMissingTextLayer(pageNumber);
}

bool PdfOcrRoad::isOcrEnabled() const { return isOcrEnabledForPage(hooks_.currentPage()); }

void PdfOcrRoad::warmUp() {
  if (warmUpRequested_) return;
  warmUpRequested_ = true;
  service().warmUp();
}

void PdfOcrRoad::handleToggleRequested(bool value) {
  ocrEnabled_ = value;
  hooks_.changed();
  if (value) warmUp();
  hooks_.stored(value);
}

void PdfOcrRoad::onPageTextLayerDetected(int pageNumber, bool hasTextLayer) {
  const auto it = pageHasTextLayer_.constFind(pageNumber);
  if (it != pageHasTextLayer_.constEnd() && it.value() == hasTextLayer) return;
  pageHasTextLayer_[pageNumber] = hasTextLayer;
  if (!ocrEnabled_ && !hasTextLayer) warmUp();
  // In automatic mode every page's overlay follows its own page, not only the current one.
  if (!ocrEnabled_ && screen_) hooks_.changed();
}

bool PdfOcrRoad::handleTap(const pdf::PdfTap& tap) {
  if (tap.kind != pdf::PdfTapKind::single || tap.onSelectedText) return false;
  pdf::PdfViewer* viewer = hooks_.viewer();
  if (!viewer) return false;
  const std::optional<pdf::PdfPageHit> hit = viewer->hitTest(tap.documentPosition);
  if (!hit) return false;
  if (!hooks_.popupDictEnabled()) return false;
  // Decided by the page that was tapped, not the one the toolbar calls current.
  if (!isOcrEnabledForPage(hit->page.pageNumber)) return false;
  lookup(*hit);
  return true;
}

void PdfOcrRoad::lookup(pdf::PdfPageHit hit) {
  if (!hooks_.popupDictEnabled() || running_) return;
  pdf::PdfViewer* viewer = hooks_.viewer();
  if (!viewer || !viewer->document()) return;
  const int generation = hooks_.popupDictGeneration();
  setRunning(true);
  brindle::Brindle::hideActivePopup();
  QPointer<pdf::PdfViewer> target(viewer);
  const int pageNumber = hit.page.pageNumber;
  continueOnUi(
      service().lookupAtPoint(viewer->document(), pageNumber, hit.pagePoint), this,
      [this, target, generation, pageNumber](QFuture<std::optional<PdfOcrLookup>> done) {
        setRunning(false);
        if (done.isCanceled() || done.resultCount() == 0) return;
        const std::optional<PdfOcrLookup> found = done.result();
        if (!found && screen_ && service().takeStartFailureNotice()) {
          showTransientMessage(screen_, QString::fromLatin1(kOcrCannotStartMessage));
        }
        if (!found || !target || !screen_ || !screen_->isVisible()) return;
        if (!hooks_.popupDictEnabled() || hooks_.popupDictGeneration() != generation) return;
        const pdf::PdfRect& r = found->charRect;
        const std::optional<QPointF> topLeft = target->pageToDocument(pageNumber, QPointF(r.left, r.top));
        const std::optional<QPointF> bottomRight =
            target->pageToDocument(pageNumber, QPointF(r.right, r.bottom));
        if (!topLeft || !bottomRight) return;
        QWidget* top = target->window();
        if (!top) return;
        const QPointF origin = QPointF(target->mapTo(top, QPoint(0, 0)));
        const QPointF a = origin + target->documentToViewer(*topLeft);
        const QPointF b = origin + target->documentToViewer(*bottomRight);
        brindle::Brindle::showPopupForText(found->charIndex, target, QRectF(a, b).normalized(),
                                           found->text);
      });
}

void PdfOcrRoad::setRunning(bool running) {
  running_ = running;
  holdBusyCursor(running && screen_);
  if (!screen_) return;
  if (running) {
    showProgress_ = true;
    layout();
    bar_->show();
    bar_->raise();
  }
  fade_->stop();
  fade_->setStartValue(opacity_->opacity());
  fade_->setEndValue(running ? 1.0 : 0.0);
  fade_->start();
}

// Over the whole reader: the viewer and the toolbar set cursors of their own, which a cursor
// of the screen's would not cover.
void PdfOcrRoad::holdBusyCursor(bool hold) {
  if (hold == busyCursorHeld_) return;
  busyCursorHeld_ = hold;
  if (hold) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

void PdfOcrRoad::layout() {
  if (!screen_) return;
  bar_->setGeometry(0, kBarTop, screen_->width(), kBarHeight);
}

}  // namespace corvel
