#pragma once
// The PDF viewer widget: one column of pages over the PDF engine, zoomed and panned through a
// transformation, rendered on the PDF worker into a bounded image cache, with page overlays,
// paint callbacks, taps, text selection and coordinate conversions.
//
// Coordinates:
// - page: PDF page space of one page (points, y upwards, the page's own box origin, before
//   /Rotate), as PdfPageText rectangles are;
// - document: the layout, in points at zoom 1, y downwards; pages in one column with a margin
//   around and between them;
// - viewer: this widget's own pixels; viewer = document * scale + translation;
// - window: the top-level window's pixels.

#include <QElapsedTimer>
#include <QFuture>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_image_cache.h"
#include "platform/pdf/pdf_render_plan.h"

namespace corvel::pdf {

struct PdfViewerParams {
  double margin = 8;                      // around and between pages, document units
  QRgb backgroundColor = 0xFF9E9E9E;      // behind the pages
  QRgb pageColor = 0xFFFFFFFF;
  QRgb shadowColor = 0x8A000000;          // black at 54 %
  QPointF shadowOffset{2, 2};
  double shadowBlur = 4;
  double shadowSpread = 2;
  double maxScale = 8;
  bool renderAnnotations = true;          // annotations and form fields
  bool enableTextSelection = true;
  double wheelScrollFactor = 0.5;         // screen pixels per wheel unit (120 per notch)
  double arrowKeyStep = 25;               // screen pixels per arrow key press
  qint64 maxImageCacheBytes = 52428800;   // 50 MiB of rendered pages
  // Pre-rendering: the visible area grown by these fractions of its width (left and right)
  // and height (above and below).
  double preRenderHorizontal = 0.5;
  double preRenderVertical = 0.5;
  double inertiaFriction = 0.0000135;     // velocity kept after one second
  bool showScrollThumb = true;
  QRgb scrollThumbColor = 0xBF2196F3;     // the primary colour at 75 %
  QSizeF scrollThumbSize{10, 64};
  double scrollThumbInset = 6;
  QRgb selectionColor = 0x552196F3;
};

// viewer = document * scale + translation.
struct PdfTransform {
  double scale = 1;
  QPointF translation;

  QPointF map(QPointF document) const { return document * scale + translation; }
  QPointF unmap(QPointF viewer) const { return (viewer - translation) / scale; }
  // The 16 values of the equivalent 4x4 matrix, column by column.
  std::array<double, 16> toMatrix() const;
  bool operator==(const PdfTransform&) const = default;
};

struct PdfPageHit {
  PdfPage page;
  QPointF pagePoint;  // page space
};

enum class PdfTapKind { single, doubleTap, longPress, secondary };

struct PdfTap {
  PdfTapKind kind = PdfTapKind::single;
  QPointF viewerPosition;
  QPointF documentPosition;
  bool onSelectedText = false;
};

// A character range of one page's text: [start, end).
struct PdfTextRange {
  PdfPageText pageText;
  int start = 0;
  int end = 0;
  int pageNumber() const { return pageText.pageNumber; }
  QString text() const { return pageText.fullText.mid(start, end - start); }
};

// A point of the text: character index of a page.
struct PdfTextPosition {
  int pageNumber = 0;
  int index = 0;
  bool operator==(const PdfTextPosition&) const = default;
};

struct PdfPointerEvent {
  enum Type { down, move, up, cancel };
  Type type = down;
  QPointF position;  // in the overlay
  Qt::MouseButton button = Qt::NoButton;
  Qt::MouseButtons buttons;
  qint64 timestamp = 0;  // the input event's own time, ms
};

// How near a character a press must be to reach it, in logical pixels of the view at the
// current zoom, measured to the character's box: a tap looks it up, a drag selects from it.
inline constexpr double kTextTapReach = 12;
// A press held this long by its events' timestamps is a long press.
inline constexpr int kLongPressMs = 500;

// A widget laid over one page. It is told of the pointer events on its page but never takes
// them: the viewer underneath still selects, pans and taps.
class PdfPageOverlay : public QWidget {
  Q_OBJECT
 public:
  explicit PdfPageOverlay(QWidget* parent = nullptr);
  virtual void pagePointerEvent(const PdfPointerEvent& event) {}
  // The tooltip for a position in the overlay, empty for none.
  virtual QString toolTipAt(QPointF position) const { return {}; }
};

class PdfViewer;

// The viewer's document, for services that work on it: none while no document is open.
class PdfDocumentRef : public QObject {
  Q_OBJECT
 public:
  std::shared_ptr<PdfDocument> document() const { return document_; }
  QString sourceName() const { return document_ ? document_->sourceName() : QString(); }
  bool isLoaded() const { return document_ != nullptr; }

 signals:
  void documentChanged();

 private:
  friend class PdfViewer;
  using QObject::QObject;
  std::shared_ptr<PdfDocument> document_;
};

class PdfViewer : public QWidget {
  Q_OBJECT
 public:
  explicit PdfViewer(QWidget* parent = nullptr, PdfViewerParams params = {});
  ~PdfViewer() override;

  const PdfViewerParams& params() const { return params_; }

  // --- Document
  // Opens the bytes under the source name. The same name as the open (or opening) document
  // does nothing; another name replaces it.
  void openData(QByteArray bytes, QString sourceName);
  void closeDocument();
  bool isReady() const { return document_ != nullptr; }
  std::shared_ptr<PdfDocument> document() const { return document_; }
  PdfDocumentRef* documentRef() const { return ref_; }
  QString sourceName() const { return sourceName_; }
  // The error of the last failed open, none otherwise.
  std::exception_ptr error() const { return error_; }
  QString errorText() const { return errorText_; }

  // --- Layout
  int pageCount() const { return int(layout_.size()); }
  // The page showing the most of itself; none without a document.
  std::optional<int> currentPageNumber() const { return currentPage_; }
  QRectF pageRect(int pageNumber) const;  // document coordinates; empty when no such page
  QSizeF documentSize() const { return documentSize_; }
  // The smallest scale of the layout: a whole page fits the viewer.
  double minScale() const;

  // --- Transformation
  PdfTransform transform() const { return transform_; }
  void setTransform(const PdfTransform& t);  // as given; stops a running animation
  // The nearest transformation inside what the viewer allows: scale between minScale() and
  // the maximum, pages kept in view (a document smaller than the viewer is centred).
  PdfTransform limited(const PdfTransform& t) const;
  double zoom() const { return transform_.scale; }
  QPointF centerPosition() const;  // document point at the middle of the viewer
  PdfTransform transformForCenter(QPointF documentPoint, double zoom) const;
  QFuture<void> animateTo(const PdfTransform& t, int durationMs);
  // Zooms keeping the viewer point fixed; the zoom is limited.
  QFuture<void> zoomTo(double zoom, QPointF viewerPoint, int durationMs);
  // Shows the page's top at the top of the viewer, keeping the zoom.
  QFuture<void> goToPage(int pageNumber, int durationMs = 200);
  // Brings a document rectangle into view (centred when it is not).
  QFuture<void> ensureVisible(const QRectF& documentRect, int durationMs = 200);

  // --- Hit testing and conversions
  std::optional<PdfPageHit> hitTest(QPointF documentPoint) const;
  QPointF documentToViewer(QPointF p) const { return transform_.map(p); }
  QPointF viewerToDocument(QPointF p) const { return transform_.unmap(p); }
  QPointF documentToWindow(QPointF p) const;
  QPointF windowToDocument(QPointF p) const;
  std::optional<QPointF> pageToDocument(int pageNumber, QPointF pagePoint) const;
  std::optional<QPointF> documentToPage(int pageNumber, QPointF documentPoint) const;
  std::optional<QRectF> pageRectToDocument(int pageNumber, const PdfRect& r) const;
  std::optional<PdfRect> documentRectToPage(int pageNumber, const QRectF& r) const;

  // --- Rendering
  // Drops every cached page image; visible pages render again.
  void invalidateCache();
  qint64 cacheBytes() const { return cache_.bytes(); }
  const PdfImageCache& imageCache() const { return cache_; }
  // Renders still missing for the current view (0 once everything shown is sharp); counts one
  // while the view has changed and its renders are not yet worked out.
  int pendingRenders() const;

  // --- Overlays and painting
  using PageOverlayFactory = std::function<QList<PdfPageOverlay*>(const PdfPage& page,
                                                                  QRectF pageRect)>;
  // Called for every page as it comes near the view; its overlays live until the page
  // leaves that area or the factory is set again.
  void setPageOverlayFactory(PageOverlayFactory factory);
  void rebuildPageOverlays();
  QList<PdfPageOverlay*> pageOverlays(int pageNumber) const;

  // pageRect: the page in viewer coordinates.
  using PagePaintCallback =
      std::function<void(QPainter& painter, const QRectF& pageRect, const PdfPage& page)>;
  int addPagePaintCallback(PagePaintCallback callback);
  void removePagePaintCallback(int id);

  // --- Taps: the handler returns true when it consumed the tap.
  using TapHandler = std::function<bool(const PdfTap& tap)>;
  void setTapHandler(TapHandler handler) { tapHandler_ = std::move(handler); }

  // --- Text
  // The page's text, cached by the viewer.
  QFuture<PdfPageText> loadPageText(int pageNumber);
  const PdfPageText* cachedPageText(int pageNumber) const;
  // Selection
  bool hasSelection() const { return selectionAnchor_ && selectionFocus_; }
  QList<PdfTextRange> selectedRanges() const;
  QString selectedText() const;
  // The selection as it is drawn on a page: one band per run of selected characters on a line
  // (page space), the rectangles a highlight of the selection gets.
  std::vector<PdfRect> selectionRunRects(int pageNumber) const;
  void setSelection(PdfTextPosition anchor, PdfTextPosition focus);
  QFuture<void> clearTextSelection();
  // Adds entries to the selection's context menu after the viewer's own.
  using ContextMenuBuilder = std::function<void(QMenu& menu)>;
  void setContextMenuBuilder(ContextMenuBuilder builder) { menuBuilder_ = std::move(builder); }
  // The selection menu: "Copy", then the builder's entries.
  void fillContextMenu(QMenu& menu);

  // --- Error banner, shown in the page area when the document cannot be opened.
  using ErrorBannerFactory = std::function<QWidget*(const QString& errorText, QWidget* parent)>;
  void setErrorBannerFactory(ErrorBannerFactory factory);

 signals:
  void documentLoadFinished(bool succeeded);
  void viewerReady(std::shared_ptr<corvel::pdf::PdfDocument> document);
  void pageChanged(int pageNumber);  // 0 for none
  void transformChanged();
  // Any change of view or state (transformation, layout, document, page).
  void stateChanged();
  void textSelectionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Drag;
  void onOpened(const std::shared_ptr<PdfDocument>& doc, quint64 generation);
  void onOpenFailed(std::exception_ptr error, quint64 generation);
  void relayout();
  void applyTransform(const PdfTransform& t);
  // The transformation after a resize from `oldSize`.
  PdfTransform refitted(const PdfTransform& t, QSize oldSize) const;
  void viewChanged();
  void updateCurrentPage();
  QRectF visibleDocumentRect() const;
  QRectF preRenderDocumentRect() const;
  void scheduleRenders();
  void startRenders();
  void paintPage(QPainter& p, int pageNumber, const QRectF& viewerRect, const QRectF& clip);
  void paintScrollThumb(QPainter& p);
  QRectF scrollThumbRect() const;
  void updateOverlays();
  void forwardToOverlays(PdfPointerEvent::Type type, QMouseEvent* event);
  // The character nearest the point on its page, when its box is at most maxDistance (page
  // units) away.
  std::optional<PdfTextPosition> textPositionAt(QPointF documentPoint, double maxDistance) const;
  // Press reach of the text at the current zoom, in page units.
  double textReach() const;
  void longPressDue(quint64 press);
  bool isOnSelectedText(QPointF documentPoint) const;
  void handleTap(PdfTapKind kind, QPointF viewerPos, QPointF globalPos);
  void showContextMenu(QPointF globalPos);
  void startInertia(QPointF velocity);
  void stopAnimations();
  void showErrorBanner();

  PdfViewerParams params_;
  PdfDocumentRef* ref_;
  std::shared_ptr<PdfDocument> document_;
  QString sourceName_;
  quint64 generation_ = 0;
  std::exception_ptr error_;
  QString errorText_;
  QPointer<QWidget> errorBanner_;
  ErrorBannerFactory errorBannerFactory_;

  QList<QRectF> layout_;
  QSizeF documentSize_;
  PdfTransform transform_;
  bool transformSet_ = false;
  std::optional<int> currentPage_;

  PdfImageCache cache_;
  std::set<PdfImageKey> inFlight_;
  std::set<PdfImageKey> failed_;  // not asked again until the cache is dropped
  std::vector<PdfRenderRequest> wanted_;
  QTimer renderTimer_;
  bool rendersQueued_ = false;
  quint64 cacheGeneration_ = 0;

  std::set<int> pagesLoading_;
  std::map<int, PdfPageText> texts_;
  std::set<int> textsLoading_;

  PageOverlayFactory overlayFactory_;
  std::map<int, QList<QPointer<PdfPageOverlay>>> overlays_;
  QPointer<PdfPageOverlay> pointerOverlay_;
  std::map<int, PagePaintCallback> paintCallbacks_;
  int nextPaintCallbackId_ = 1;

  TapHandler tapHandler_;
  ContextMenuBuilder menuBuilder_;
  std::optional<PdfTextPosition> selectionAnchor_;
  std::optional<PdfTextPosition> selectionFocus_;

  std::unique_ptr<Drag> drag_;
  quint64 pressCount_ = 0;
  QTimer longPressTimer_;
  QVariantAnimation* animation_ = nullptr;
  std::shared_ptr<QPromise<void>> animationPromise_;
  QTimer inertiaTimer_;
  QElapsedTimer inertiaClock_;
  QPointF inertiaVelocity_;
  PdfTransform inertiaStart_;
};

}  // namespace corvel::pdf
