/*
 * Shows a PDF as a vertical column of pages in a QWidget, with panning, zoom animation, inertia,
 * tiled background rendering, text selection, per-page overlay widgets and paint callbacks.
 * openData opens a document asynchronously, and onOpened lays the pages out with relayout and sets
 * an initial fit-width transform. Every change of transform_ goes through applyTransform and
 * viewChanged, which update the current page, the overlays and the render queue; after a scale
 * change, new renders wait on renderTimer_ until the zoom rests. startRenders asks planRenders for
 * images, keeps at most two renders in flight and stores results in cache_, which paintPage draws
 * with the selection and paint callbacks on top. generation_ and cacheGeneration_ let late async
 * results for a closed document or a cleared cache be dropped.
 */
#include "platform/pdf/pdf_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "platform/async/continue_on_ui.h"
#include "platform/translations/toolkit_texts.h"

namespace corvel::pdf {
namespace {

// Each finished render calls startRenders again, which takes the next wanted request once a slot
// is free.
constexpr int kMaxRendersInFlight = 2;
// A new scale is rendered once the zoom has rested this long.
constexpr int kScaleSettleMs = 150;
// A move of at most this many viewer pixels from the press still counts as a tap.
constexpr double kTapSlop = 4;
// Passed as maxDistance so that textPositionAt accepts the nearest character however far away it
// is.
constexpr double kAnyDistance = std::numeric_limits<double>::infinity();

}  // namespace

// 4×4 matrix in column-major order: the scale sits on the x and y diagonal entries and the
// translation in entries 12 and 13.
std::array<double, 16> PdfTransform::toMatrix() const {
  return {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1, 0, translation.x(), translation.y(), 0, 1};
}

PdfPageOverlay::PdfPageOverlay(QWidget* parent) : QWidget(parent) {
  // The viewer forwards pointer events to overlays itself through forwardToOverlays, so the
  // overlay widgets never take mouse input directly.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// State of one left-button press, from mousePressEvent until release; mode decides what moving
// does: pan, a selection that begins once the press moves, or dragging the scroll thumb.
struct PdfViewer::Drag {
  enum Mode { none, pan, maybeSelect, select, thumb } mode = none;
  QPointF pressPos;
  QPointF pressDocument;
  bool moved = false;
  bool longPressed = false;
  // Number of this press, so that a queued long-press check left over from an earlier press is
  // ignored.
  quint64 serial = 0;
  qint64 pressTime = 0;  // the press event's timestamp
  PdfTransform startTransform;
  // Recent (milliseconds since press, position) pairs, from which the release velocity for inertia
  // is derived.
  std::deque<std::pair<qint64, QPointF>> samples;
  QElapsedTimer clock;
  // Text position under the press; a selection drag starts here.
  std::optional<PdfTextPosition> anchor;
};

PdfViewer::PdfViewer(QWidget* parent, PdfViewerParams params)
    : QWidget(parent),
      params_(params),
      ref_(new PdfDocumentRef(this)),
      cache_(params.maxImageCacheBytes) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // paintEvent fills the whole widget with the background first, so Qt need not clear it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  renderTimer_.setSingleShot(true);
  renderTimer_.setInterval(kScaleSettleMs);
  connect(&renderTimer_, &QTimer::timeout, this, [this] { startRenders(); });
  longPressTimer_.setSingleShot(true);
  longPressTimer_.setInterval(kLongPressMs);
  connect(&longPressTimer_, &QTimer::timeout, this, [this] {
    if (!drag_) return;
    // An overdue timer (the UI thread was busy) runs before the input that waited meanwhile,
    // which the window system hands over in the same pass of the event loop, after the
    // timers. Deciding one pass later lets a release or a move of that input come first.
    QMetaObject::invokeMethod(
        this, [this, press = drag_->serial] { longPressDue(press); }, Qt::QueuedConnection);
  });
  inertiaTimer_.setInterval(16);
  connect(&inertiaTimer_, &QTimer::timeout, this, [this] {
    const double t = inertiaClock_.elapsed() / 1000.0;
    const double drag = params_.inertiaFriction;
    const double lnDrag = std::log(drag);
    // The velocity decays as v·drag^t, so the offset is its integral v·(drag^t − 1)/ln drag. For
    // drag = 0.1 and v = 1000 px/s, after 1 s the offset is 1000·(−0.9)/(−2.303) ≈ 391 px,
    // approaching 434 px.
    const QPointF offset = inertiaVelocity_ * ((std::pow(drag, t) - 1) / lnDrag);
    const double speed = std::hypot(inertiaVelocity_.x(), inertiaVelocity_.y()) * std::pow(drag, t);
    PdfTransform next = inertiaStart_;
    next.translation += offset;
    next = limited(next);
    // Inertia stops when the speed falls below 10 px/s or when limited() held the view at an edge
    // so that nothing moved.
    const bool stuck = next == transform_;
    applyTransform(next);
    if (speed < 10 || stuck) inertiaTimer_.stop();
  });
}

PdfViewer::~PdfViewer() {
  // Stopping animations finishes any pending animateTo promise before the viewer goes away.
  stopAnimations();
  if (document_) document_->dispose();
}

// ---------------------------------------------------------------- document

void PdfViewer::openData(QByteArray bytes, QString sourceName) {
  // Reopening the same source does nothing while it is open or still opening; the open is tried
  // again only after it failed.
  if (sourceName == sourceName_ && (document_ || !error_)) return;
  closeDocument();
  sourceName_ = sourceName;
  // The captured generation lets onOpened dispose the result if a close or a newer open happened
  // meanwhile.
  const quint64 generation = ++generation_;
  continueOnUi(PdfDocument::openData(std::move(bytes), std::move(sourceName)), this,
             [this, generation](QFuture<std::shared_ptr<PdfDocument>> f) {
        try {
          onOpened(resultOf(f), generation);
        } catch (const FutureCancelled&) {
          // The worker stopped before opening it: the process is ending.
        } catch (...) {
          onOpenFailed(std::current_exception(), generation);
        }
      });
}

void PdfViewer::closeDocument() {
  // Bumping generation_ makes a document still opening be disposed on arrival.
  ++generation_;
  stopAnimations();
  if (document_) {
    disconnect(document_.get(), nullptr, this, nullptr);
    document_->dispose();
  }
  document_.reset();
  sourceName_.clear();
  error_ = nullptr;
  errorText_.clear();
  if (errorBanner_) errorBanner_->deleteLater();
  layout_.clear();
  documentSize_ = {};
  transformSet_ = false;
  currentPage_.reset();
  cache_.clear();
  inFlight_.clear();
  failed_.clear();
  // Render callbacks of the cleared cache see a different cacheGeneration_ and are dropped.
  ++cacheGeneration_;
  texts_.clear();
  textsLoading_.clear();
  pagesLoading_.clear();
  selectionAnchor_.reset();
  selectionFocus_.reset();
  for (auto& [page, list] : overlays_)
    for (auto& o : list)
      if (o) o->deleteLater();
  overlays_.clear();
  // documentChanged is emitted only when the ref actually held a document.
  if (ref_->document_) {
    ref_->document_.reset();
    emit ref_->documentChanged();
  }
  update();
  emit stateChanged();
}

void PdfViewer::onOpened(const std::shared_ptr<PdfDocument>& doc, quint64 generation) {
  // A stale open is disposed here, since no one else receives it.
  if (generation != generation_) {
    doc->dispose();
    return;
  }
  document_ = doc;
  connect(doc.get(), &PdfDocument::pageLoaded, this, [this](int n) {
    pagesLoading_.erase(n);
    updateOverlays();
  });
  // Reloaded pages lose their cached images and text; bumping cacheGeneration_ discards renders
  // already in flight before new ones are scheduled.
  connect(doc.get(), &PdfDocument::pagesReloaded, this, [this](QList<int> pages) {
    for (int n : pages) {
      cache_.removePage(n);
      texts_.erase(n);
    }
    ++cacheGeneration_;
    inFlight_.clear();
    scheduleRenders();
    update();
    emit textSelectionChanged();
  });
  // Layout comes before documentChanged and viewerReady, so listeners can already map page
  // coordinates.
  relayout();
  ref_->document_ = doc;
  emit ref_->documentChanged();
  if (width() > 0 && height() > 0) {
    // The initial zoom fits the document width to the widget; limited() caps it at maxScale and
    // centres or clamps the translation.
    const double fit = documentSize_.width() > 0 ? width() / documentSize_.width() : 1;
    applyTransform(limited({fit, {0, 0}}));
  } else {
    // With no size yet, transformSet_ stays false and the first resizeEvent applies the fit.
    viewChanged();
  }
  // The first scale needs no settling: render the first pages now.
  renderTimer_.stop();
  startRenders();
  emit documentLoadFinished(true);
  emit viewerReady(doc);
}

void PdfViewer::onOpenFailed(std::exception_ptr error, quint64 generation) {
  // A failure of a stale open is ignored.
  if (generation != generation_) return;
  error_ = error;
  try {
    // The exception is rethrown only to read its message for the banner.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    errorText_ = QString::fromUtf8(e.what());
  } catch (...) {
    errorText_ = "Unknown error";
  }
  showErrorBanner();
  update();
  emit documentLoadFinished(false);
  emit stateChanged();
}

void PdfViewer::setErrorBannerFactory(ErrorBannerFactory factory) {
  errorBannerFactory_ = std::move(factory);
  if (error_) showErrorBanner();
}

void PdfViewer::showErrorBanner() {
  // Any previous banner is replaced; a factory that returns null leaves no banner shown.
  if (errorBanner_) errorBanner_->deleteLater();
  QWidget* banner = nullptr;
  if (errorBannerFactory_) {
    banner = errorBannerFactory_(errorText_, this);
  } else {
    auto* label = new QLabel("Could not open PDF: " + errorText_, this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    banner = label;
  }
  if (!banner) return;
  banner->setParent(this);
  // The banner covers the whole widget, and resizeEvent keeps its geometry in step.
  banner->setGeometry(rect());
  banner->show();
  errorBanner_ = banner;
}

// ---------------------------------------------------------------- layout and transformation

void PdfViewer::relayout() {
  // Pages are stacked top to bottom, each centred in a column as wide as the widest page, with the
  // margin around and between them. For example, with margin 10 and pages 600×800 and 400×500,
  // docWidth is 620, the second page lies at x 110 and y 820, and documentSize is 620×1330.
  layout_.clear();
  if (!document_) return;
  double maxWidth = 0;
  for (const PdfPage& p : document_->pages()) maxWidth = std::max(maxWidth, p.width);
  const double m = params_.margin;
  const double docWidth = maxWidth + 2 * m;
  double y = m;
  for (const PdfPage& p : document_->pages()) {
    layout_.push_back(QRectF((docWidth - p.width) / 2, y, p.width, p.height));
    y += p.height + m;
  }
  documentSize_ = {docWidth, y};
}

QRectF PdfViewer::pageRect(int pageNumber) const {
  if (pageNumber < 1 || pageNumber > pageCount()) return {};
  return layout_[pageNumber - 1];
}

double PdfViewer::minScale() const {
  // The smallest scale is the one at which the full width fits and the tallest page with its
  // margins fits the height, but never above maxScale. For example, a widget of 800×600, a
  // document 620 wide and a tallest page of 800 with margin 10 give fitWidth 1.29 and fitPage
  // 0.732, so 0.732.
  if (layout_.isEmpty() || width() <= 0 || height() <= 0) return 1;
  double maxHeight = 0;
  for (const QRectF& r : layout_) maxHeight = std::max(maxHeight, r.height());
  const double fitWidth = width() / documentSize_.width();
  const double fitPage = height() / (maxHeight + 2 * params_.margin);
  return std::min({fitWidth, fitPage, params_.maxScale});
}

PdfTransform PdfViewer::limited(const PdfTransform& t) const {
  PdfTransform out = t;
  out.scale = std::clamp(t.scale, minScale(), params_.maxScale);
  auto axis = [](double translation, double content, double view) {
    // Content narrower than the view is centred on that axis; otherwise the translation stays in
    // [view − content, 0], so no gap shows past a document edge.
    if (content <= view) return (view - content) / 2;
    return std::clamp(translation, view - content, 0.0);
  };
  out.translation.setX(axis(t.translation.x(), documentSize_.width() * out.scale, width()));
  out.translation.setY(axis(t.translation.y(), documentSize_.height() * out.scale, height()));
  return out;
}

void PdfViewer::setTransform(const PdfTransform& t) {
  stopAnimations();
  applyTransform(t);
}

void PdfViewer::applyTransform(const PdfTransform& t) {
  // The negated comparison also rejects a NaN scale, since every comparison with NaN is false.
  if (!(t.scale > 0) || !std::isfinite(t.scale) || !std::isfinite(t.translation.x()) ||
      !std::isfinite(t.translation.y()))
    return;
  const bool scaleChanged = t.scale != transform_.scale;
  transform_ = t;
  transformSet_ = true;
  // A scale change restarts renderTimer_, and viewChanged skips scheduling while it runs, so zoom
  // steps do not each start renders.
  if (scaleChanged) renderTimer_.start();
  viewChanged();
}

QPointF PdfViewer::centerPosition() const { return transform_.unmap({width() / 2.0, height() / 2.0}); }

PdfTransform PdfViewer::transformForCenter(QPointF documentPoint, double zoom) const {
  // The translation puts documentPoint at the widget centre: centre − point·zoom.
  return {zoom, QPointF(width() / 2.0, height() / 2.0) - documentPoint * zoom};
}

void PdfViewer::stopAnimations() {
  inertiaTimer_.stop();
  if (animation_) {
    animation_->stop();
    animation_->deleteLater();
    animation_ = nullptr;
  }
  // Finishing the promise lets callers awaiting an interrupted animateTo continue instead of
  // waiting forever.
  if (animationPromise_) {
    animationPromise_->finish();
    animationPromise_.reset();
  }
}

QFuture<void> PdfViewer::animateTo(const PdfTransform& target, int durationMs) {
  stopAnimations();
  if (durationMs <= 0 || target == transform_) {
    applyTransform(target);
    return QtFuture::makeReadyFuture();
  }
  // The promise is shared with the finished handler; it resets animationPromise_ only if it is
  // still this promise, not a newer animation's.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  animationPromise_ = promise;
  const PdfTransform from = transform_;
  animation_ = new QVariantAnimation(this);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setDuration(durationMs);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this, from, target](const QVariant& v) {
    const double k = v.toDouble();
    // Interpolated in viewer space so the fixed point of a zoom stays put.
    const double s = from.scale + (target.scale - from.scale) * k;
    const QPointF anchorFrom = from.translation, anchorTo = target.translation;
    applyTransform({s, anchorFrom + (anchorTo - anchorFrom) * k});
  });
  connect(animation_, &QVariantAnimation::finished, this, [this, target, promise] {
    // The animation ends exactly on the target, whatever the last interpolated value was.
    applyTransform(target);
    if (animation_) animation_->deleteLater();
    animation_ = nullptr;
    if (animationPromise_ == promise) animationPromise_.reset();
    promise->finish();
  });
  animation_->start();
  return promise->future();
}

QFuture<void> PdfViewer::zoomTo(double zoom, QPointF viewerPoint, int durationMs) {
  const double z = std::clamp(zoom, minScale(), params_.maxScale);
  const PdfTransform& t = transform_;
  // This keeps the document point under viewerPoint fixed. For example, going from scale 1 to 2 at
  // viewer x 100 with translation 0 gives translation −100, and document x 100 stays at viewer x
  // 100.
  PdfTransform next{z, viewerPoint - (viewerPoint - t.translation) * (z / t.scale)};
  return animateTo(limited(next), durationMs);
}

QFuture<void> PdfViewer::goToPage(int pageNumber, int durationMs) {
  if (pageNumber < 1 || pageNumber > pageCount()) return QtFuture::makeReadyFuture();
  PdfTransform t = transform_;
  // Puts the page's top margin at the top of the view; the horizontal position is kept.
  t.translation.setY(-(layout_[pageNumber - 1].top() - params_.margin) * t.scale);
  return animateTo(limited(t), durationMs);
}

QFuture<void> PdfViewer::ensureVisible(const QRectF& documentRect, int durationMs) {
  // Nothing moves if the rectangle is already fully visible; otherwise it is centred at the
  // current scale.
  if (visibleDocumentRect().contains(documentRect)) return QtFuture::makeReadyFuture();
  return animateTo(limited(transformForCenter(documentRect.center(), transform_.scale)),
                   durationMs);
}

QRectF PdfViewer::visibleDocumentRect() const {
  return QRectF(transform_.unmap({0, 0}), transform_.unmap(QPointF(width(), height())));
}

QRectF PdfViewer::preRenderDocumentRect() const {
  // The visible rectangle grows by the given fractions on every side; for example, 0.5 on a view
  // 1000 units tall adds 500 above and 500 below. Renders and overlays use this wider area.
  const QRectF v = visibleDocumentRect();
  const double dx = v.width() * params_.preRenderHorizontal;
  const double dy = v.height() * params_.preRenderVertical;
  return v.adjusted(-dx, -dy, dx, dy);
}

void PdfViewer::viewChanged() {
  updateCurrentPage();
  updateOverlays();
  // While a zoom is settling, renders wait for renderTimer_ instead.
  if (!renderTimer_.isActive()) scheduleRenders();
  update();
  emit transformChanged();
  emit stateChanged();
}

void PdfViewer::updateCurrentPage() {
  // The current page is the one with the largest visible area; on equal areas the earlier page
  // wins, because the comparison is strict. If nothing is visible, it falls back to page 1, and
  // pageChanged reports 0 when there are no pages.
  std::optional<int> best;
  double bestArea = 0;
  const QRectF visible = visibleDocumentRect();
  for (int i = 0; i < layout_.size(); ++i) {
    const QRectF r = layout_[i].intersected(visible);
    const double area = r.width() * r.height();
    if (area > bestArea) {
      bestArea = area;
      best = i + 1;
    }
  }
  if (!best && !layout_.isEmpty()) best = 1;
  if (best != currentPage_) {
    currentPage_ = best;
    emit pageChanged(best.value_or(0));
  }
}

QPointF PdfViewer::documentToWindow(QPointF p) const {
  // Adds the widget's offset inside its top-level window.
  return documentToViewer(p) + QPointF(mapTo(window(), QPoint(0, 0)));
}

QPointF PdfViewer::windowToDocument(QPointF p) const {
  return viewerToDocument(p - QPointF(mapTo(window(), QPoint(0, 0))));
}

std::optional<PdfPageHit> PdfViewer::hitTest(QPointF documentPoint) const {
  // Page rectangles do not overlap, so the first one containing the point is the hit; a point in a
  // margin gives no hit.
  for (int i = 0; i < layout_.size(); ++i) {
    if (!layout_[i].contains(documentPoint)) continue;
    const PdfPage& page = document_->page(i + 1);
    return PdfPageHit{page, page.fromDisplay(documentPoint - layout_[i].topLeft())};
  }
  return std::nullopt;
}

std::optional<QPointF> PdfViewer::pageToDocument(int n, QPointF pagePoint) const {
  if (n < 1 || n > pageCount()) return std::nullopt;
  return document_->page(n).toDisplay(pagePoint) + layout_[n - 1].topLeft();
}

std::optional<QPointF> PdfViewer::documentToPage(int n, QPointF documentPoint) const {
  if (n < 1 || n > pageCount()) return std::nullopt;
  return document_->page(n).fromDisplay(documentPoint - layout_[n - 1].topLeft());
}

std::optional<QRectF> PdfViewer::pageRectToDocument(int n, const PdfRect& r) const {
  if (n < 1 || n > pageCount()) return std::nullopt;
  return document_->page(n).rectToDisplay(r).translated(layout_[n - 1].topLeft());
}

std::optional<PdfRect> PdfViewer::documentRectToPage(int n, const QRectF& r) const {
  if (n < 1 || n > pageCount()) return std::nullopt;
  return document_->page(n).rectFromDisplay(r.translated(-layout_[n - 1].topLeft()));
}

// ---------------------------------------------------------------- rendering

void PdfViewer::invalidateCache() {
  cache_.clear();
  inFlight_.clear();
  failed_.clear();
  ++cacheGeneration_;
  scheduleRenders();
  update();
}

void PdfViewer::scheduleRenders() {
  // Coalesces the requests made in one event-loop pass into a single startRenders.
  if (rendersQueued_) return;
  rendersQueued_ = true;
  QTimer::singleShot(0, this, [this] { startRenders(); });
}

int PdfViewer::pendingRenders() const {
  // A pending settle or queued pass counts as one, plus each wanted request that is neither cached
  // nor failed.
  int n = renderTimer_.isActive() || rendersQueued_ ? 1 : 0;
  for (const PdfRenderRequest& r : wanted_)
    if (!cache_.contains(r.key) && !failed_.count(r.key)) ++n;
  return n;
}

void PdfViewer::startRenders() {
  rendersQueued_ = false;
  // wanted_ is recomputed on each pass; requests already in flight are not restarted.
  wanted_.clear();
  if (!document_ || width() <= 0 || height() <= 0) return;
  wanted_ = planRenders({layout_, visibleDocumentRect(), preRenderDocumentRect(),
                         transform_.scale * devicePixelRatioF(), cache_.maxBytes()});
  const int flags = params_.renderAnnotations ? kRenderAnnotations : 0;
  for (const PdfRenderRequest& request : wanted_) {
    if (int(inFlight_.size()) >= kMaxRendersInFlight) break;
    const PdfImageKey& key = request.key;
    // Failed keys are not retried until the cache is invalidated or cleared.
    if (cache_.contains(key) || inFlight_.count(key) || failed_.count(key)) continue;
    // The captured generation and document pointer let the callback drop a result meant for a
    // cache or document that has since gone.
    const quint64 generation = cacheGeneration_;
    PdfDocument* doc = document_.get();  // compared only: the viewer holds the document
    QFuture<QImage> f;
    try {
      f = document_->renderRegion(key.pageNumber, request.fullSize, request.region, params_.pageColor,
                                  flags);
    } catch (...) {
      failed_.insert(key);  // an impossible size for this page
      continue;
    }
    inFlight_.insert(key);
    continueOnUi(f, this, [this, key, generation, doc](QFuture<QImage> done) {
      // In both stale cases, inFlight_ was already cleared when the cache or document changed.
      if (generation != cacheGeneration_ || doc != document_.get()) return;
      inFlight_.erase(key);
      try {
        done.waitForFinished();
        if (done.resultCount() == 0) return;  // its document went away
        QImage image = done.result();
        // Opaque pixels: the same bytes, and Qt draws premultiplied images without converting.
        image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
        cache_.insert(key, std::move(image));
        update();
      } catch (...) {
        // A page that cannot render stays white.
        failed_.insert(key);
      }
      // After a stored or failed render, the next wanted requests are started.
      startRenders();
    });
  }
}

// ---------------------------------------------------------------- painting

void PdfViewer::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // The background covers the whole widget, as WA_OpaquePaintEvent requires.
  p.fillRect(rect(), QColor::fromRgba(params_.backgroundColor));
  if (!document_) return;
  const QRectF visible = visibleDocumentRect();
  for (int i = 0; i < layout_.size(); ++i) {
    // The 10-unit slack also paints pages whose shadow may reach into view.
    if (!layout_[i].intersects(visible.adjusted(-10, -10, 10, 10))) continue;
    const QRectF vr(transform_.map(layout_[i].topLeft()), transform_.map(layout_[i].bottomRight()));
    paintPage(p, i + 1, vr, event->rect());
  }
  if (params_.showScrollThumb) paintScrollThumb(p);
}

void PdfViewer::paintPage(QPainter& p, int n, const QRectF& vr, const QRectF& clip) {
  // Shadow: layers fading outwards from the spread, drawn only where the page does not cover
  // them (blending under the whole page would cost a page of pixels per layer).
  const QColor shadow = QColor::fromRgba(params_.shadowColor);
  // There are int(shadowBlur) layers, at least one, and each has alpha shadowAlpha/(layers + 1);
  // for example, blur 4 with alpha 0.5 gives 0.1 per layer, darkest near the page where all layers
  // overlap. Each layer is drawn as four strips around its overlap with the page.
  const int layers = std::max(1, int(params_.shadowBlur));
  QColor layer = shadow;
  layer.setAlphaF(shadow.alphaF() / (layers + 1));
  for (int k = layers; k >= 1; --k) {
    const double grow = params_.shadowSpread + k - 1;
    const QRectF o = vr.translated(params_.shadowOffset).adjusted(-grow, -grow, grow, grow);
    const QRectF in = vr.intersected(o);
    p.fillRect(QRectF(o.left(), o.top(), o.width(), in.top() - o.top()), layer);
    p.fillRect(QRectF(o.left(), in.bottom(), o.width(), o.bottom() - in.bottom()), layer);
    p.fillRect(QRectF(o.left(), in.top(), in.left() - o.left(), in.height()), layer);
    p.fillRect(QRectF(in.right(), in.top(), o.right() - in.right(), in.height()), layer);
  }
  p.fillRect(vr, QColor::fromRgba(params_.pageColor));

  // The scale is in device pixels, so cache keys and tile sizes match the screen's real
  // resolution.
  const double scale = transform_.scale * devicePixelRatioF();
  const int scaleMilli = scaleToMilli(scale);
  const QRectF r = layout_[n - 1];
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const double dpr = devicePixelRatioF();
  // An image of the current scale is copied pixel for pixel at a whole device pixel.
  auto blit = [&](const QRectF& target, const QImage& image) {
    // Snapping to a whole device pixel and drawing at the image's own device size avoids any
    // resampling.
    const QPointF at(std::round(target.left() * dpr) / dpr, std::round(target.top() * dpr) / dpr);
    p.drawImage(QRectF(at, QSizeF(image.width() / dpr, image.height() / dpr)), image);
  };
  if (const QImage* exact = cache_.find({n, scaleMilli})) {
    blit(vr, *exact);
  } else {
    int found = 0;
    if (const QImage* any = cache_.bestWholePage(n, scaleMilli, &found)) {
      cache_.find({n, found});
      p.drawImage(vr, *any);
    }
    // Tiles of the current scale over it.
    const QSize full = pageFullSize(r, scale);
    // Tiles are used only when the whole page at this scale exceeds kMaxWholePagePixels, and only
    // the tiles covering the repaint clip are looked up.
    if (qint64(full.width()) * full.height() > kMaxWholePagePixels) {
      const QRectF part = QRectF(transform_.unmap(clip.topLeft()), transform_.unmap(clip.bottomRight()))
                              .intersected(r);
      const PdfTileRange t = tilesCovering(r, part, scale);
      // This converts device pixels to viewer units, i.e. 1/devicePixelRatio; at ratio 2, tile
      // column tx starts tx·kTileSize/2 viewer units from the page's left edge.
      const double pxToViewer = transform_.scale / scale;
      for (int ty = t.y0; ty <= t.y1; ++ty)
        for (int tx = t.x0; tx <= t.x1; ++tx)
          if (const QImage* tile = cache_.find({n, scaleMilli, tx, ty})) {
            const QRectF target(vr.left() + tx * kTileSize * pxToViewer, vr.top() + ty * kTileSize * pxToViewer,
                                tile->width() * pxToViewer, tile->height() * pxToViewer);
            blit(target, *tile);
          }
    }
  }

  // Selection: one band per run on a line, filled as one shape so that bands that touch
  // are tinted once.
  if (hasSelection()) {
    const PdfPage& page = document_->page(n);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // s converts display units to viewer pixels, as in the search painter.
    const double s = vr.height() / page.height;
    for (const PdfRect& c : selectionRunRects(n)) {
      const QRectF d = page.rectToDisplay(c);
      path.addRect(
          QRectF(vr.left() + d.left() * s, vr.top() + d.top() * s, d.width() * s, d.height() * s));
    }
    if (!path.isEmpty()) p.fillPath(path, QColor::fromRgba(params_.selectionColor));
  }

  for (const auto& [id, callback] : paintCallbacks_) {
    // save and restore keep a callback's pen, clip or transform from leaking into the next
    // callback or page.
    p.save();
    callback(p, vr, document_->page(n));
    p.restore();
  }
}

QRectF PdfViewer::scrollThumbRect() const {
  const double content = documentSize_.height() * transform_.scale;
  // With content within half a pixel of the view height there is nothing to scroll and no thumb.
  if (content <= height() + 0.5) return {};
  const QSizeF size = params_.scrollThumbSize;
  // The thumb has a fixed size and moves over height − thumb height. For example, content 3000,
  // view 1000 and translation −1000 give fraction 0.5, so a 40-high thumb starts at 480.
  const double fraction = std::clamp(-transform_.translation.y() / (content - height()), 0.0, 1.0);
  return QRectF(width() - params_.scrollThumbInset - size.width(),
                fraction * (height() - size.height()), size.width(), size.height());
}

void PdfViewer::paintScrollThumb(QPainter& p) {
  const QRectF r = scrollThumbRect();
  if (r.isEmpty()) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(params_.scrollThumbColor));
  p.drawRoundedRect(r, r.width() / 2, r.width() / 2);
}

void PdfViewer::resizeEvent(QResizeEvent* event) {
  if (errorBanner_) errorBanner_->setGeometry(rect());
  if (!document_) return;
  // The first resize with a document applies the fit-width start; later resizes go through
  // refitted.
  if (!transformSet_) {
    const double fit = documentSize_.width() > 0 ? width() / documentSize_.width() : 1;
    applyTransform(limited({fit, {0, 0}}));
    return;
  }
  applyTransform(limited(refitted(transform_, event->oldSize())));
}

PdfTransform PdfViewer::refitted(const PdfTransform& t, QSize oldSize) const {
  // Pages that were whole across the old width stay whole across the new one (a sidebar
  // opening beside the viewer), and pages that filled it fill it again (the sidebar
  // closing); the document line at the top of the view stays there.
  const double oldWidth = oldSize.width();
  if (oldWidth <= 0 || oldWidth == width()) return t;
  const double content = documentSize_.width() * t.scale;
  const bool whole = content <= oldWidth + 0.5;
  const bool filled = std::abs(content - oldWidth) <= 0.5;
  // The transform is kept if the content was wider than the old view, or if it still fits the new
  // width without having filled the old one.
  if (!whole || (content <= width() && !filled)) return t;
  const QPointF top = t.unmap(QPointF(oldWidth / 2.0, 0));
  // For example, content that filled an old width of 800 becomes 1.25 times larger at a new width
  // of 1000, and the document point at the old top centre moves to the new top centre.
  const double scale = t.scale * width() / oldWidth;
  return {scale, QPointF(width() / 2.0 - top.x() * scale, -top.y() * scale)};
}

// ---------------------------------------------------------------- overlays and callbacks

void PdfViewer::setPageOverlayFactory(PageOverlayFactory factory) {
  overlayFactory_ = std::move(factory);
  rebuildPageOverlays();
}

void PdfViewer::rebuildPageOverlays() {
  for (auto& [page, list] : overlays_)
    for (auto& o : list)
      if (o) o->deleteLater();
  overlays_.clear();
  // Clearing pointerOverlay_ stops pointer events from reaching an overlay about to be deleted.
  pointerOverlay_ = nullptr;
  updateOverlays();
}

QList<PdfPageOverlay*> PdfViewer::pageOverlays(int pageNumber) const {
  QList<PdfPageOverlay*> out;
  auto it = overlays_.find(pageNumber);
  if (it == overlays_.end()) return out;
  for (const auto& o : it->second)
    if (o) out.push_back(o);
  return out;
}

void PdfViewer::updateOverlays() {
  if (!overlayFactory_ || !document_) return;
  const QRectF area = preRenderDocumentRect();
  // Overlays of pages that left the pre-render area, or that lie past the page count after a
  // reload, are deleted.
  for (auto it = overlays_.begin(); it != overlays_.end();) {
    if (it->first > pageCount() || !layout_[it->first - 1].intersects(area)) {
      for (auto& o : it->second)
        if (o) o->deleteLater();
      it = overlays_.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = 0; i < layout_.size(); ++i) {
    if (!layout_[i].intersects(area)) continue;
    const QRectF vr(transform_.map(layout_[i].topLeft()), transform_.map(layout_[i].bottomRight()));
    auto it = overlays_.find(i + 1);
    // pagesLoading_ makes each page load start once; the pageLoaded handler connected in onOpened
    // calls updateOverlays again to create the overlays.
    if (it == overlays_.end() && !document_->page(i + 1).loaded) {
      // Overlays see the page's rotation and box: read them first.
      if (pagesLoading_.insert(i + 1).second) document_->loadPage(i + 1);
      continue;
    }
    if (it == overlays_.end()) {
      QList<QPointer<PdfPageOverlay>> list;
      for (PdfPageOverlay* o : overlayFactory_(document_->page(i + 1), vr)) {
        if (!o) continue;
        o->setParent(this);
        o->setAttribute(Qt::WA_TransparentForMouseEvents);
        o->setGeometry(vr.toAlignedRect());
        o->show();
        list.push_back(o);
      }
      overlays_.emplace(i + 1, std::move(list));
    } else {
      for (auto& o : it->second)
        if (o) o->setGeometry(vr.toAlignedRect());
    }
  }
  // The error banner stays above overlays created after it.
  if (errorBanner_) errorBanner_->raise();
}

void PdfViewer::forwardToOverlays(PdfPointerEvent::Type type, QMouseEvent* event) {
  // On a press, the overlay under the pointer is chosen; when several overlap, the last one found
  // wins. Later events go to that overlay until up or cancel, with positions made local to it.
  if (type == PdfPointerEvent::down) {
    pointerOverlay_ = nullptr;
    for (auto& [page, list] : overlays_)
      for (auto& o : list)
        if (o && o->geometry().contains(event->position().toPoint())) pointerOverlay_ = o;
  }
  PdfPageOverlay* o = pointerOverlay_;
  if (!o) return;
  PdfPointerEvent e{type, event->position() - QPointF(o->pos()), event->button(), event->buttons(),
                    qint64(event->timestamp())};
  o->pagePointerEvent(e);
  if (type == PdfPointerEvent::up || type == PdfPointerEvent::cancel) pointerOverlay_ = nullptr;
}

int PdfViewer::addPagePaintCallback(PagePaintCallback callback) {
  // Ids come from a counter and are not reused, so removing one id never removes a later callback.
  const int id = nextPaintCallbackId_++;
  paintCallbacks_[id] = std::move(callback);
  update();
  return id;
}

void PdfViewer::removePagePaintCallback(int id) {
  paintCallbacks_.erase(id);
  update();
}

// ---------------------------------------------------------------- text and selection

QFuture<PdfPageText> PdfViewer::loadPageText(int pageNumber) {
  // Cached text is returned at once; a document without text or a failing loadText gives an
  // exceptional future.
  if (auto it = texts_.find(pageNumber); it != texts_.end())
    return QtFuture::makeReadyFuture(it->second);
  if (!document_) return QtFuture::makeExceptionalFuture<PdfPageText>(
      std::make_exception_ptr(PdfException("PDF document is unavailable.")));
  PdfDocument* doc = document_.get();  // compared only: the viewer holds the document
  QFuture<PdfPageText> loaded;
  try {
    loaded = document_->loadText(pageNumber);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<PdfPageText>(std::current_exception());
  }
  // textsLoading_ lets callers skip starting a second load of the same page.
  textsLoading_.insert(pageNumber);
  return continueOnUi(loaded, this, [this, doc, pageNumber](QFuture<PdfPageText> done) {
    PdfPageText text = resultOf(done);
    // The text is stored only if the document is still the same, but it is returned to the caller
    // either way.
    if (doc == document_.get()) {
      textsLoading_.erase(pageNumber);
      texts_[pageNumber] = text;
      // Newly arrived text can change what an existing selection covers, so it is repainted and
      // announced.
      if (hasSelection()) {
        update();
        emit textSelectionChanged();
      }
    }
    return text;
  });
}

const PdfPageText* PdfViewer::cachedPageText(int pageNumber) const {
  auto it = texts_.find(pageNumber);
  return it == texts_.end() ? nullptr : &it->second;
}

std::optional<PdfTextPosition> PdfViewer::textPositionAt(QPointF documentPoint,
                                                         double maxDistance) const {
  auto hit = hitTest(documentPoint);
  if (!hit) return std::nullopt;
  const int n = hit->page.pageNumber;
  const PdfPageText* text = cachedPageText(n);
  // Without cached text this starts a load and returns nothing; a later call, such as the next
  // mouse move, finds the text.
  if (!text) {
    if (!textsLoading_.count(n)) const_cast<PdfViewer*>(this)->loadPageText(n);
    return std::nullopt;
  }
  const QPointF pt = hit->pagePoint;
  int best = -1;
  double bestDistance = 0;
  for (int i = 0; i < text->charRects.size(); ++i) {
    const PdfRect& r = text->charRects[i];
    if (r.isEmpty()) continue;
    // The distance is measured from the point to the rectangle, and is zero inside it. Page space
    // has y growing upwards, so bottom is below top.
    const double dx = pt.x() < r.left ? r.left - pt.x() : (pt.x() > r.right ? pt.x() - r.right : 0);
    const double dy = pt.y() < r.bottom ? r.bottom - pt.y() : (pt.y() > r.top ? pt.y() - r.top : 0);
    const double d = dx * dx + dy * dy;
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
      // A point inside a character ends the scan; the first such character wins.
      if (d == 0) break;
    }
  }
  // maxDistance is in page units; textReach divides kTextTapReach by the scale, so the reach stays
  // the same on screen at every zoom.
  if (best < 0 || bestDistance > maxDistance * maxDistance) return std::nullopt;
  return PdfTextPosition{n, best};
}

QList<PdfTextRange> PdfViewer::selectedRanges() const {
  QList<PdfTextRange> out;
  if (!hasSelection()) return out;
  auto less = [](const PdfTextPosition& a, const PdfTextPosition& b) {
    return a.pageNumber != b.pageNumber ? a.pageNumber < b.pageNumber : a.index < b.index;
  };
  PdfTextPosition s = *selectionAnchor_, e = *selectionFocus_;
  // Anchor and focus are ordered by page, then index, so dragging backwards selects the same text.
  if (less(e, s)) std::swap(s, e);
  for (int n = s.pageNumber; n <= e.pageNumber; ++n) {
    const PdfPageText* text = cachedPageText(n);
    // Pages whose text is not yet cached are skipped now and loaded; the textSelectionChanged
    // emitted on arrival lets callers ask again.
    if (!text) {
      if (!textsLoading_.count(n)) const_cast<PdfViewer*>(this)->loadPageText(n);
      continue;
    }
    const int size = int(text->fullText.size());
    int start = n == s.pageNumber ? s.index : 0;
    // end is one past the focus character, so the focus character is included.
    int end = n == e.pageNumber ? e.index + 1 : size;
    // Both units of a surrogate pair go together.
    if (start > 0 && start < size && text->fullText[start].isLowSurrogate()) --start;
    // An end on a low surrogate means the last included unit is a high surrogate, so end moves one
    // further.
    if (end > 0 && end < size && text->fullText[end].isLowSurrogate()) ++end;
    start = std::clamp(start, 0, size);
    end = std::clamp(end, start, size);
    if (end > start) out.push_back({*text, start, end});
  }
  return out;
}

std::vector<PdfRect> PdfViewer::selectionRunRects(int pageNumber) const {
  std::vector<PdfRect> out;
  for (const PdfTextRange& range : selectedRanges()) {
    if (range.pageNumber() != pageNumber) continue;
    const auto runs =
        textRunRects(range.pageText, [&](int i) { return range.start <= i && i < range.end; });
    out.insert(out.end(), runs.begin(), runs.end());
  }
  return out;
}

QString PdfViewer::selectedText() const {
  QStringList parts;
  for (const PdfTextRange& r : selectedRanges()) parts << r.text();
  // Each page's range becomes one part, and the parts are joined with line breaks.
  return parts.join("\n");
}

void PdfViewer::setSelection(PdfTextPosition anchor, PdfTextPosition focus) {
  selectionAnchor_ = anchor;
  selectionFocus_ = focus;
  // Text for every page between anchor and focus is requested, so selectedRanges can cover them
  // all.
  for (int n = std::min(anchor.pageNumber, focus.pageNumber);
       n <= std::max(anchor.pageNumber, focus.pageNumber); ++n)
    if (!cachedPageText(n) && !textsLoading_.count(n)) loadPageText(n);
  update();
  emit textSelectionChanged();
}

QFuture<void> PdfViewer::clearTextSelection() {
  if (selectionAnchor_ || selectionFocus_) {
    selectionAnchor_.reset();
    selectionFocus_.reset();
    update();
    emit textSelectionChanged();
  }
  return QtFuture::makeReadyFuture();
}

bool PdfViewer::isOnSelectedText(QPointF documentPoint) const {
  if (!hasSelection()) return false;
  auto hit = hitTest(documentPoint);
  if (!hit) return false;
  for (const PdfTextRange& r : selectedRanges()) {
    if (r.pageNumber() != hit->page.pageNumber) continue;
    // A point counts as on the selection only inside a selected character's rectangle, edges
    // included.
    for (int i = r.start; i < r.end; ++i) {
      const PdfRect& c = r.pageText.charRects[i];
      if (!c.isEmpty() && hit->pagePoint.x() >= c.left && hit->pagePoint.x() <= c.right &&
          hit->pagePoint.y() >= c.bottom && hit->pagePoint.y() <= c.top)
        return true;
    }
  }
  return false;
}

void PdfViewer::fillContextMenu(QMenu& menu) {
  QAction* copy = menu.addAction(translations::toolkitCopyText());
  copy->setShortcut(QKeySequence::Copy);
  // Copy stays in the menu but is disabled without a selection; menuBuilder_ can add further
  // items.
  copy->setEnabled(hasSelection());
  connect(copy, &QAction::triggered, this, [this] {
    QApplication::clipboard()->setText(selectedText());
  });
  if (menuBuilder_) menuBuilder_(menu);
}

void PdfViewer::showContextMenu(QPointF globalPos) {
  QMenu menu(this);
  fillContextMenu(menu);
  menu.exec(globalPos.toPoint());
}

// ---------------------------------------------------------------- input

void PdfViewer::handleTap(PdfTapKind kind, QPointF viewerPos, QPointF globalPos) {
  const QPointF doc = viewerToDocument(viewerPos);
  const PdfTap tap{kind, viewerPos, doc, isOnSelectedText(doc)};
  // A tapHandler_ that returns true consumes the tap, and none of the defaults below apply.
  if (tapHandler_ && tapHandler_(tap)) return;
  // A single tap away from the selected text clears the selection; a tap on it keeps the
  // selection.
  if (kind == PdfTapKind::single && hasSelection() && !tap.onSelectedText) clearTextSelection();
  if (kind == PdfTapKind::secondary && hasSelection()) showContextMenu(globalPos);
}

void PdfViewer::longPressDue(quint64 press) {
  // The check is ignored if the press has ended, a newer press began, the pointer moved, or the
  // long press was already handled.
  if (!drag_ || drag_->serial != press || drag_->moved || drag_->longPressed) return;
  drag_->longPressed = true;
  handleTap(PdfTapKind::longPress, drag_->pressPos, mapToGlobal(drag_->pressPos));
}

// Converts a fixed on-screen reach into page units at the current scale.
double PdfViewer::textReach() const { return kTextTapReach / transform_.scale; }

void PdfViewer::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  stopAnimations();
  forwardToOverlays(PdfPointerEvent::down, event);
  if (event->button() == Qt::RightButton) {
    handleTap(PdfTapKind::secondary, event->position(), event->globalPosition());
    return;
  }
  if (event->button() != Qt::LeftButton || !document_) return;
  drag_ = std::make_unique<Drag>();
  drag_->serial = ++pressCount_;
  drag_->pressTime = qint64(event->timestamp());
  drag_->pressPos = event->position();
  drag_->pressDocument = viewerToDocument(event->position());
  drag_->startTransform = transform_;
  drag_->clock.start();
  drag_->samples.push_back({0, event->position()});
  // The thumb takes priority over text; pressing selected text pans instead of starting a new
  // selection, and so does pressing while the page text is still loading.
  if (scrollThumbRect().contains(event->position())) {
    drag_->mode = Drag::thumb;
  } else if (params_.enableTextSelection && !isOnSelectedText(drag_->pressDocument) &&
             (drag_->anchor = textPositionAt(drag_->pressDocument, textReach()))) {
    drag_->mode = Drag::maybeSelect;
  } else {
    drag_->mode = Drag::pan;
  }
  // The long-press timer runs for every left press and is stopped by a move beyond the slop or by
  // the release.
  longPressTimer_.start();
}

void PdfViewer::mouseMoveEvent(QMouseEvent* event) {
  forwardToOverlays(PdfPointerEvent::move, event);
  if (!drag_) {
    // Without a press, hovering only updates the cursor to show where a selection can start.
    const bool overText = document_ && params_.enableTextSelection &&
                          textPositionAt(viewerToDocument(event->position()), textReach());
    setCursor(overText ? Qt::IBeamCursor : Qt::ArrowCursor);
    return;
  }
  const QPointF delta = event->position() - drag_->pressPos;
  bool selectionStarts = false;
  if (!drag_->moved && std::hypot(delta.x(), delta.y()) > kTapSlop) {
    drag_->moved = true;
    longPressTimer_.stop();
    // Held or not is a matter of the events' own times: a move that waited behind a busy
    // UI thread still starts a drag.
    drag_->longPressed = qint64(event->timestamp()) - drag_->pressTime >= kLongPressMs;
    if (drag_->mode == Drag::maybeSelect) {
      drag_->mode = Drag::select;
      // The selection starts as the single character under the press.
      selectionAnchor_ = selectionFocus_ = drag_->anchor;
      selectionStarts = true;
    }
  }
  if (!drag_->moved) return;
  // A press held in place and then moved selects on, but does not pan.
  if (drag_->longPressed && drag_->mode != Drag::select) return;
  switch (drag_->mode) {
    case Drag::pan: {
      // Panning adds the total pointer offset to the transform at the press, so clamping at an
      // edge does not build up error across moves.
      PdfTransform t = drag_->startTransform;
      t.translation += delta;
      applyTransform(limited(t));
      drag_->samples.push_back({drag_->clock.elapsed(), event->position()});
      // Samples older than 100 ms are dropped, keeping at least two, so the release velocity
      // reflects only the latest motion.
      while (drag_->samples.size() > 2 && drag_->clock.elapsed() - drag_->samples.front().first > 100)
        drag_->samples.pop_front();
      break;
    }
    case Drag::select: {
      // Whatever is selected is shown and told at once, from the first move on.
      const auto pos = textPositionAt(viewerToDocument(event->position()), kAnyDistance);
      // On the move that starts a selection, the change is announced even when the focus still
      // equals the anchor.
      if (pos && pos != selectionFocus_) {
        selectionFocus_ = pos;
      } else if (!selectionStarts) {
        break;
      }
      update();
      emit textSelectionChanged();
      break;
    }
    case Drag::thumb: {
      const double content = documentSize_.height() * transform_.scale;
      const double track = height() - params_.scrollThumbSize.height();
      if (track > 0 && content > height()) {
        // The start translation becomes a thumb position in the track, the pointer offset is
        // added, and the result maps back. For example, with content 3000, view 1000, track 960
        // and start translation 0, a drag of 480 gives fraction 0.5 and translation −1000.
        const double y0 = -drag_->startTransform.translation.y() / (content - height()) * track;
        const double fraction = std::clamp((y0 + delta.y()) / track, 0.0, 1.0);
        PdfTransform t = transform_;
        t.translation.setY(-fraction * (content - height()));
        applyTransform(limited(t));
      }
      break;
    }
    default:
      break;
  }
}

void PdfViewer::mouseReleaseEvent(QMouseEvent* event) {
  forwardToOverlays(PdfPointerEvent::up, event);
  longPressTimer_.stop();
  if (!drag_ || event->button() != Qt::LeftButton) return;
  std::unique_ptr<Drag> drag = std::move(drag_);
  if (!drag->moved) {
    // A tap or a long press by the events' own times, however late the UI thread got to them.
    if (qint64(event->timestamp()) - drag->pressTime < kLongPressMs)
      handleTap(PdfTapKind::single, event->position(), event->globalPosition());
    else if (!drag->longPressed)
      handleTap(PdfTapKind::longPress, drag->pressPos, mapToGlobal(drag->pressPos));
    return;
  }
  // A press held and then moved ends without inertia.
  if (drag->longPressed) return;
  if (drag->mode == Drag::pan && drag->samples.size() >= 2) {
    const auto& [t0, p0] = drag->samples.front();
    const qint64 t1 = drag->clock.elapsed();
    const double dt = (t1 - t0) / 1000.0;
    // The velocity runs from the oldest kept sample to the release position, and applies only if
    // the last move came less than 50 ms before the release. Above 50 px/s, inertia continues the
    // pan.
    if (dt > 0 && t1 - drag->samples.back().first < 50) {
      const QPointF velocity = (event->position() - p0) / dt;
      if (std::hypot(velocity.x(), velocity.y()) > 50) startInertia(velocity);
    }
  }
}

void PdfViewer::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    handleTap(PdfTapKind::doubleTap, event->position(), event->globalPosition());
}

void PdfViewer::startInertia(QPointF velocity) {
  inertiaVelocity_ = velocity;
  inertiaStart_ = transform_;
  inertiaClock_.start();
  inertiaTimer_.start();
}

void PdfViewer::wheelEvent(QWheelEvent* event) {
  // Ctrl with the wheel belongs to whoever zooms the viewer; the viewer itself never does.
  if (event->modifiers() & Qt::ControlModifier || !document_) {
    event->ignore();
    return;
  }
  // The precise pixel delta is used when present; otherwise the wheel's angle delta is scaled by
  // wheelScrollFactor.
  QPointF delta = event->pixelDelta().isNull()
                      ? QPointF(event->angleDelta()) * params_.wheelScrollFactor
                      : QPointF(event->pixelDelta());
  // Shift turns a vertical wheel into horizontal scrolling.
  if (event->modifiers() & Qt::ShiftModifier && delta.x() == 0)
    delta = QPointF(delta.y(), 0);
  stopAnimations();
  PdfTransform t = transform_;
  t.translation += delta;
  applyTransform(limited(t));
  event->accept();
}

void PdfViewer::keyPressEvent(QKeyEvent* event) {
  if (!document_) return QWidget::keyPressEvent(event);
  if (event->matches(QKeySequence::Copy) && hasSelection()) {
    QApplication::clipboard()->setText(selectedText());
    return;
  }
  // Arrow keys move the content, so Up adds positive y and shows what lies above.
  const double step = params_.arrowKeyStep;
  QPointF move;
  switch (event->key()) {
    case Qt::Key_Up: move = {0, step}; break;
    case Qt::Key_Down: move = {0, -step}; break;
    case Qt::Key_Left: move = {step, 0}; break;
    case Qt::Key_Right: move = {-step, 0}; break;
    case Qt::Key_PageUp: move = {0, height() * 0.9}; break;
    case Qt::Key_PageDown: move = {0, -height() * 0.9}; break;
    // Home and End use huge offsets that limited() clamps to the document's top or bottom.
    case Qt::Key_Home: move = {0, 1e12}; break;
    case Qt::Key_End: move = {0, -1e12}; break;
    default:
      return QWidget::keyPressEvent(event);
  }
  stopAnimations();
  PdfTransform t = transform_;
  t.translation += move;
  applyTransform(limited(t));
}

bool PdfViewer::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The first overlay under the pointer with a non-empty tip shows it.
    for (auto& [page, list] : overlays_)
      for (auto& o : list)
        if (o && o->geometry().contains(help->pos())) {
          const QString tip = o->toolTipAt(QPointF(help->pos() - o->pos()));
          if (!tip.isEmpty()) {
            QToolTip::showText(help->globalPos(), tip, this);
            return true;
          }
        }
    // Without a tip, any visible tip is hidden and the event still counts as handled, so QWidget's
    // own tooltip handling does not run.
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QWidget::event(event);
}

}  // namespace corvel::pdf
