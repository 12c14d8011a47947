/*
 * Declares the widget behind one PDF tab, which the tests build from nothing but a tab id once
 * TabService, DocumentHistoryService and FileService are registered in the service locator. The
 * body is a stacked layout that shows one of four states: a message when there is no path, a
 * spinner while loading, an error page with a retry button, or the content column with the
 * toolbar, the optional search bar and thumbnail sidebar, and the viewer. Each load bumps a
 * generation counter that becomes part of the viewer's source name. View-state writes to the
 * document history go through a debounce timer and a chain of futures, and none happens before the
 * saved view has been restored.
 */
#pragma once
// The view of one PDF tab: loads the file, shows it in the PDF viewer with the toolbar, the
// search bar, the thumbnails and a text overlay per page for dictionary lookup, and remembers
// the view of each file in the document history.

#include <QFuture>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

#include "platform/logging/logging.h"
#include "platform/pdf/pdf_text_searcher.h"
#include "platform/pdf/pdf_viewer.h"

class QLabel;
class QStackedLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace corvel {

class TabService;
class DocumentHistoryService;
class FileService;
class PdfToolbar;
class PdfSearchBar;
class PdfThumbnailSidebar;
class PdfAutoScrollController;
class PdfReaderHighlights;
class PdfOcrRoad;
struct TabModel;

class PdfReaderScreen : public QWidget {
  Q_OBJECT
 public:
  // Debounce for view-state saves. In the tests, ten changes 100 ms apart cause no write until
  // this long after the last one, and then exactly one.
  static constexpr int kSaveDelayMs = 350;
  static constexpr int kRestoreGuardMs = 3000;
  static constexpr int kZoomAnimationMs = 120;
  // Upper clamp for every zoom path. The tests show a zoom-in from 7.5 ending at exactly 8, and a
  // saved zoom of 20 restoring as 8.
  static constexpr double kMaxZoom = 8.0;

  // Takes only the tab id. The tests register the tab, history and file services in the service
  // locator before constructing, so they must already be there by then.
  explicit PdfReaderScreen(QString tabId, QWidget* parent = nullptr);
  // Closing writes the pending view state synchronously: the tests see the history's write count
  // go up by one before any further event-loop turn.
  ~PdfReaderScreen() override;

  const QString& tabId() const { return tabId_; }
  // tabId + ":" + source name + "#" + load generation.
  QString viewerSourceName() const;

  // --- For the tests and the views around the screen.
  pdf::PdfViewer* viewer() const { return viewer_; }
  PdfToolbar* toolbar() const { return toolbar_; }
  PdfSearchBar* searchBar() const;
  PdfThumbnailSidebar* thumbnails() const;
  pdf::PdfTextSearcher* textSearcher() const { return textSearcher_; }
  PdfAutoScrollController* autoScroll() const { return autoScroll_.get(); }
  PdfReaderHighlights* highlights() const { return highlights_; }
  const std::optional<QString>& filePath() const { return filePath_; }
  const QString& title() const { return title_; }
  // What the body shows: "noPath", "loading", "failed" or "loaded".
  QString bodyState() const;
  QString bodyText() const;
  int currentPage() const { return currentPage_; }
  int pageCount() const { return pageCount_; }
  bool viewStateRestored() const { return viewStateRestored_; }
  bool showSearch() const { return showSearch_; }
  bool showThumbnails() const { return showThumbnails_; }
  bool popupDictEnabled() const { return popupDictEnabled_; }
  PdfOcrRoad* ocrRoad() const { return ocrRoad_; }
  int loadGeneration() const { return loadGeneration_; }
  // Holds a value right after a restore that had a saved centre. It is cleared once the restore
  // guard has put the view back, so the guard acts only once.
  std::optional<QPointF> restoredCenter() const { return restoredCenter_; }

  // --- Operations
  void _loadPdf();
  void _jumpToPage(int pageNumber);
  void _setShowSearch(bool value);
  void _activateSearch();
  void _toggleThumbnails();
  void _setPopupDictEnabled(bool value);
  // Zoom in multiplies the zoom by 1.1 and zoom out divides by it. The result stays between the
  // viewer's minScale and kMaxZoom, and the returned future is finished when the change is done.
  QFuture<void> _zoomIn(std::optional<QPointF> localPosition = std::nullopt);
  QFuture<void> _zoomOut(std::optional<QPointF> localPosition = std::nullopt);
  QFuture<void> _zoomByFactor(std::optional<QPointF> localPosition, double factor);
  QPointF _viewerCenterLocalPosition() const;
  void _schedulePdfViewStateSave();
  void _savePdfViewStateNow();
  // The end of the chain of view-state saves (tests).
  QFuture<void> viewStateSaveChain() const { return viewStateSaveChain_; }

 protected:
  // In the tests, Ctrl+= and Ctrl+- zoom, Ctrl+F opens the search bar and Ctrl+S saves. Escape
  // with the bar closed is left unaccepted so that parents can see it.
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<TabModel> tab() const;
  void publishTabs();
  void _showFailure(const QString& message, std::exception_ptr error);
  void buildBody();
  void showLoaded();
  void rebuild();
  void createViewer();
  void onViewerReady(std::shared_ptr<pdf::PdfDocument> document);
  QFuture<void> _restoreSavedPdfView(std::shared_ptr<pdf::PdfDocument> document);
  void _onPdfStateChanged();
  void onPageChanged(int page);
  void followPage(int page);
  void updateSearchBar();
  void updateSidebar();
  QList<pdf::PdfPageOverlay*> makeOverlays(const pdf::PdfPage& page, QRectF pageRect);
  bool overlayLookupEnabled(int pageNumber) const;
  void updateOverlayLookup();
  bool onPointerSignal(QWheelEvent* event);
  QWidget* makeErrorBanner(const QString& errorText, QWidget* parent);
  void createHighlights();
  void followAnnotationService();

  // Key into TabService: the per-tab page, search, thumbnail, dictionary and OCR switches are read
  // from and written to that tab's model.
  QString tabId_;
  std::shared_ptr<TabService> tabService_;
  std::shared_ptr<DocumentHistoryService> documentHistoryService_;
  std::shared_ptr<FileService> fileService_;
  logging::Logger logger_{"PdfReaderScreen"};

  QString sourceName_;
  std::optional<QString> filePath_;
  QString title_;
  std::optional<QByteArray> pdfBytes_;
  // When set after a read, the body shows the "failed" state with its text prefixed "Could not
  // load PDF: ".
  std::optional<QString> loadError_;
  // Incremented on each load attempt, so the first load is 1 and a retry is 2.
  int loadGeneration_ = 0;
  int currentPage_ = 1;
  int pageCount_ = 0;
  bool showThumbnails_ = false;
  bool showSearch_ = false;
  bool popupDictEnabled_ = true;
  int popupDictGeneration_ = 0;
  QString searchQuery_;

  // Stays false until the saved view has been applied; the tests see no history write before it
  // turns true.
  bool viewStateRestored_ = false;
  bool isDisposed_ = false;
  std::optional<QPointF> restoredCenter_;
  double restoredZoom_ = 1.0;
  QTimer restoreGuardTimer_;
  QTimer viewStateSaveTimer_;
  // Each save is appended to this future, so writes finish in order. Tests wait on its end.
  QFuture<void> viewStateSaveChain_;
  bool focusedOnce_ = false;

  // Widgets
  QStackedLayout* body_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* errorPage_ = nullptr;
  QLabel* errorText_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  PdfToolbar* toolbar_ = nullptr;
  // QPointer turns null when the widget is deleted, so the accessors report nullptr once the
  // search bar or sidebar has been closed and destroyed.
  QPointer<PdfSearchBar> searchBar_;
  QPointer<PdfThumbnailSidebar> sidebar_;
  QPointer<pdf::PdfViewer> viewer_;
  QPointer<pdf::PdfTextSearcher> textSearcher_;
  int matchPainterId_ = 0;
  // Owned here alone. Tests check through it that every kind of pointer cancel stops the edge
  // scroll.
  std::unique_ptr<PdfAutoScrollController> autoScroll_;
  PdfReaderHighlights* highlights_ = nullptr;  // a child of the screen
  PdfOcrRoad* ocrRoad_ = nullptr;
};

}  // namespace corvel
