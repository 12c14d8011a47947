/*
 * Tests for PdfReaderScreen against real services from the service locator, a preferences store
 * that counts its writes, and an eight-page generated PDF in a temporary directory. Each test
 * opens a screen on a tab, waits until the viewer is ready and the saved view is restored, then
 * drives it with synthetic key, mouse and wheel events or direct calls, spinning the event loop
 * until an expected state shows. The covered areas are loading and failure, view-state restore and
 * debounced saving, zoom and wheel, search, tab switches, edge-scroll cancel, highlight editing
 * and saving, and tap-to-lookup through OCR. The OCR tests use either a fake engine that always
 * reads the same two characters or the real default platform over a data folder where models
 * cannot be copied. Fixture teardown order matters: the screen goes before the service locator is
 * reset.
 */
#include "pdf_reader/screen/pdf_reader_screen.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/app/service_locator.h"
#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/tabs/tab_service.h"
#include "pdf_reader/screen/pdf_reader_highlights.h"
#include "pdf_reader/services/highlight_services.h"
#include "pdf_reader/services/pdf_annotation_repository.h"
#include "pdf_reader/services/pdf_annotation_service.h"
#include "pdf_reader/services/pdf_auto_scroll_controller.h"
#include "pdf_reader/views/pdf_highlight_palette.h"
#include "brindle/brindle.h"
#include "brindle/src/brindle_services.h"
#include "core/home/transient_message.h"
#include "pdf_reader/screen/pdf_ocr_road.h"
#include "pdf_reader/services/highlight_services.h"
#include "pdf_reader/services/pdf_ocr_service.h"
#include "pdf_reader/testing/scanned_pdf.h"
#include "pdf_reader/testing/reader_test_support.h"
#include "pdf_reader/views/pdf_search_bar.h"
#include "pdf_reader/views/pdf_text_overlay.h"
#include "pdf_reader/views/pdf_thumbnail_sidebar.h"
#include "pdf_reader/views/pdf_toolbar.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/files/testing/held_writes.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/preferences/preferences_store.h"
#include "tessane/src/ocr/ocr_worker_handler.h"
#include "tessane/src/platform/model_asset_store.h"
#include "tessane/src/platform/tessane_default_platform.h"
#include "tessane/src/platform/tessane_default_platform.h"
#include "tessane/tessane.h"

namespace corvel {
namespace {

using testing_support::pumpFor;
using testing_support::spinUntil;
using testing_support::waitFor;
using testing_support::writeFile;

// Counts the history's writes.
class CountingStore : public preferences::MemoryPreferencesStore {
 public:
  // Every history write that goes through setString bumps this count, which the save tests compare
  // before and after a change.
  QFuture<void> setString(const QString& key, const QString& value) override {
    ++writes;
    return MemoryPreferencesStore::setString(key, value);
  }
  int writes = 0;
};

// The cursor the pointer shows over the widget: the application's override, else the nearest
// cursor set on the widget or one of its parents.
Qt::CursorShape shownCursor(const QWidget* w) {
  // An application override cursor hides every widget cursor. This is how the busy cursor shows
  // over the viewer even though the viewer sets its own cursor on each move.
  if (const QCursor* c = QGuiApplication::overrideCursor()) return c->shape();
  // WA_SetCursor marks a widget whose cursor was set explicitly. Walking up the parent chain finds
  // the cursor Qt would actually show.
  for (; w; w = w->parentWidget())
    if (w->testAttribute(Qt::WA_SetCursor)) return w->cursor().shape();
  return Qt::ArrowCursor;
}

class PdfReaderScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears services left by an earlier test before fresh ones are registered.
    serviceLocator().reset();
    store = std::make_shared<CountingStore>();
    history = std::make_shared<DocumentHistoryService>(store);
    // The history must be loaded before any screen reads it; otherwise a restore would find no
    // entries.
    waitFor(history->load());
    tabs = std::make_shared<TabService>();
    serviceLocator().registerSingleton<TabService>(tabs);
    serviceLocator().registerSingleton<DocumentHistoryService>(history);
    serviceLocator().registerSingleton<FileService>(
        std::make_shared<FileService>(std::make_shared<dialogs::ScriptedFileDialogs>()));
    // The highlight services share the counting store with the history.
    registerHighlightServices(serviceLocator(), store);
    path = dir.filePath("doc.pdf");
    QList<pdf::testing::TestPage> pages;
    // Each page is 612 by 792 points with "Page N hello" at (72, 700). So "hello" matches once per
    // page (8 matches in all), "Page 7" matches once, and characters 0 to 3 spell "Page".
    for (int i = 0; i < 8; ++i)
      pages.push_back({{0, 792, 612, 0}, {}, 0, pdf::testing::textOp(72, 700, 24, "Page " + QByteArray::number(i + 1) + " hello")});
    writeFile(path, pdf::testing::writeTestPdf(pages));
  }
  void TearDown() override {
    // The screen goes first so that its closing save still reaches the registered history.
    screen.reset();
    // A continuation that has run deletes its watcher, and with it the future holding the
    // document, through deleteLater: a test that ends without another turn of the event loop
    // would leave them to the leak check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    serviceLocator().reset();
  }
  TabModelPtr addTab(std::optional<QString> p) { return tabs->addTab("doc.pdf", DocumentType::pdf, p); }
  void openScreen(const TabModelPtr& tab) {
    screen = std::make_unique<PdfReaderScreen>(tab->id);
    // A fixed size keeps viewer geometry, such as the progress bar's width, the same on every run.
    screen->resize(800, 900);
    screen->show();
  }
  void waitRestored() {
    // Restore finishes after the viewer is ready. Tests that read pages, zoom or write counts need
    // both.
    spinUntil([&] { return screen->viewer()->isReady() && screen->viewStateRestored(); });
  }
  void key(QWidget* target, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, mods);
    // sendEvent delivers synchronously to the target, so no focus or active window is needed.
    QApplication::sendEvent(target, &press);
  }

  QTemporaryDir dir;
  QString path;
  std::shared_ptr<CountingStore> store;
  std::shared_ptr<DocumentHistoryService> history;
  std::shared_ptr<TabService> tabs;
  std::unique_ptr<PdfReaderScreen> screen;
};

TEST_F(PdfReaderScreenTest, TabWithoutPathShowsOnlyTheMessage) {
  openScreen(addTab(std::nullopt));
  // A null path shows the message at once and never starts a load.
  EXPECT_EQ(screen->bodyState(), "noPath");
  EXPECT_EQ(screen->bodyText(), "No PDF file specified.");
  reader_testing::pump(50);
  EXPECT_FALSE(screen->viewer()->isReady());
  // An empty source name shows the viewer was never given a document.
  EXPECT_TRUE(screen->viewer()->sourceName().isEmpty());
}

TEST_F(PdfReaderScreenTest, FailedReadShowsRetryAndRetryLoadsUnderANewName) {
  const QString missing = dir.filePath("later.pdf");
  auto tab = addTab(missing);
  openScreen(tab);
  // The file does not exist yet, so the first read fails. It is copied into place only after that,
  // so the retry succeeds.
  spinUntil([&] { return screen->bodyState() == "failed"; });
  EXPECT_TRUE(screen->bodyText().startsWith("Could not load PDF: ")) << screen->bodyText().toStdString();
  QFile::copy(path, missing);
  auto* retry = screen->findChild<QPushButton*>("RetryButton");
  ASSERT_NE(retry, nullptr);
  retry->click();
  waitRestored();
  // Second load attempt, so the name ends in "#2".
  EXPECT_EQ(screen->viewer()->sourceName(), tab->id + ":" + missing + "#2");
  EXPECT_EQ(screen->bodyState(), "loaded");
  EXPECT_EQ(screen->pageCount(), 8);
}

TEST_F(PdfReaderScreenTest, BytesThatAreNoPdfShowTheViewersBanner) {
  writeFile(path, "not a pdf at all");
  openScreen(addTab(path));
  // The bytes were read, so the body counts as "loaded"; the parse failure shows as the viewer's
  // own banner.
  spinUntil([&] { return screen->findChild<QWidget*>("PdfOpenErrorBanner") != nullptr; });
  EXPECT_EQ(screen->bodyState(), "loaded");
  // No page field without pages: no "1 / 0".
  EXPECT_FALSE(screen->toolbar()->pageInput()->isVisible());
}

TEST_F(PdfReaderScreenTest, RestoresTheSavedViewWithinLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<PdfDocumentViewState> saved;
    int tabPage;
    int expectedPage;
    std::optional<double> expectedZoom;  // none: the viewer's own fit
  } cases[] = {
      {"page 0", PdfDocumentViewState{0, 1.5, 300, 400}, 1, 1, 1.5},
      {"beyond the end", PdfDocumentViewState{99, 1.2, 300, 6000}, 1, 8, 1.2},
      {"zoom 20", PdfDocumentViewState{2, 20, 300, 1200}, 1, 2, 8.0},
      {"below the minimum", PdfDocumentViewState{3, 0.01, 300, 2000}, 1, 3, -1},  // -1: the minimum
      {"NaN centre", PdfDocumentViewState{4, 2.0, nan, 100}, 1, 4, std::nullopt},
      {"no entry", std::nullopt, 5, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The history is keyed by path, so each case gets its own copy, for example "case-page-0.pdf".
    const QString p = dir.filePath(QString("case-%1.pdf").arg(c.name).replace(' ', '-'));
    QFile::copy(path, p);
    if (c.saved) {
      waitFor(history->savePdfViewState(c.saved->centerPosition(), c.saved->pageNumber, p, "t", c.saved->zoom));
    }
    auto tab = addTab(p);
    tab->pdfPageNumber = c.tabPage;
    openScreen(tab);
    waitRestored();
    // Gives late layout passes a turn before the page and zoom are read.
    reader_testing::pump(30);
    pdf::PdfViewer* v = screen->viewer();
    EXPECT_EQ(v->currentPageNumber(), c.expectedPage);
    EXPECT_EQ(screen->currentPage(), c.expectedPage);
    if (c.expectedZoom) {
      const double zoom = *c.expectedZoom < 0 ? v->minScale() : *c.expectedZoom;
      EXPECT_NEAR(v->zoom(), zoom, 1e-9);
      // Only the 1.5 case also checks that the saved centre x of 300 came back, within one unit.
      if (*c.expectedZoom == 1.5) {
        EXPECT_NEAR(v->centerPosition().x(), 300, 1.0);
      }
    }
    // Closing between cases also stores that case's view, which is harmless because each case has
    // its own file.
    screen.reset();
  }
}

TEST_F(PdfReaderScreenTest, RestoreGuardPutsTheViewBackOnce) {
  // Saved centre (300, 2500) on page 4 at zoom 2, so the restore sets restoredCenter.
  waitFor(history->savePdfViewState({300, 2500}, 4, path, "t", 2.0));
  openScreen(addTab(path));
  waitRestored();
  ASSERT_TRUE(screen->restoredCenter());
  pdf::PdfViewer* v = screen->viewer();
  const QPointF centre = v->centerPosition();
  // Exactly 600 layout units at zoom 2 stays.
  v->setTransform(v->transformForCenter(centre + QPointF(0, 600), 2.0));
  EXPECT_NEAR(v->centerPosition().y(), centre.y() + 600, 1e-6);
  // 601 is undone once.
  v->setTransform(v->transformForCenter(centre + QPointF(0, 601), 2.0));
  EXPECT_NEAR(v->centerPosition().y(), centre.y(), 1e-6);
  // After acting once the guard is spent, so the same 601-unit move below is kept.
  EXPECT_FALSE(screen->restoredCenter());
  v->setTransform(v->transformForCenter(centre + QPointF(0, 601), 2.0));
  EXPECT_NEAR(v->centerPosition().y(), centre.y() + 601, 1e-6);
}

TEST_F(PdfReaderScreenTest, TenQuickChangesMakeOneSaveAfterTheLast) {
  openScreen(addTab(path));
  waitRestored();
  // Waits longer than kSaveDelayMs so that any save caused by the restore is already counted in
  // the baseline.
  reader_testing::pump(500);
  const int before = store->writes;
  pdf::PdfViewer* v = screen->viewer();
  // A busy machine can stretch a pause past the save delay; only such a pause may save early.
  QElapsedTimer sinceChange;
  int longPauses = 0;
  int atLastChange = 0;
  for (int i = 0; i < 10; ++i) {
    // A gap of at least the save delay lets the debounce fire before the next change, so each such
    // gap allows one early write.
    if (i > 0 && sinceChange.elapsed() >= PdfReaderScreen::kSaveDelayMs) ++longPauses;
    pdf::PdfTransform t = v->transform();
    t.translation.ry() -= 40;
    // limited clamps the translation to the viewer's range. Each step scrolls 40 pixels.
    v->setTransform(v->limited(t));
    sinceChange.start();
    atLastChange = store->writes;
    // Gaps of 100 ms stay under the 350 ms delay, so each change restarts the pending save.
    if (i < 9) reader_testing::pump(100);
  }
  EXPECT_LE(atLastChange - before, longPauses);
  // Waits for the write that follows the last change, then 400 ms more to prove no second write
  // comes.
  spinUntil([&] { return store->writes > atLastChange; });
  reader_testing::pump(400);
  EXPECT_EQ(store->writes, atLastChange + 1) << "one save after the last change";
  auto saved = history->getPdfViewState(path);
  ASSERT_TRUE(saved);
  // The stored centre and zoom are the viewer's final ones, not an earlier step's.
  EXPECT_NEAR(saved->centerDy, v->centerPosition().y(), 1e-6);
  EXPECT_NEAR(saved->zoom, v->zoom(), 1e-9);
}

TEST_F(PdfReaderScreenTest, NothingIsSavedBeforeTheRestoreAndTheLastViewIsSavedOnClose) {
  auto tab = addTab(path);
  openScreen(tab);
  EXPECT_FALSE(screen->viewStateRestored());
  waitRestored();
  // Applying the restored view writes nothing to the store.
  EXPECT_EQ(store->writes, 0);
  screen->_jumpToPage(6);
  spinUntil([&] { return screen->currentPage() == 6; });
  // The page change reaches the tab model itself, not only the history.
  EXPECT_EQ(tab->pdfPageNumber, 6);
  // Closing before the delayed save has run still saves, at once: at exit no event loop runs
  // any more to carry a continuation.
  const int writesBefore = store->writes;
  screen.reset();
  // The write happens inside the destructor, with no event loop turn in between.
  EXPECT_EQ(store->writes, writesBefore + 1);
  ASSERT_TRUE(history->getPdfViewState(path));
  EXPECT_EQ(history->getPdfViewState(path)->pageNumber, 6);
  spinUntil([&] {
    auto s = history->getPdfViewState(path);
    return s && s->pageNumber == 6;
  });
  // And a new screen on the file comes back to it.
  openScreen(addTab(path));
  waitRestored();
  EXPECT_EQ(screen->currentPage(), 6);
}

// The tab closes while its PDF is being written: the screen, its highlight service and their
// continuations go away, the write finishes whole and nothing touches what is gone (the
// sanitizer build would report it).
TEST_F(PdfReaderScreenTest, ClosingTheTabWhileItSaves) {
  openScreen(addTab(path));
  waitRestored();
  PdfReaderHighlights* highlights = screen->highlights();
  spinUntil([&] {
    // Saving is refused while the annotation service is busy or unsupported, so the test waits for
    // it to be ready and idle.
    return highlights->annotations()->isSupported() && !highlights->annotations()->isBusy();
  });
  // Holds file writes once they start until release, so the screen is destroyed while its write is
  // in flight.
  files::testing::HeldWrites held;
  highlights->_save();
  spinUntil([&] { return held.started(); });
  screen.reset();
  held.release();
  // The save writes through a hidden ".pdf-save-*" folder beside the file; when none is left, the
  // write has ended.
  const auto saveFolders = [&] { return QDir(dir.path()).entryList({".pdf-save-*"}, QDir::Dirs | QDir::Hidden); };
  spinUntil([&] { return saveFolders().isEmpty(); });
  pumpFor(200);  // late continuations get their turn
  // A whole file, old or new.
  const QByteArray after = testing_support::readFile(path);
  // The header and the trailer together show that the file was not cut off midway.
  EXPECT_TRUE(after.startsWith("%PDF-"));
  EXPECT_TRUE(after.trimmed().endsWith("%%EOF"));
}

// The screen remembers the file whose bytes it shows: when another program puts a new PDF at
// the path afterwards, a save leaves that file alone and the screen says why, naming the file.
TEST_F(PdfReaderScreenTest, ASaveDoesNotReplaceAPdfPutThereByAnotherProgram) {
  auto tab = addTab(path);
  openScreen(tab);
  waitRestored();
  PdfReaderHighlights* highlights = screen->highlights();
  spinUntil([&] {
    return highlights->annotations()->isSupported() && !highlights->annotations()->isBusy();
  });
  const QByteArray theirs = pdf::testing::writeTestPdf(
      {{{0, 792, 612, 0}, {}, 0, pdf::testing::textOp(72, 700, 24, "Theirs")}});
  writeFile(dir.filePath("theirs.pdf"), theirs);
  // rename returns 0 on success. It swaps the file in under the same path as another program
  // would, after the screen read it.
  ASSERT_EQ(std::rename(QFile::encodeName(dir.filePath("theirs.pdf")).constData(),
                        QFile::encodeName(path).constData()),
            0);
  // Marks the tab modified so that the save has something to write.
  tabs->setModified(tab->id, true);

  QFuture<void> saving = highlights->_save();
  waitFor(saving);
  EXPECT_EQ(currentTransientMessage(screen.get()).toStdString(),
            "PDF operation failed: Cannot save " + path.toStdString() +
                ": it was changed elsewhere since this tab read or saved it. Use Save As to keep "
                "both versions");
  // The other program's bytes stay and the tab keeps its unsaved mark.
  EXPECT_EQ(testing_support::readFile(path), theirs);
  EXPECT_TRUE(tab->isModified);
}

TEST_F(PdfReaderScreenTest, PageFieldAndZoomKeys) {
  openScreen(addTab(path));
  waitRestored();
  PdfPageInput* input = screen->toolbar()->pageInput();
  // Shows the current page over the page count.
  EXPECT_EQ(input->displayText(), "1 / 8");
  input->startEditing();
  input->field()->setText("3");
  input->_submit();
  spinUntil([&] { return screen->currentPage() == 3; });
  EXPECT_EQ(input->displayText(), "3 / 8");
  // Page 9 of 8 is ignored; the current page stays 3.
  screen->_jumpToPage(9);  // out of range: nothing
  reader_testing::pump(250);
  EXPECT_EQ(screen->currentPage(), 3);

  pdf::PdfViewer* v = screen->viewer();
  const double z = v->zoom();
  // Ctrl+= multiplies the zoom by 1.1 and Ctrl+- divides it back to the start value.
  key(screen.get(), Qt::Key_Equal, Qt::ControlModifier);
  spinUntil([&] { return std::abs(v->zoom() - z * 1.1) < 1e-9; });
  key(screen.get(), Qt::Key_Minus, Qt::ControlModifier);
  spinUntil([&] { return std::abs(v->zoom() - z) < 1e-9; });
  // Zoom out at the minimum stays there; zoom in near the top ends at 8.
  v->setTransform(v->limited({v->minScale(), v->transform().translation}));
  waitFor(screen->_zoomOut());
  EXPECT_NEAR(v->zoom(), v->minScale(), 1e-9);
  v->setTransform(v->limited({7.5, v->transform().translation}));
  waitFor(screen->_zoomIn());
  EXPECT_NEAR(v->zoom(), 8.0, 1e-9);
}

TEST_F(PdfReaderScreenTest, WheelZoomsWithCtrlAndScrollsWithout) {
  openScreen(addTab(path));
  waitRestored();
  pdf::PdfViewer* v = screen->viewer();
  // Zoom 2 with a translation of (-100, -1000) keeps the view off its edges, so the scroll below
  // is not clamped.
  v->setTransform(v->limited({2.0, {-100, -1000}}));
  const QPointF at(300, 400);
  auto wheel = [&](QPoint angle, Qt::KeyboardModifiers mods) {
    // Angle deltas are in eighths of a degree: 120 is one notch.
    QWheelEvent e(at, v->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v, &e);
  };
  // A plain notch down: the screen moves 120 pixels, the viewer its own 12.
  const pdf::PdfTransform before = v->transform();
  wheel({0, -120}, Qt::NoModifier);
  // 120 from the screen plus the viewer's own 12 gives 132.
  EXPECT_NEAR(v->transform().translation.y(), before.translation.y() - 132, 1e-9);
  EXPECT_EQ(v->zoom(), 2.0);
  // Ctrl and 100 downwards multiplies the zoom by exp(-0.2) around the pointer.
  const QPointF docAt = v->viewerToDocument(at);
  wheel({0, -100}, Qt::ControlModifier);
  // The factor is exp(delta / 500). A delta of -100 gives exp(-0.2), so the zoom goes from 2 to
  // about 1.637.
  EXPECT_NEAR(v->zoom(), 2.0 * std::exp(-0.2), 1e-9);
  EXPECT_NEAR(v->viewerToDocument(at).x(), docAt.x(), 1e-6);
  EXPECT_NEAR(v->viewerToDocument(at).y(), docAt.y(), 1e-6);
}

TEST_F(PdfReaderScreenTest, SearchBarOpensClosesAndComesBackWithTheTab) {
  auto tab = addTab(path);
  openScreen(tab);
  waitRestored();
  // Escape with the bar closed is passed on.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(screen.get(), &esc);
  // Unaccepted, so a parent can still handle the key.
  EXPECT_FALSE(esc.isAccepted());

  key(screen.get(), Qt::Key_F, Qt::ControlModifier);
  spinUntil([&] { return screen->searchBar() != nullptr; });
  EXPECT_TRUE(tab->pdfShowSearch);
  QLineEdit* field = screen->searchBar()->field();
  field->setText("hello");
  // setText does not emit textEdited, so the signal is emitted by hand to stand for typing.
  emit field->textEdited("hello");
  EXPECT_EQ(tab->pdfSearchQuery, "hello");
  spinUntil([&] { return screen->textSearcher()->matches().size() == 8; });
  EXPECT_EQ(screen->searchBar()->counterText(), "1/8");
  // Escape inside the field closes the bar and clears the query; the document view takes
  // the focus, so the screen's keys keep working.
  QApplication::setActiveWindow(screen.get());
  field->setFocus();
  spinUntil([&] { return QApplication::focusWidget() == field; });
  QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(field, &esc2);
  // Escape inside the field is consumed there, unlike Escape on the screen with the bar closed.
  EXPECT_TRUE(esc2.isAccepted());
  EXPECT_EQ(screen->searchBar(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), screen->viewer());
  EXPECT_FALSE(tab->pdfShowSearch);
  EXPECT_TRUE(tab->pdfSearchQuery.isEmpty());
  EXPECT_TRUE(screen->textSearcher()->matches().isEmpty());

  // A tab reopened with the bar open searches again.
  tab->pdfShowSearch = true;
  tab->pdfSearchQuery = "Page 7";
  screen.reset();
  openScreen(tab);
  spinUntil(
      [&] { return screen->textSearcher() && screen->textSearcher()->matches().size() == 1; });
  ASSERT_NE(screen->searchBar(), nullptr);
  EXPECT_EQ(screen->searchBar()->field()->text(), "Page 7");
}

TEST_F(PdfReaderScreenTest, SwitchesAreWrittenToTheTabAndPublished) {
  auto tab = addTab(path);
  openScreen(tab);
  waitRestored();
  int published = 0;
  // Counts publishes from here on, so the two switches below must publish exactly one each.
  tabs->tabs.addListener([&] { ++published; });
  screen->_toggleThumbnails();
  EXPECT_TRUE(tab->pdfShowThumbnails);
  ASSERT_NE(screen->thumbnails(), nullptr);
  // The sidebar opens at a fixed width of 160.
  EXPECT_EQ(screen->thumbnails()->width(), 160);
  screen->_setPopupDictEnabled(false);
  EXPECT_FALSE(tab->pdfPopupDictEnabled);
  EXPECT_EQ(published, 2);
  // The overlays follow the switch.
  for (auto* o : screen->viewer()->pageOverlays(1)) EXPECT_FALSE(qobject_cast<PdfTextOverlay*>(o)->lookupEnabled());
  screen->_toggleThumbnails();
  EXPECT_EQ(screen->thumbnails(), nullptr);
}

// A held button whose release never reaches the viewer: every kind of pointer cancel stops
// the edge scroll.
TEST_F(PdfReaderScreenTest, APointerCancelOfAnyKindStopsTheEdgeScroll) {
  openScreen(addTab(path));
  waitRestored();
  pdf::PdfViewer* v = screen->viewer();
  // A bare event of the given type, with no position or button data.
  auto send = [v](QEvent::Type type) {
    QEvent e(type);
    QApplication::sendEvent(v, &e);
  };
  struct Case {
    const char* name;
    std::function<void()> cancel;
  } cases[] = {
      {"the window deactivated", [&] { send(QEvent::WindowDeactivate); }},
      {"the mouse grab lost", [&] { send(QEvent::UngrabMouse); }},
      {"the viewer hidden", [&] { screen->hide(); }},
      {"a move with no button held", [&] { reader_testing::mouse(v, QEvent::MouseMove, {300, 300}, Qt::NoButton, Qt::NoButton); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen->show();
    // A centre at y 2000 leaves room to scroll in both directions.
    v->setTransform(v->limited(v->transformForCenter({300, 2000}, v->zoom())));
    // Ten pixels above the bottom edge starts the edge scroll while the button is held.
    const QPointF nearBottom(300, v->height() - 10);
    reader_testing::mouse(v, QEvent::MouseButtonPress, {300, 300}, Qt::LeftButton, Qt::LeftButton);
    reader_testing::mouse(v, QEvent::MouseMove, nearBottom, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(screen->autoScroll()->isScrolling());
    c.cancel();
    EXPECT_FALSE(screen->autoScroll()->isScrolling());
    const pdf::PdfTransform after = v->transform();
    // Three ticks' worth of time pass; an unchanged transform shows the tick timer stopped.
    reader_testing::pump(3 * PdfAutoScrollController::kTickMs);
    EXPECT_EQ(v->transform(), after) << "no tick moved the view";
    // Releases the button so the next case starts from a clean press.
    reader_testing::mouse(v, QEvent::MouseButtonRelease, nearBottom, Qt::LeftButton, Qt::NoButton);
  }
}

// --- Highlights

class PdfReaderHighlightRoadTest : public PdfReaderScreenTest {
 protected:
  PdfReaderHighlights* open(const TabModelPtr& tab) {
    openScreen(tab);
    waitRestored();
    PdfReaderHighlights* h = screen->highlights();
    // Highlight editing is unavailable until this reports true.
    spinUntil([&] { return h->_canEdit(); });
    return h;
  }
  void select(int from, int to) {
    // Selects on page 1 by character index and waits until the viewer reports the ranges.
    screen->viewer()->setSelection({1, from}, {1, to});
    spinUntil([&] { return !screen->viewer()->selectedRanges().isEmpty(); });
  }
};

TEST_F(PdfReaderHighlightRoadTest, HighlightingKeepsTheViewAndCtrlSWritesTheFile) {
  auto tab = addTab(path);
  PdfReaderHighlights* h = open(tab);
  pdf::PdfViewer* v = screen->viewer();
  select(0, 4);
  EXPECT_TRUE(screen->toolbar()->button("HighlightButton")->isEnabled());
  QMenu menu;
  v->fillContextMenu(menu);
  QStringList entries;
  for (QAction* a : menu.actions()) entries << a->text();
  // The third entry ends in an ellipsis character.
  EXPECT_EQ(entries, QStringList({"&Copy", "Highlight", "Highlight color\u2026"}));

  const pdf::PdfTransform before = v->transform();
  waitFor(h->_highlightSelection());
  EXPECT_EQ(h->annotations()->highlights().size(), 1u);
  EXPECT_TRUE(tab->isModified);
  EXPECT_FALSE(v->hasSelection());
  // Adding the highlight leaves the view where it was.
  EXPECT_EQ(v->transform(), before);
  EXPECT_FALSE(h->isEditing());
  // The snapshot covers the pages while they render again, then fades and goes.
  EXPECT_FALSE(h->snapshot()->image().isNull());
  spinUntil([&] { return h->snapshot()->image().isNull(); });

  key(screen.get(), Qt::Key_S, Qt::ControlModifier);
  spinUntil([&] { return !tab->isModified && h->_canEdit(); });
  // The written bytes are opened in a fresh viewer and the repository reads one highlight back
  // from them.
  auto reopened = reader_testing::openViewer(testing_support::readFile(path));
  auto loaded = serviceLocator().get<PdfAnnotationRepository>()->load(reopened->document());
  waitFor(loaded);
  EXPECT_EQ(loaded.result().size(), 1u);
}

// A press held in place and then dragged: what it selects is drawn and told at once, and the
// toolbar's Highlight, the menu's Highlight and Ctrl+C all take exactly that selection.
TEST_F(PdfReaderHighlightRoadTest, ALongPressedDragIsTheSelectionThatIsHighlightedAndCopied) {
  auto tab = addTab(path);
  PdfReaderHighlights* h = open(tab);
  pdf::PdfViewer* v = screen->viewer();
  waitFor(v->loadPageText(1));
  const pdf::PdfPageText text = *v->cachedPageText(1);
  auto centre = [&](int i) {
    // The centre of character i, mapped from page to document to viewer coordinates.
    const pdf::PdfRect r = text.charRects[i];
    return v->documentToViewer(
        *v->pageToDocument(1, {(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
  };
  auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held,
                   qint64 time) {
    QMouseEvent e(type, at, v->mapToGlobal(at), button, held, Qt::NoModifier);
    // Explicit timestamps give the viewer a fixed timeline, while pumpFor lets the real long-press
    // timer fire.
    e.setTimestamp(time);
    QApplication::sendEvent(v, &e);
  };
  mouse(QEvent::MouseButtonPress, centre(0), Qt::LeftButton, Qt::LeftButton, 1000);
  testing_support::pumpFor(pdf::kLongPressMs + 100);  // held in place past the long-press time
  mouse(QEvent::MouseMove, centre(3), Qt::NoButton, Qt::LeftButton, 1800);
  mouse(QEvent::MouseButtonRelease, centre(3), Qt::LeftButton, Qt::NoButton, 1900);
  // Characters 0 to 3 of "Page 1 hello" are "Page".
  EXPECT_EQ(v->selectedText(), "Page");
  const std::vector<pdf::PdfRect> drawn = v->selectionRunRects(1);
  ASSERT_EQ(drawn.size(), 1u);
  QMenu menu;
  v->fillContextMenu(menu);
  QStringList entries;
  for (QAction* a : menu.actions()) entries << a->text();
  EXPECT_EQ(entries, QStringList({"&Copy", "Highlight", "Highlight color\u2026"}));
  key(v, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "Page");
  auto* highlight = screen->toolbar()->button("HighlightButton");
  ASSERT_TRUE(highlight->isEnabled()) << "the toolbar was told of the selection";
  highlight->click();
  spinUntil([&] { return h->annotations()->highlights().size() == 1 && !h->isEditing(); });
  const std::vector<pdf::PdfRect> written = h->annotations()->highlights()[0].rects;
  ASSERT_EQ(written.size(), 1u);
  // The written rectangle matches the drawn one to within 0.01.
  EXPECT_NEAR(written[0].left, drawn[0].left, 0.01);
  EXPECT_NEAR(written[0].top, drawn[0].top, 0.01);
  EXPECT_NEAR(written[0].right, drawn[0].right, 0.01);
  EXPECT_NEAR(written[0].bottom, drawn[0].bottom, 0.01);
}

TEST_F(PdfReaderHighlightRoadTest, CtrlSWhileBusyDoesNothing) {
  auto tab = addTab(path);
  PdfReaderHighlights* h = open(tab);
  select(0, 4);
  auto highlighting = h->_highlightSelection();
  // Editing is closed while a highlight is being written.
  EXPECT_FALSE(h->_canEdit());
  key(screen.get(), Qt::Key_S, Qt::ControlModifier);
  waitFor(highlighting);
  reader_testing::pump(300);
  EXPECT_TRUE(tab->isModified) << "the save was refused, not queued";
}

TEST_F(PdfReaderHighlightRoadTest, TheColourDialogSetsTheNextColourOnly) {
  auto tab = addTab(path);
  PdfReaderHighlights* h = open(tab);
  auto dismissed = h->_chooseColor();
  ASSERT_NE(h->palette(), nullptr);
  h->palette()->reject();
  waitFor(dismissed);
  // Dismissing the palette keeps the default colour.
  EXPECT_EQ(h->selectedColor(), 0xFFFFEB3B);

  auto chosen = h->_chooseColor();
  ASSERT_NE(h->palette(), nullptr);
  // nullopt selects clearing, which the tooltip then names.
  h->palette()->_select(std::nullopt);
  h->palette()->useButton()->click();
  waitFor(chosen);
  EXPECT_EQ(h->selectedColor(), std::nullopt);
  EXPECT_EQ(screen->toolbar()->button("HighlightButton")->toolTip(), "Clear selected highlighting");
  EXPECT_TRUE(h->annotations()->highlights().empty());
  // Choosing a colour alone changes no annotation and does not mark the tab.
  EXPECT_FALSE(tab->isModified);
}

// An engine that reads "天气" wherever the tap lands in the crop, after a delay of its own.
class SkyPlatform : public tessane::TessanePlatform {
 public:
  // Counts warm-ups and reports ready at once.
  QFuture<nlohmann::ordered_json> prepareModels(tessane::PaddleOcrModel) override {
    ++prepared;
    return QtFuture::makeReadyFuture(nlohmann::ordered_json{{"isReady", true}});
  }
  QFuture<nlohmann::ordered_json> detectTextFromImage(const tessane::Image& image, tessane::PaddleOcrModel,
                                                      const tessane::OcrProcessingOptions&,
                                                      const std::optional<std::string>&, bool) override {
    ++detections;
    // Boxes are placed relative to the crop's size, so the characters sit under the tap whatever
    // crop the reader sends.
    const double w = image.width(), h = image.height();
    using Json = nlohmann::ordered_json;
    auto box = [](double l, double t, double r, double b) {
      return Json::array({{{"x", l}, {"y", t}}, {{"x", r}, {"y", t}}, {{"x", r}, {"y", b}}, {{"x", l}, {"y", b}}});
    };
    // The tap sits a fifth of the way across the crop, at its middle.
    const double x = w * 0.2, y = h / 2;
    Json block = {{"textOrientation", "landscapeUp"},
                  {"points", box(x - 20, y - 12, x + 40, y + 12)},
                  {"characters", Json::array({{{"text", "天"}, {"points", box(x - 10, y - 12, x + 10, y + 12)}},
                                              {{"text", "气"}, {"points", box(x + 12, y - 12, x + 32, y + 12)}}})}};
    QPromise<Json> promise;
    promise.start();
    QFuture<Json> future = promise.future();
    // QPromise is move-only. Moving it into a shared_ptr makes the lambda copyable, as
    // QTimer::singleShot needs. The 50 ms delay keeps the lookup running long enough for the
    // busy-state checks.
    QTimer::singleShot(50, qApp, [promise = std::make_shared<QPromise<Json>>(std::move(promise)), block] {
      promise->addResult(Json::array({block}));
      promise->finish();
    });
    return future;
  }
  int prepared = 0;
  int detections = 0;
};

class PdfReaderOcrTest : public PdfReaderScreenTest {
 protected:
  void SetUp() override {
    PdfReaderScreenTest::SetUp();
    // The popup library must be initialised before any lookup can show a popup.
    waitFor(brindle::ensureBrindleInitialized());
    serviceLocator().registerSingleton<PdfOcrService>(
        std::make_shared<PdfOcrService>(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, &engine)));
    scan = dir.filePath("scan.pdf");
    // One scanned page whose text is only in the image, with no text layer.
    writeFile(scan, reader_testing::writeScannedPdf({"今天天气很好"}).pdf);
  }
  void TearDown() override {
    brindle::Brindle::hideActivePopup();
    PdfReaderScreenTest::TearDown();
  }
  // A single tap at a point of a page as displayed (points from the top-left).
  void tapPage(QPointF display, int pageNumber = 1) {
    pdf::PdfViewer* v = screen->viewer();
    // fromDisplay turns top-left display points into page space, and the two mappings then give
    // the viewer position.
    const QPointF page = v->document()->page(pageNumber).fromDisplay(display);
    const QPointF at = v->documentToViewer(*v->pageToDocument(pageNumber, page));
    reader_testing::mouse(v, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    reader_testing::mouse(v, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }

  SkyPlatform engine;
  QString scan;
};

TEST_F(PdfReaderOcrTest, AScannedPageTurnsOcrOnWarmsUpAndATapShowsThePopup) {
  auto tab = addTab(scan);
  openScreen(tab);
  waitRestored();
  // A page without a text layer switches OCR on by itself.
  spinUntil([&] { return screen->ocrRoad()->isOcrEnabled(); });
  EXPECT_TRUE(screen->toolbar()->state().isOcrEnabled);
  // Switched on by the reader itself rather than by the user, so nothing is written to the tab.
  EXPECT_EQ(tab->pdfOcrEnabled, std::nullopt) << "automatic mode is not stored";
  spinUntil([&] { return engine.prepared == 1; });  // the warm-up starts before any tap
  for (auto* o : screen->viewer()->pageOverlays(1))
    EXPECT_FALSE(qobject_cast<PdfTextOverlay*>(o)->lookupEnabled());

  tapPage({200, 300});
  EXPECT_TRUE(screen->ocrRoad()->isLookupRunning());
  EXPECT_TRUE(screen->ocrRoad()->showsProgress());
  // The viewer sets a cursor of its own on every move; the busy one still shows over it, and
  // over the rest of the reader.
  pdf::PdfViewer* v = screen->viewer();
  reader_testing::mouse(v, QEvent::MouseMove, {300, 400}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(shownCursor(v), Qt::BusyCursor);
  EXPECT_EQ(shownCursor(screen->toolbar()->findChild<QWidget*>("PageDisplay")), Qt::BusyCursor);
  EXPECT_EQ(shownCursor(screen->toolbar()), Qt::BusyCursor);
  const QProgressBar* bar = screen->ocrRoad()->progressBar();
  // A 3-pixel bar across the screen's full width at y 40.
  EXPECT_EQ(bar->geometry(), QRect(0, 40, screen->width(), 3));
  // Swallowed, so the detection count stays at 1 below.
  tapPage({210, 300});  // swallowed while the first one runs
  spinUntil([&] { return !screen->ocrRoad()->isLookupRunning(); });
  EXPECT_EQ(engine.detections, 1);
  ASSERT_NE(brindle::Brindle::activePopup(), nullptr);
  reader_testing::mouse(v, QEvent::MouseMove, {300, 400}, Qt::NoButton, Qt::NoButton);
  EXPECT_NE(shownCursor(v), Qt::BusyCursor);
  // The override cursor is removed once the lookup is done.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  spinUntil([&] { return !screen->ocrRoad()->showsProgress(); });  // the bar fades out and leaves
}

TEST_F(PdfReaderOcrTest, ALookupIsDroppedWhenTheDictionarySwitchChanges) {
  auto tab = addTab(scan);
  openScreen(tab);
  waitRestored();
  spinUntil([&] { return screen->ocrRoad()->isOcrEnabled(); });
  tapPage({200, 300});
  ASSERT_TRUE(screen->ocrRoad()->isLookupRunning());
  // Switching off and back on drops the running lookup, so no popup appears when the engine
  // answers.
  screen->_setPopupDictEnabled(false);
  screen->_setPopupDictEnabled(true);
  spinUntil([&] { return !screen->ocrRoad()->isLookupRunning(); });
  pumpFor(100);
  EXPECT_EQ(brindle::Brindle::activePopup(), nullptr);
}

TEST_F(PdfReaderOcrTest, TheSwitchIsExplicitOnceUsedAndPagesWithTextUseTheirLayer) {
  auto tab = addTab(path);  // pages with a text layer
  openScreen(tab);
  waitRestored();
  EXPECT_FALSE(screen->ocrRoad()->isOcrEnabled());
  tapPage({200, 300});
  EXPECT_FALSE(screen->ocrRoad()->isLookupRunning()) << "the text layer answers taps";
  int published = 0;
  tabs->tabs.addListener([&] { ++published; });
  screen->toolbar()->button("OcrButton")->click();
  EXPECT_TRUE(screen->ocrRoad()->isOcrEnabled());
  // A user click makes the switch explicit: stored as true and published once.
  EXPECT_EQ(tab->pdfOcrEnabled, true);
  EXPECT_EQ(published, 1);
  spinUntil([&] { return engine.prepared == 1; });
  tapPage({200, 300});
  EXPECT_TRUE(screen->ocrRoad()->isLookupRunning()) << "switched on, every tap reads the image";
  spinUntil([&] { return !screen->ocrRoad()->isLookupRunning(); });
}

// One page with a text layer and one scanned page, in both orders; page 1 is current and
// the top of page 2 shows under it. Each tap takes the road of the page it lands on.
TEST_F(PdfReaderOcrTest, InAMixedDocumentEveryTapTakesTheRoadOfItsOwnPage) {
  for (const bool scannedFirst : {false, true}) {
    SCOPED_TRACE(scannedFirst ? "scanned page first" : "text page first");
    const QString mixed = dir.filePath(scannedFirst ? "scan-text.pdf" : "text-scan.pdf");
    const reader_testing::MixedPdf doc = reader_testing::writeMixedPdf({"今天天气很好"}, {scannedFirst, !scannedFirst});
    writeFile(mixed, doc.pdf);
    openScreen(addTab(mixed));
    waitRestored();
    pdf::PdfViewer* v = screen->viewer();
    // The lower 35 percent of the viewer shows the top of page 2.
    const double shownOfPage2 = v->height() * 0.35;
    pdf::PdfTransform t = v->transform();
    // Puts page 2's top, in viewer pixels (page top times scale), at that height above the bottom.
    t.translation.setY(-(v->pageRect(2).top() * t.scale - (v->height() - shownOfPage2)));
    v->setTransform(v->limited(t));
    const int scanPage = scannedFirst ? 1 : 2;
    auto loaded = [&](int page) {
      for (auto* o : v->pageOverlays(page))
        if (auto* text = qobject_cast<PdfTextOverlay*>(o); text && text->isLoaded()) return true;
      return false;
    };
    spinUntil([&] {
      // 3 - scanPage is the other page: 2 when the scan is first, 1 when it is second.
      return loaded(1) && loaded(2) && screen->ocrRoad()->isPageMissingTextLayer(scanPage) &&
             !screen->ocrRoad()->isPageMissingTextLayer(3 - scanPage);
    });
    ASSERT_EQ(screen->currentPage(), 1);
    // On the line's first character, in the part of page 2 that shows.
    const QRectF line = doc.lineBoxes[0][0];
    // Half a line height in from the line's corner, which lands on its first character.
    const QPointF onText = line.topLeft() + QPointF(line.height() / 2, line.height() / 2);
    // The point must lie within the viewer, or the tap on page 2 would miss.
    ASSERT_LT(v->documentToViewer(*v->pageToDocument(2, v->document()->page(2).fromDisplay(onText))).y(),
              v->height());
    for (const int page : {2, 1}) {
      SCOPED_TRACE(page == scanPage ? "tap on the scanned page" : "tap on the text page");
      brindle::Brindle::hideActivePopup();
      const int detections = engine.detections;
      tapPage(onText, page);
      spinUntil([&] {
        return !screen->ocrRoad()->isLookupRunning() && brindle::Brindle::activePopup() != nullptr;
      });
      // Only a tap on the scanned page calls the engine.
      EXPECT_EQ(engine.detections - detections, page == scanPage ? 1 : 0);
      // A tap on page 2 does not change the current page.
      EXPECT_EQ(screen->currentPage(), 1);
    }
    // OCR reads the scanned page, so its overlay shows no "lookup unavailable" sign.
    for (auto* o : v->pageOverlays(scanPage)) EXPECT_FALSE(qobject_cast<PdfTextOverlay*>(o)->showsWarning());
    // The toolbar's switch still shows the current page's road.
    EXPECT_EQ(screen->toolbar()->state().isOcrEnabled, scannedFirst);
    brindle::Brindle::hideActivePopup();
    screen.reset();
  }
}

// The engine itself, over a data folder where no model can be copied (a file stands where its
// folder goes): OCR cannot start.
class PdfReaderOcrCannotStartTest : public PdfReaderOcrTest {
 protected:
  void SetUp() override {
    PdfReaderScreenTest::SetUp();
    waitFor(brindle::ensureBrindleInitialized());
    // A file named "assets" stands where the models' folder must go, so no model can be copied.
    writeFile(support.path() + "/assets", "a file where the models' folder goes");
    platform = std::make_unique<tessane::TessaneDefaultPlatform>(
        tessane::ModelAssetStore("tessane.model_assets", support.path()), &tessane::makeOcrWorkerHandler);
    serviceLocator().registerSingleton<PdfOcrService>(std::make_shared<PdfOcrService>(
        std::make_unique<tessane::Tessane>(tessane::LogLevel::info, platform.get())));
    scan = dir.filePath("scan.pdf");
    writeFile(scan, reader_testing::writeScannedPdf({"今天天气很好"}).pdf);
  }

  QTemporaryDir support;
  std::unique_ptr<tessane::TessaneDefaultPlatform> platform;
};

TEST_F(PdfReaderOcrCannotStartTest, TheUserIsToldOnceInsteadOfAnEndlessBar) {
  auto tab = addTab(scan);
  openScreen(tab);
  waitRestored();
  spinUntil([&] { return screen->ocrRoad()->isOcrEnabled(); });
  tapPage({200, 300});
  spinUntil([&] { return !screen->ocrRoad()->isLookupRunning(); });
  EXPECT_EQ(currentTransientMessage(screen.get()),
            QStringLiteral("Text recognition could not start, so words on scanned pages cannot be looked up."));
  EXPECT_EQ(brindle::Brindle::activePopup(), nullptr);
  hideCurrentTransientMessage(screen.get());

  tapPage({220, 300});
  spinUntil([&] { return !screen->ocrRoad()->isLookupRunning(); });
  // A second failed lookup shows no message.
  EXPECT_EQ(currentTransientMessage(screen.get()), QString()) << "told once";
}

}  // namespace
}  // namespace corvel
