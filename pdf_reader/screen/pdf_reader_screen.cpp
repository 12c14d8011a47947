#include "pdf_reader/screen/pdf_reader_screen.h"

#include "pdf_reader/screen/pdf_ocr_road.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QTabletEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "brindle/brindle.h"
#include "core/app/service_locator.h"
#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/home/transient_message.h"
#include "core/tabs/tab_service.h"
#include "pdf_reader/screen/pdf_reader_highlights.h"
#include "pdf_reader/services/pdf_annotation_service.h"
#include "pdf_reader/services/pdf_auto_scroll_controller.h"
#include "platform/async/continue_on_ui.h"
#include "pdf_reader/views/pdf_search_bar.h"
#include "pdf_reader/views/pdf_text_overlay.h"
#include "pdf_reader/views/pdf_thumbnail_sidebar.h"
#include "pdf_reader/views/pdf_toolbar.h"

namespace corvel {

namespace {

QString errorTextOf(std::exception_ptr error) {
  if (!error) return QStringLiteral("unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

pdf::PdfViewerParams viewerParams(const QPalette& palette) {
  pdf::PdfViewerParams p;
  p.margin = 8;
  p.backgroundColor = 0xFF9E9E9E;
  p.shadowColor = 0x8A000000;
  p.shadowOffset = {2, 2};
  p.shadowBlur = 4;
  p.shadowSpread = 2;
  p.maxScale = PdfReaderScreen::kMaxZoom;
  p.renderAnnotations = true;
  p.enableTextSelection = true;
  p.wheelScrollFactor = 0.1;
  p.arrowKeyStep = 25;
  p.maxImageCacheBytes = 52428800;
  p.preRenderHorizontal = 0.5;
  p.preRenderVertical = 0.5;
  p.inertiaFriction = 0.0000135;
  p.showScrollThumb = true;
  QColor thumb = palette.color(QPalette::Highlight);
  thumb.setAlphaF(0.75);
  p.scrollThumbColor = thumb.rgba();
  p.scrollThumbSize = {10, 64};
  p.scrollThumbInset = 6;
  return p;
}

PointerKind pointerKindOf(const QPointerEvent* e) {
  const QInputDevice* device = e->device();
  if (!device) return PointerKind::unknown;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse: return PointerKind::mouse;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck: return PointerKind::stylus;
    case QInputDevice::DeviceType::TouchScreen: return PointerKind::touch;
    case QInputDevice::DeviceType::TouchPad: return PointerKind::trackpad;
    default: return PointerKind::unknown;
  }
}

}  // namespace

PdfReaderScreen::PdfReaderScreen(QString tabId, QWidget* parent) : QWidget(parent), tabId_(std::move(tabId)) {
  setObjectName(QStringLiteral("PdfReaderScreen"));
  setFocusPolicy(Qt::StrongFocus);

  viewer_ = new pdf::PdfViewer(nullptr, viewerParams(palette()));
  viewer_->setObjectName(QStringLiteral("PdfViewer"));
  autoScroll_ = std::make_unique<PdfAutoScrollController>(
      viewer_, [v = viewer_] { return v ? QSizeF(v->size()) : QSizeF(); }, 60, 500);

  auto& locator = serviceLocator();
  tabService_ = locator.get<TabService>();
  documentHistoryService_ = locator.get<DocumentHistoryService>();
  fileService_ = locator.get<FileService>();

  const auto t = tabService_->findTab(tabId_);
  filePath_ = t->filePath;
  title_ = t->title;
  currentPage_ = t->pdfPageNumber;
  showThumbnails_ = t->pdfShowThumbnails;
  showSearch_ = t->pdfShowSearch;
  popupDictEnabled_ = t->pdfPopupDictEnabled;
  searchQuery_ = t->pdfSearchQuery;
  sourceName_ = filePath_ ? *filePath_ : tabId_;

  restoreGuardTimer_.setSingleShot(true);
  connect(&restoreGuardTimer_, &QTimer::timeout, this, [this] { restoredCenter_.reset(); });
  viewStateSaveTimer_.setSingleShot(true);
  connect(&viewStateSaveTimer_, &QTimer::timeout, this, [this] { _savePdfViewStateNow(); });

  buildBody();
  createViewer();
  createHighlights();
  ocrRoad_ = new PdfOcrRoad(
      this, t->pdfOcrEnabled,
      PdfOcrRoad::Hooks{
          .popupDictEnabled = [this] { return popupDictEnabled_; },
          .popupDictGeneration = [this] { return popupDictGeneration_; },
          .currentPage = [this] { return currentPage_; },
          .viewer = [this] { return viewer_.data(); },
          .changed = [this] { rebuild(); },
          .stored =
              [this](bool value) {
                if (auto tab = this->tab()) tab->pdfOcrEnabled = value;
                publishTabs();
              },
      });

  auto shortcut = [this](QKeySequence keys, std::function<void()> action) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WidgetWithChildrenShortcut);
    connect(s, &QShortcut::activated, this, std::move(action));
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { _activateSearch(); });
  for (auto keys : {QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Equal),
                    QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus),
                    QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus))})
    shortcut(keys, [this] { _zoomIn(); });
  for (auto keys : {QKeySequence(Qt::CTRL | Qt::Key_Minus), QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus))})
    shortcut(keys, [this] { _zoomOut(); });

  _loadPdf();
  connect(viewer_, &pdf::PdfViewer::stateChanged, this, [this] { _onPdfStateChanged(); });
}

PdfReaderScreen::~PdfReaderScreen() {
  if (highlights_) highlights_->dispose();
  autoScroll_->_stopScroll();
  viewStateSaveTimer_.stop();
  restoreGuardTimer_.stop();
  restoredCenter_.reset();
  _savePdfViewStateNow();
  isDisposed_ = true;
  if (viewer_) {
    disconnect(viewer_, nullptr, this, nullptr);
    viewer_->setPageOverlayFactory({});
    if (matchPainterId_) viewer_->removePagePaintCallback(matchPainterId_);
  }
  delete searchBar_.data();
  delete textSearcher_.data();
}

PdfSearchBar* PdfReaderScreen::searchBar() const { return searchBar_; }
PdfThumbnailSidebar* PdfReaderScreen::thumbnails() const { return sidebar_; }

std::shared_ptr<TabModel> PdfReaderScreen::tab() const { return tabService_->tryFindTab(tabId_); }

void PdfReaderScreen::publishTabs() { tabService_->notifyTabStateChanged(); }

QString PdfReaderScreen::viewerSourceName() const {
  return tabId_ + QLatin1Char(':') + sourceName_ + QLatin1Char('#') + QString::number(loadGeneration_);
}

// --- Body

void PdfReaderScreen::buildBody() {
  body_ = new QStackedLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);

  message_ = new QLabel(QStringLiteral("No PDF file specified."), this);
  message_->setObjectName(QStringLiteral("NoPdfMessage"));
  message_->setAlignment(Qt::AlignCenter);
  body_->addWidget(message_);

  spinner_ = new QWidget(this);
  {
    auto* v = new QVBoxLayout(spinner_);
    auto* bar = new QProgressBar(spinner_);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 48);
    v->addWidget(bar, 0, Qt::AlignCenter);
  }
  body_->addWidget(spinner_);

  errorPage_ = new QWidget(this);
  {
    auto* v = new QVBoxLayout(errorPage_);
    v->addStretch(1);
    errorText_ = new QLabel(errorPage_);
    errorText_->setObjectName(QStringLiteral("LoadErrorText"));
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    errorText_->setTextFormat(Qt::PlainText);
    v->addWidget(errorText_);
    auto* retry = new QPushButton(QStringLiteral("Retry"), errorPage_);
    retry->setObjectName(QStringLiteral("RetryButton"));
    connect(retry, &QPushButton::clicked, this, [this] { _loadPdf(); });
    v->addWidget(retry, 0, Qt::AlignHCenter);
    v->addStretch(1);
  }
  body_->addWidget(errorPage_);

  content_ = new QWidget(this);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  toolbar_ = new PdfToolbar(content_);
  toolbar_->onToggleThumbnails = [this] { _toggleThumbnails(); };
  toolbar_->onSearch = [this] { _activateSearch(); };
  toolbar_->onPageSubmitted = [this](int page) { _jumpToPage(page); };
  toolbar_->onZoomIn = [this] { _zoomIn(); };
  toolbar_->onZoomOut = [this] { _zoomOut(); };
  toolbar_->onOcrToggle = [this](bool value) { ocrRoad_->handleToggleRequested(value); };
  toolbar_->onPopupDictToggle = [this](bool value) { _setPopupDictEnabled(value); };
  column_->addWidget(toolbar_);
  row_ = new QHBoxLayout();
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  column_->addLayout(row_, 1);
  body_->addWidget(content_);
}

QString PdfReaderScreen::bodyState() const {
  QWidget* w = body_->currentWidget();
  if (w == message_) return QStringLiteral("noPath");
  if (w == spinner_) return QStringLiteral("loading");
  if (w == errorPage_) return QStringLiteral("failed");
  return QStringLiteral("loaded");
}

QString PdfReaderScreen::bodyText() const {
  QWidget* w = body_->currentWidget();
  if (w == message_) return message_->text();
  if (w == errorPage_) return errorText_->text();
  return {};
}

void PdfReaderScreen::createViewer() {
  viewer_->setParent(content_);
  row_->addWidget(viewer_, 1);
  viewer_->installEventFilter(this);
  viewer_->setAttribute(Qt::WA_AcceptTouchEvents);
  viewer_->grabGesture(Qt::PinchGesture);
  viewer_->setErrorBannerFactory([this](const QString& text, QWidget* parent) { return makeErrorBanner(text, parent); });
  viewer_->setPageOverlayFactory([this](const pdf::PdfPage& page, QRectF rect) { return makeOverlays(page, rect); });
  connect(viewer_, &pdf::PdfViewer::documentLoadFinished, this, [this](bool ok) {
    if (ok) return;
    QPointer<PdfReaderScreen> self(this);
    // After the frame that shows the banner.
    QTimer::singleShot(0, this, [self] {
      if (!self || !self->viewer_) return;
      std::exception_ptr error = self->viewer_->error();
      if (!error) error = std::make_exception_ptr(std::logic_error("PDF loading failed"));
      self->_showFailure(QStringLiteral("Could not open PDF"), error);
    });
  });
  connect(viewer_, &pdf::PdfViewer::viewerReady, this,
          [this](std::shared_ptr<pdf::PdfDocument> doc) { onViewerReady(std::move(doc)); });
  connect(viewer_, &pdf::PdfViewer::pageChanged, this, [this](int page) { onPageChanged(page); });
  viewer_->setTapHandler([this](const pdf::PdfTap& tap) { return ocrRoad_ && ocrRoad_->handleTap(tap); });
}

// --- Highlights

void PdfReaderScreen::createHighlights() {
  PdfReaderHighlights::Hooks hooks;
  hooks.showFailure = [this](const QString& message, std::exception_ptr error) { _showFailure(message, error); };
  hooks.showMessage = [this](const QString& message) { showTransientMessage(this, message); };
  hooks.rebuild = [this] {
    if (!isDisposed_) rebuild();
  };
  hooks.annotationsChanged = [this] { followAnnotationService(); };
  highlights_ = new PdfReaderHighlights(this, viewer_, tabId_, std::move(hooks));

  toolbar_->onHighlight = [this] { highlights_->_highlightSelection(); };
  toolbar_->onChooseColor = [this] { highlights_->_chooseColor(); };
  toolbar_->onSave = [this] { highlights_->_save(false); };
  toolbar_->onSaveAs = [this] { highlights_->_save(true); };
  for (auto keys : {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::META | Qt::Key_S)}) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WidgetWithChildrenShortcut);
    connect(s, &QShortcut::activated, this, [this] { highlights_->_save(false); });
  }
  for (auto keys : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_S)}) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WidgetWithChildrenShortcut);
    connect(s, &QShortcut::activated, this, [this] { highlights_->_save(true); });
  }
}

// After a save under a new name the screen follows the new path; the viewer keeps its name.
void PdfReaderScreen::followAnnotationService() {
  if (isDisposed_) return;
  filePath_ = highlights_->annotations()->filePath();
  if (auto t = tab()) title_ = t->title;
  _schedulePdfViewStateSave();
}

QWidget* PdfReaderScreen::makeErrorBanner(const QString& text, QWidget* parent) {
  auto* banner = new QWidget(parent);
  banner->setObjectName(QStringLiteral("PdfOpenErrorBanner"));
  auto* v = new QVBoxLayout(banner);
  v->addStretch(1);
  auto* label = new QLabel(QStringLiteral("Could not open PDF: ") + text, banner);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  v->addWidget(label);
  auto* retry = new QPushButton(QStringLiteral("Retry"), banner);
  retry->setObjectName(QStringLiteral("RetryButton"));
  connect(retry, &QPushButton::clicked, this, [this] { _loadPdf(); });
  v->addWidget(retry, 0, Qt::AlignHCenter);
  v->addStretch(1);
  return banner;
}

void PdfReaderScreen::rebuild() {
  if (!filePath_) {
    body_->setCurrentWidget(message_);
    return;
  }
  if (loadError_) {
    errorText_->setText(QStringLiteral("Could not load PDF: ") + *loadError_);
    body_->setCurrentWidget(errorPage_);
    return;
  }
  if (!pdfBytes_) {
    body_->setCurrentWidget(spinner_);
    return;
  }
  body_->setCurrentWidget(content_);
  PdfToolbarState s;
  s.showThumbnails = showThumbnails_;
  s.hasSearcher = textSearcher_ != nullptr;
  s.currentPage = currentPage_;
  s.pageCount = pageCount_;
  s.isViewerReady = viewer_ && viewer_->isReady();
  s.isOcrEnabled = ocrRoad_ && ocrRoad_->isOcrEnabled();
  s.isPopupDictEnabled = popupDictEnabled_;
  if (highlights_) {
    s.canEdit = highlights_->_canEdit();
    s.hasSelection = highlights_->hasTextSelection();
    s.selectedColor = highlights_->selectedColor();
  }
  toolbar_->setState(s);
  updateOverlayLookup();
  updateSearchBar();
  updateSidebar();
}

void PdfReaderScreen::updateSearchBar() {
  const bool want = showSearch_ && textSearcher_;
  if (want && !searchBar_) {
    searchBar_ = new PdfSearchBar(searchQuery_, textSearcher_, content_);
    searchBar_->onClose = [this] { _setShowSearch(false); };
    searchBar_->onQueryChanged = [this](const QString& text) {
      searchQuery_ = text;
      if (auto t = tab()) t->pdfSearchQuery = text;
    };
    column_->insertWidget(1, searchBar_);
    searchBar_->show();
    searchBar_->field()->setFocus();
  } else if (!want && searchBar_) {
    delete searchBar_.data();
  }
}

void PdfReaderScreen::updateSidebar() {
  const bool want = showThumbnails_ && viewer_ && viewer_->isReady();
  const int width = window()->width() >= 600 ? 160 : 120;
  if (want && !sidebar_) {
    sidebar_ = new PdfThumbnailSidebar(viewer_->documentRef(), currentPage_, [this](int page) { _jumpToPage(page); },
                                       width, content_);
    row_->insertWidget(0, sidebar_);
    sidebar_->show();
  } else if (!want && sidebar_) {
    delete sidebar_.data();
  } else if (sidebar_) {
    sidebar_->setSidebarWidth(width);
    sidebar_->setCurrentPage(currentPage_);
  }
}

// --- Loading

void PdfReaderScreen::_loadPdf() {
  if (!filePath_) {
    rebuild();
    return;
  }
  loadError_.reset();
  pdfBytes_.reset();
  ++loadGeneration_;
  viewStateRestored_ = false;
  rebuild();
  const int generation = loadGeneration_;
  QFuture<FileContent<QByteArray>> reading;
  try {
    reading = fileService_->readPdfFile(*filePath_);
  } catch (...) {
    reading = QtFuture::makeExceptionalFuture<FileContent<QByteArray>>(std::current_exception());
  }
  continueOnUi(reading, this, [this, generation](const QFuture<FileContent<QByteArray>>& done) {
    if (generation != loadGeneration_) return;
    try {
      FileContent<QByteArray> read = done.result();
      pdfBytes_ = std::move(read.content);
      // A save replaces only this file: the one whose bytes the viewer shows.
      if (auto t = tab()) t->fileVersion = read.version;
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      loadError_ = errorTextOf(error);
      rebuild();
      _showFailure(QStringLiteral("Could not load PDF"), error);
      return;
    }
    rebuild();
    viewer_->openData(*pdfBytes_, viewerSourceName());
  });
}

void PdfReaderScreen::_showFailure(const QString& message, std::exception_ptr error) {
  const QString text = errorTextOf(error);
  logger_.warning(message.toStdString(), text.toStdString());
  showTransientMessage(this, message + QStringLiteral(": ") + text);
}

void PdfReaderScreen::onViewerReady(std::shared_ptr<pdf::PdfDocument> document) {
  highlights_->_attachAnnotations(document);
  if (matchPainterId_) viewer_->removePagePaintCallback(matchPainterId_);
  matchPainterId_ = 0;
  delete searchBar_.data();
  delete textSearcher_.data();
  textSearcher_ = new pdf::PdfTextSearcher(viewer_);
  matchPainterId_ = viewer_->addPagePaintCallback(textSearcher_->matchPainter());
  pageCount_ = document->pageCount();
  rebuild();

  const bool hadSaved = filePath_ && documentHistoryService_->getPdfViewState(*filePath_).has_value();
  QPointer<PdfReaderScreen> self(this);
  const int generation = loadGeneration_;
  continueOnUi(_restoreSavedPdfView(document), this, [self, hadSaved, generation](const QFuture<void>&) {
    if (!self || !self->viewer_ || generation != self->loadGeneration_) return;
    auto t = self->tab();
    const int count = self->viewer_->pageCount();
    if (!hadSaved && t && count > 0) {
      const int page = std::clamp(t->pdfPageNumber, 1, count);
      if (self->viewer_->currentPageNumber().value_or(1) == 1 && page != 1) self->viewer_->goToPage(page, 0);
    }
    // The search of the tab comes back with its document.
    if (self->showSearch_ && t && !t->pdfSearchQuery.isEmpty() && self->textSearcher_) {
      self->textSearcher_->startTextSearch(t->pdfSearchQuery);
      self->_activateSearch();
    }
  });
}

// --- View state

QFuture<void> PdfReaderScreen::_restoreSavedPdfView(std::shared_ptr<pdf::PdfDocument> document) {
  std::optional<PdfDocumentViewState> saved;
  if (filePath_) saved = documentHistoryService_->getPdfViewState(*filePath_);
  if (!saved) {
    viewStateRestored_ = true;
    return QtFuture::makeReadyFuture();
  }
  const int page = std::clamp(saved->pageNumber, 1, std::max(1, document->pageCount()));
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  const QFuture<void> restored = promise->future();
  if (std::isfinite(saved->centerDx) && std::isfinite(saved->centerDy) && saved->zoom > 0) {
    const double zoom = std::clamp(saved->zoom, viewer_->minScale(), kMaxZoom);
    const QPointF center = saved->centerPosition();
    continueOnUi(viewer_->goToPage(page, 0), this, [this, zoom, center, promise](const QFuture<void>&) {
      viewer_->setTransform(viewer_->limited(viewer_->transformForCenter(center, zoom)));
      restoredCenter_ = center;
      restoredZoom_ = zoom;
      restoreGuardTimer_.start(kRestoreGuardMs);
      viewStateRestored_ = true;
      promise->finish();
    });
  } else {
    continueOnUi(viewer_->goToPage(page, 0), this, [this, promise](const QFuture<void>&) {
      viewStateRestored_ = true;
      promise->finish();
    });
  }
  return restored;
}

void PdfReaderScreen::_onPdfStateChanged() {
  if (!viewer_) return;
  highlights_->onViewChanged();
  // Within a few seconds of a restore, a late layout change (a resize, the first fit) must not
  // take the reader away from the view that was brought back.
  if (restoredCenter_ && viewStateRestored_) {
    const QPointF now = viewer_->centerPosition();
    if (QLineF(now, *restoredCenter_).length() > restoredZoom_ * 300) {
      restoreGuardTimer_.stop();
      const QPointF center = *restoredCenter_;
      restoredCenter_.reset();
      viewer_->setTransform(viewer_->limited(viewer_->transformForCenter(center, restoredZoom_)));
      return;
    }
  }
  if (!viewer_->isReady()) return;
  bool changed = false;
  if (pageCount_ != viewer_->pageCount()) {
    pageCount_ = viewer_->pageCount();
    changed = true;
  }
  if (auto page = viewer_->currentPageNumber(); page && *page != currentPage_) {
    followPage(*page);
    changed = false;
  }
  if (changed) rebuild();
  _schedulePdfViewStateSave();
}

void PdfReaderScreen::onPageChanged(int page) {
  if (page > 0 && page != currentPage_) followPage(page);
}

void PdfReaderScreen::followPage(int page) {
  currentPage_ = page;
  // Until the view is restored the viewer shows its first page only because it has just opened;
  // the tab keeps its own page for the restore.
  if (!viewStateRestored_) {
    rebuild();
    return;
  }
  if (auto t = tab()) t->pdfPageNumber = page;
  rebuild();
}

void PdfReaderScreen::_schedulePdfViewStateSave() {
  if (!viewStateRestored_ || !filePath_) return;
  viewStateSaveTimer_.start(kSaveDelayMs);
}

void PdfReaderScreen::_savePdfViewStateNow() {
  if (isDisposed_ || !viewStateRestored_ || !filePath_ || !viewer_ || !viewer_->isReady()) return;
  const auto page = viewer_->currentPageNumber();
  if (!page) return;
  const QPointF center = viewer_->centerPosition();
  const double zoom = viewer_->zoom();
  const QString path = *filePath_;
  const QString title = title_;
  const int pageNumber = *page;
  // The history takes the view at once, so saves reach it in the order they were taken, and the
  // last one is taken even when the screen goes at exit, with no event loop left to run a
  // continuation; the store writes them in that order. A failed save is dropped.
  QFuture<void> saving;
  try {
    saving = documentHistoryService_->savePdfViewState(center, pageNumber, path, title, zoom);
  } catch (...) {
    saving = QtFuture::makeReadyFuture();
  }
  viewStateSaveChain_ = saving;
}

// --- Pages, switches, search

void PdfReaderScreen::_jumpToPage(int pageNumber) {
  if (pageNumber < 1 || pageNumber > pageCount_ || !viewer_) return;
  viewer_->goToPage(pageNumber);
  if (auto t = tab()) t->pdfPageNumber = pageNumber;
}

void PdfReaderScreen::_toggleThumbnails() {
  showThumbnails_ = !showThumbnails_;
  rebuild();
  if (auto t = tab()) t->pdfShowThumbnails = showThumbnails_;
  publishTabs();
}

void PdfReaderScreen::_setPopupDictEnabled(bool value) {
  popupDictEnabled_ = value;
  ++popupDictGeneration_;
  rebuild();
  if (!value) brindle::Brindle::hideActivePopup();
  if (auto t = tab()) t->pdfPopupDictEnabled = value;
  publishTabs();
}

void PdfReaderScreen::_setShowSearch(bool value) {
  showSearch_ = value;
  // The bar goes with the focus it holds: the document view takes it, so the screen's keys
  // keep working without a click.
  if (!value && searchBar_ && searchBar_->isAncestorOf(QApplication::focusWidget())) {
    if (viewer_) {
      viewer_->setFocus(Qt::OtherFocusReason);
    } else {
      setFocus(Qt::OtherFocusReason);
    }
  }
  if (!value) {
    searchQuery_.clear();
    if (textSearcher_) textSearcher_->resetTextSearch();
  }
  rebuild();
  if (auto t = tab()) {
    t->pdfShowSearch = showSearch_;
    t->pdfSearchQuery = showSearch_ ? (searchBar_ ? searchBar_->field()->text() : searchQuery_) : QString();
  }
  publishTabs();
}

void PdfReaderScreen::_activateSearch() {
  if (!showSearch_) _setShowSearch(true);
  QPointer<PdfReaderScreen> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->showSearch_ || !self->searchBar_) return;
    self->searchBar_->field()->setFocus(Qt::ShortcutFocusReason);
    self->searchBar_->field()->selectAll();
  });
}

QList<pdf::PdfPageOverlay*> PdfReaderScreen::makeOverlays(const pdf::PdfPage& page, QRectF pageRect) {
  const int pageNumber = page.pageNumber;
  QPointer<PdfReaderScreen> self(this);
  return {new PdfTextOverlay(viewer_, page, pageRect, overlayLookupEnabled(pageNumber),
                             [self, pageNumber](bool hasTextLayer) {
                               if (self && self->ocrRoad_)
                                 self->ocrRoad_->onPageTextLayerDetected(pageNumber, hasTextLayer);
                             })};
}

// An overlay looks words up in its page's text layer only while OCR does not read that page:
// in a document of text pages and scanned ones each tap takes the road of its own page.
bool PdfReaderScreen::overlayLookupEnabled(int pageNumber) const {
  return popupDictEnabled_ && !(ocrRoad_ && ocrRoad_->isOcrEnabledForPage(pageNumber));
}

void PdfReaderScreen::updateOverlayLookup() {
  if (!viewer_) return;
  for (int n = 1; n <= viewer_->pageCount(); ++n)
    for (auto* o : viewer_->pageOverlays(n))
      if (auto* text = qobject_cast<PdfTextOverlay*>(o)) text->setLookupEnabled(overlayLookupEnabled(n));
}

// --- Zoom and panning

QPointF PdfReaderScreen::_viewerCenterLocalPosition() const {
  if (!viewer_ || viewer_->width() <= 0 || viewer_->height() <= 0) return {0, 0};
  return {viewer_->width() / 2.0, viewer_->height() / 2.0};
}

QFuture<void> PdfReaderScreen::_zoomIn(std::optional<QPointF> localPosition) {
  return _zoomByFactor(localPosition, 1.1);
}

QFuture<void> PdfReaderScreen::_zoomOut(std::optional<QPointF> localPosition) {
  return _zoomByFactor(localPosition, 1 / 1.1);
}

QFuture<void> PdfReaderScreen::_zoomByFactor(std::optional<QPointF> localPosition, double factor) {
  if (!viewer_ || !viewer_->isReady()) return QtFuture::makeReadyFuture();
  const QPointF at = localPosition.value_or(_viewerCenterLocalPosition());
  const double zoom = std::clamp(viewer_->zoom() * factor, viewer_->minScale(), kMaxZoom);
  return viewer_->zoomTo(zoom, at, kZoomAnimationMs);
}

bool PdfReaderScreen::onPointerSignal(QWheelEvent* event) {
  if (!viewer_ || !viewer_->isReady() || viewer_->width() <= 0) return false;
  const QPointF at = event->position();
  // Our deltas point the way the content moves under a finger: positive shows content further
  // down; the wheel's angle is the other way round.
  const bool trackpad = pointerKindOf(event) == PointerKind::trackpad || !event->pixelDelta().isNull();
  const QPointF delta = -(event->pixelDelta().isNull() ? QPointF(event->angleDelta()) : QPointF(event->pixelDelta()));
  if (event->modifiers() & Qt::ControlModifier) {
    const double factor = std::exp(-(delta.x() + delta.y()) * 0.002);
    const double zoom = std::clamp(viewer_->zoom() * factor, viewer_->minScale(), kMaxZoom);
    viewer_->zoomTo(zoom, at, 0);
    return true;
  }
  if (trackpad) return false;
  pdf::PdfTransform t = viewer_->transform();
  t.translation -= delta;  // (-dx / zoom, -dy / zoom) document units
  viewer_->setTransform(viewer_->limited(t));
  return false;  // the viewer scrolls by its own factor as well
}

bool PdfReaderScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewer_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      autoScroll_->handlePointerDown(pointerKindOf(e));
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->buttons() != Qt::NoButton) {
        autoScroll_->handlePointerMove(e->position());
      } else {
        // No button held: its release went elsewhere.
        autoScroll_->handlePointerCancel();
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      autoScroll_->handlePointerUp();
      break;
    // A release that will never come: the grab was lost, the window went to the background,
    // the viewer left the screen, the touch was taken away.
    case QEvent::TouchCancel:
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
      autoScroll_->handlePointerCancel();
      break;
    case QEvent::Wheel:
      return onPointerSignal(static_cast<QWheelEvent*>(event));
    case QEvent::NativeGesture: {
      auto* e = static_cast<QNativeGestureEvent*>(event);
      if (e->gestureType() == Qt::ZoomNativeGesture && viewer_->isReady()) {
        const double zoom = std::clamp(viewer_->zoom() * (1 + e->value()), viewer_->minScale(), kMaxZoom);
        viewer_->zoomTo(zoom, e->position(), 0);
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// --- Keys and focus

void PdfReaderScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && showSearch_) {
    _setShowSearch(false);
    event->accept();
    return;
  }
  event->ignore();
}

void PdfReaderScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The sidebar's width follows the window's.
  if (sidebar_) updateSidebar();
  if (ocrRoad_) ocrRoad_->layout();
}

void PdfReaderScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (focusedOnce_) return;
  focusedOnce_ = true;
  setFocus(Qt::OtherFocusReason);
}

}  // namespace corvel
