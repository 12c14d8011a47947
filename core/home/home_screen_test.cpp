#include "core/home/home_screen.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPromise>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <deque>

#include "core/app/service_locator.h"
#include "core/home/empty_state.h"
#include "core/home/tab_bar.h"
#include "core/home/transient_message.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/engine/engine_api.h"
#include "platform/engine/testing/fake_window_manager.h"
#include "platform/preferences/preferences_store.h"
#include "platform/testing/test_support.h"

namespace corvel {
namespace {

using testing_support::spinUntil;
using testing_support::waitFor;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The program's modal dialogs on screen now.
int openModalDialogs() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(w) && w->isVisible() && w->isModal()) ++n;
  }
  return n;
}

// Questions answered by the test, whenever it likes; records what was asked.
class ScriptedQuestions : public CloseQuestions {
 public:
  QFuture<UnsavedTabAction> showUnsavedTabCloseDialog(QWidget*, const QString& title) override {
    tabQuestions.push_back(unsavedTabCloseText(title));
    auto p = std::make_shared<QPromise<UnsavedTabAction>>();
    p->start();
    tabAnswers.push_back(p);
    return p->future();
  }
  QFuture<bool> showUnsavedAppCloseDialog(QWidget*, int count) override {
    appQuestions.push_back(unsavedAppCloseText(count));
    dialogsOpenAtAppQuestion.push_back(openModalDialogs());
    auto p = std::make_shared<QPromise<bool>>();
    p->start();
    appAnswers.push_back(p);
    return p->future();
  }
  void answerTab(UnsavedTabAction a) {
    ASSERT_FALSE(tabAnswers.empty());
    auto p = tabAnswers.front();
    tabAnswers.pop_front();
    p->addResult(a);
    p->finish();
    settle();
  }
  void answerApp(bool close) {
    ASSERT_FALSE(appAnswers.empty());
    auto p = appAnswers.front();
    appAnswers.pop_front();
    p->addResult(close);
    p->finish();
    settle();
  }
  std::vector<QString> tabQuestions, appQuestions;
  std::vector<int> dialogsOpenAtAppQuestion;
  std::deque<std::shared_ptr<QPromise<UnsavedTabAction>>> tabAnswers;
  std::deque<std::shared_ptr<QPromise<bool>>> appAnswers;
};

// A document service stand-in: busy on demand, saves with a scripted outcome.
struct FakeService {
  bool busy = false;
  int saves = 0;
  enum class Outcome { saved, cancelled, fails, pending } outcome = Outcome::saved;
  std::shared_ptr<QPromise<bool>> pending;

  TabDocumentHandle handle() {
    return {[this] { return busy; },
            [this]() -> QFuture<bool> {
              ++saves;
              switch (outcome) {
                case Outcome::saved:
                  return QtFuture::makeReadyFuture(true);
                case Outcome::cancelled:
                  return QtFuture::makeReadyFuture(false);
                case Outcome::fails:
                  throw FileException("disk full");
                case Outcome::pending:
                  pending = std::make_shared<QPromise<bool>>();
                  pending->start();
                  return pending->future();
              }
              return QtFuture::makeReadyFuture(false);
            }};
  }
};

struct Home {
  std::shared_ptr<dialogs::ScriptedFileDialogs> dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  std::shared_ptr<preferences::MemoryPreferencesStore> store = std::make_shared<preferences::MemoryPreferencesStore>();
  std::shared_ptr<ScriptedQuestions> questions = std::make_shared<ScriptedQuestions>();
  std::shared_ptr<TabService> tabs = std::make_shared<TabService>();
  std::shared_ptr<DocumentHistoryService> history = std::make_shared<DocumentHistoryService>(store);
  engine::FakeWindowManager windows;
  std::map<QString, FakeService> services;  // by tab id
  bool anyBusy = false;
  int exits = 0;
  std::vector<logging::LogRecord> warnings;
  logging::ListenerId logListener;
  QTemporaryDir dir;
  std::unique_ptr<HomeScreen> screen;

  // `tune` changes the screen's options before the screen is made.
  explicit Home(std::function<void(HomeScreenOptions&)> tune = {}) {
    auto& locator = serviceLocator();
    locator.reset();
    locator.registerSingleton<TabService>(tabs);
    locator.registerSingleton<ThemeService>(std::make_shared<ThemeService>());
    locator.registerSingleton<DocumentHistoryService>(history);
    locator.registerSingleton<FileService>(std::make_shared<FileService>(dialogs));
    logListener = logging::addListener([this](const logging::LogRecord& r) {
      if (r.level == logging::Level::Warning && r.loggerName == "HomeScreen") warnings.push_back(r);
    });
    HomeScreenOptions options;
    options.questions = questions;
    options.windows = &windows;
    options.exitApplication = [this] { ++exits; };
    auto lookup = [this](const QString& id) -> std::optional<TabDocumentHandle> {
      auto it = services.find(id);
      if (it == services.end()) return std::nullopt;
      return it->second.handle();
    };
    options.documents.lookupHighlightService = lookup;
    options.documents.lookupTextService = lookup;
    options.documents.isAnyHighlightServiceBusy = [this] { return anyBusy; };
    options.documents.makePage = [](const TabModelPtr& tab, QWidget* parent) {
      auto* page = new QWidget(parent);
      page->setObjectName(QStringLiteral("page of ") + tab->id);
      return page;
    };
    if (tune) tune(options);
    screen = std::make_unique<HomeScreen>(std::move(options));
    screen->resize(1000, 600);
  }
  ~Home() {
    screen.reset();
    settle();
    logging::removeListener(logListener);
    serviceLocator().reset();
  }

  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  void openThroughDialog(const std::optional<QString>& path) {
    dialogs->openAnswers.push_back(path);
    waitFor(screen->_openFile());
    settle();
  }
  TabModelPtr modifiedTab(const QString& title, DocumentType type = DocumentType::text) {
    auto tab = tabs->addTab(title, type, std::nullopt, QStringLiteral("x"));
    tabs->setModified(tab->id, true);
    return tab;
  }
  int tabCount() const { return static_cast<int>(tabs->currentTabs().size()); }
  QString message() const { return currentTransientMessage(screen.get()); }
};

// --- Top bar --------------------------------------------------------------------------

TEST(HomeScreenActions, FullRowThresholds) {
  struct Case {
    int width, tabs;
    bool full;
  } cases[] = {{231, 0, false}, {232, 0, true},  {391, 1, false}, {392, 1, true},  {551, 2, false},
               {552, 2, true},  {711, 3, false}, {712, 3, true},  {711, 5, false}, {712, 5, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(HomeScreen::showsFullActionRow(c.width, c.tabs), c.full) << c.width << " px, " << c.tabs << " tabs";
  }
}

TEST(HomeScreenActions, NarrowBarShowsTheMenuButton) {
  Home h;
  h.screen->_createNewDocument();
  h.screen->resize(391, 400);
  h.screen->show();
  settle();
  EXPECT_FALSE(h.screen->actionRow()->isVisibleTo(h.screen.get()));
  EXPECT_TRUE(h.screen->menuButton()->isVisibleTo(h.screen.get()));
  h.screen->resize(392, 400);
  settle();
  EXPECT_TRUE(h.screen->actionRow()->isVisibleTo(h.screen.get()));
  EXPECT_FALSE(h.screen->menuButton()->isVisibleTo(h.screen.get()));
  // A second tab raises the threshold at once.
  h.screen->_createNewDocument();
  settle();
  EXPECT_TRUE(h.screen->menuButton()->isVisibleTo(h.screen.get()));
}

TEST(HomeScreenActions, CompactMenuItemsFollowTheHistory) {
  Home h;
  QMenu menu;
  auto texts = [&] {
    QStringList t;
    for (QAction* a : menu.actions()) t << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return t;
  };
  h.screen->fillCompactMenu(&menu);
  const QString themeItem =
      serviceLocator().get<ThemeService>()->shownTheme().scheme.dark ? "Light mode" : "Dark mode";
  EXPECT_EQ(texts(), QStringList({themeItem, "-", "New document", "Open file"}));
  testing_support::waitForFinished(
      h.history->noteDocumentOpened("/docs/a.md", "a.md", DocumentType::text));
  h.screen->fillCompactMenu(&menu);
  EXPECT_EQ(texts(), QStringList({themeItem, "-", "New document", "Open file", "-", "Recent documents", "a.md"}));
  EXPECT_FALSE(menu.actions()[5]->isEnabled());
}

TEST(HomeScreenActions, ThemeButtonNamesTheOtherMode) {
  Home h;
  auto service = serviceLocator().get<ThemeService>();
  service->setValue(ThemeMode::light);
  EXPECT_EQ(h.screen->themeButton()->toolTip(), "Switch to dark mode");
  h.screen->themeButton()->click();
  EXPECT_EQ(service->value(), ThemeMode::dark);
  EXPECT_EQ(h.screen->themeButton()->toolTip(), "Switch to light mode");
}

TEST(HomeScreenActions, RecentButtonEnabledOnceADocumentWasOpened) {
  Home h;
  EXPECT_FALSE(h.screen->recentButton()->isEnabled());
  h.openThroughDialog(h.write("a.md", "# A"));
  EXPECT_TRUE(h.screen->recentButton()->isEnabled());
  QMenu menu;
  h.screen->fillRecentMenu(&menu);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions()[0]->toolTip(), h.dir.filePath("a.md"));
}

// --- Tab strip and pages --------------------------------------------------------------

TEST(HomeScreenTabs, NoTabShowsOnlyActionsAndTheWelcome) {
  Home h;
  h.screen->show();
  settle();
  EXPECT_FALSE(h.screen->tabBar()->isVisible());
  EXPECT_NE(dynamic_cast<EmptyState*>(h.screen->currentPage()), nullptr);
}

TEST(HomeScreenTabs, ChipTitleKeepsTheUnsavedMark) {
  QFont font = QApplication::font();
  font.setPixelSize(12);
  const QFontMetrics fm(font);
  EXPECT_EQ(TabChip::displayTitle("short", false, font), "short");
  EXPECT_EQ(TabChip::displayTitle("short", true, font), QString("short \u2022"));
  const QString longTitle = QString("A very long document title that cannot fit in the strip.md");
  for (bool modified : {false, true}) {
    const QString shown = TabChip::displayTitle(longTitle, modified, font);
    EXPECT_LE(fm.horizontalAdvance(shown), kTabTitleMaxWidth) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(shown.endsWith(QString(" \u2022")), modified) << shown.toStdString();
  }
}

TEST(HomeScreenTabs, ChipsFollowTheTabs) {
  Home h;
  auto a = h.tabs->addTab("a.md", DocumentType::text);
  h.tabs->addTab("b.pdf", DocumentType::pdf);
  h.tabs->setModified(a->id, true);
  h.tabs->setActiveTab(0);
  settle();
  auto chips = h.screen->tabBar()->chips();
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[0]->shownTitle(), QString("a.md \u2022"));
  EXPECT_TRUE(chips[0]->isActive());
  EXPECT_FALSE(chips[1]->isActive());
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(chips[1], &press);
  settle();
  EXPECT_EQ(h.tabs->activeIndex.value(), 1);
}

TEST(HomeScreenTabs, WheelScrollsTheStripSidewaysAndStopsAtTheEnds) {
  Home h;
  for (int i = 0; i < 12; ++i) h.tabs->addTab(QString("document %1.md").arg(i), DocumentType::text);
  h.screen->resize(800, 400);
  h.screen->show();
  settle();
  TabBar* bar = h.screen->tabBar();
  ASSERT_GT(bar->maxScrollOffset(), 0);
  auto turn = [&](int dy) {
    QWheelEvent e(QPointF(10, 10), bar->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar->viewport(), &e);
  };
  const int start = bar->scrollOffset();
  turn(-120);  // wheel down
  EXPECT_EQ(bar->scrollOffset(), std::min(start + 120, bar->maxScrollOffset()));
  for (int i = 0; i < 100; ++i) turn(-120);
  EXPECT_EQ(bar->scrollOffset(), bar->maxScrollOffset());
  for (int i = 0; i < 100; ++i) turn(120);
  EXPECT_EQ(bar->scrollOffset(), 0);
  turn(0);
  EXPECT_EQ(bar->scrollOffset(), 0);
}

TEST(HomeScreenTabs, PagesLiveWhileTheirTabIsOpen) {
  Home h;
  auto a = h.tabs->addTab("a", DocumentType::text);
  auto b = h.tabs->addTab("b", DocumentType::text);
  auto c = h.tabs->addTab("c", DocumentType::pdf);
  settle();
  QPointer<QWidget> pa = h.screen->pageFor(a->id), pb = h.screen->pageFor(b->id), pc = h.screen->pageFor(c->id);
  ASSERT_TRUE(pa && pb && pc);
  EXPECT_EQ(h.screen->currentPage(), pc.data());
  h.tabs->setActiveTab(0);
  EXPECT_EQ(h.screen->currentPage(), pa.data());
  h.tabs->setActiveTab(2);
  EXPECT_EQ(h.screen->pageFor(a->id), pa.data());  // switching makes no new page

  h.tabs->closeTab(0);
  settle();
  EXPECT_TRUE(pa.isNull());
  EXPECT_EQ(h.screen->pageFor(b->id), pb.data());
  EXPECT_EQ(h.screen->pageFor(c->id), pc.data());
  EXPECT_EQ(h.screen->currentPage(), pc.data());

  h.tabs->closeTab(0);
  h.tabs->closeTab(0);
  settle();
  EXPECT_TRUE(pb.isNull());
  EXPECT_TRUE(pc.isNull());
  EXPECT_NE(dynamic_cast<EmptyState*>(h.screen->currentPage()), nullptr);
}

// --- Opening --------------------------------------------------------------------------

TEST(HomeScreenOpen, MarkdownByExtension) {
  struct Case {
    const char* name;
    bool markdown;
  } cases[] = {{"notes.md", true},          {"NOTES.MD", true},           {"a.Markdown", true},
               {"/home/u/issue#3.md", true}, {"/home/u/what?.md", true},  {"/home/u/100%25.md", true},
               {"/home/u/50%.markdown", true}, {"notes.txt", false},      {"md", false},
               {"/d/x.md/readme.txt", false}, {"a.md.txt", false},         {"C:\\docs\\A.md", true}};
  for (const auto& c : cases) EXPECT_EQ(HomeScreen::_isMarkdown(c.name), c.markdown) << c.name;
  EXPECT_EQ(HomeScreen::_documentTypeForName("A.PDF"), DocumentType::pdf);
  EXPECT_EQ(HomeScreen::_documentTypeForName("a.pdf.md"), DocumentType::text);
}

TEST(HomeScreenOpen, TextFileOpensATabAndNotesIt) {
  Home h;
  const QString path = h.write("读书 #1.MD", "# 标题\n正文");
  h.openThroughDialog(path);
  ASSERT_EQ(h.tabCount(), 1);
  const auto tab = h.tabs->currentTabs()[0];
  EXPECT_EQ(tab->title, "读书 #1.MD");
  EXPECT_EQ(tab->type, DocumentType::text);
  EXPECT_EQ(tab->filePath, path);
  EXPECT_EQ(tab->textContent, QString("# 标题\n正文"));
  EXPECT_TRUE(tab->textIsMarkdown);
  // Its saves replace only this file.
  ASSERT_TRUE(tab->fileVersion.has_value());
  EXPECT_EQ(tab->fileVersion, files::fileVersionAt(path));
  spinUntil([&] { return h.history->recentDocuments().size() == 1; });
  EXPECT_EQ(h.history->recentDocuments()[0].path, path);
  EXPECT_EQ(h.dialogs->openRequests.size(), 1u);
}

// The open dialog starts in the folder of the last document opened; without one, or when that
// folder is gone or the path is no file path, in the home folder (never the working folder).
TEST(HomeScreenOpen, TheDialogStartsWhereTheLastDocumentCameFrom) {
  Home h;
  h.openThroughDialog(std::nullopt);
  ASSERT_EQ(h.dialogs->openRequests.size(), 1u);
  EXPECT_EQ(h.dialogs->openRequests.back().startFolder, QDir::homePath());

  QDir(h.dir.path()).mkdir("books");
  const QString path = h.write("books/a.md", "x");
  h.openThroughDialog(path);
  spinUntil([&] { return h.history->recentDocuments().size() == 1; });
  h.openThroughDialog(std::nullopt);
  EXPECT_EQ(h.dialogs->openRequests.back().startFolder, h.dir.filePath("books"));

  for (const QString& last :
       {h.dir.filePath("gone/b.pdf"), QStringLiteral("content://media/doc/3")}) {
    h.history->noteDocumentOpened(last, "b.pdf", DocumentType::pdf).waitForFinished();
    h.openThroughDialog(std::nullopt);
    EXPECT_EQ(h.dialogs->openRequests.back().startFolder, QDir::homePath()) << last.toStdString();
  }
}

TEST(HomeScreenOpen, CancelledDialogDoesNothing) {
  Home h;
  h.openThroughDialog(std::nullopt);
  EXPECT_EQ(h.tabCount(), 0);
  EXPECT_EQ(h.message(), "");
}

TEST(HomeScreenOpen, MalformedUtf8OpensNoTab) {
  Home h;
  h.openThroughDialog(h.write("bad.txt", QByteArray("ok \xff\xfe", 5)));
  EXPECT_EQ(h.tabCount(), 0);
  EXPECT_TRUE(h.history->recentDocuments().empty());
  EXPECT_EQ(h.message(), "Could not open \"bad.txt\": it is not valid UTF-8 text.");
  ASSERT_EQ(h.warnings.size(), 1u);
  EXPECT_EQ(h.warnings[0].message, "Could not open document at " + h.dir.filePath("bad.txt").toStdString());
}

TEST(HomeScreenOpen, TheMessageSaysWhyAFileDidNotOpen) {
  Home h;
  const QString folder = h.dir.filePath("folder.md");
  QDir().mkpath(folder);
  const QString huge = h.write("huge.txt", "");
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(kMaxTextFileBytes + 1));  // sparse: no disk is used
  }
  struct Case {
    QString path, title, message;
  };
  const std::vector<Case> cases = {
      {h.dir.filePath("missing.md"), "missing.md", "Could not open \"missing.md\": the file was not found."},
      {folder, "folder.md", "Could not open \"folder.md\": it is a folder."},
      {huge, "huge.txt", "Could not open \"huge.txt\": the file is too large (over 256 MB)."},
  };
  for (const Case& c : cases) {
    RecentDocumentEntry entry;
    entry.path = c.path;
    entry.title = c.title;
    entry.type = DocumentType::text;
    waitFor(h.screen->_openRecentDocument(entry));
    settle();
    EXPECT_EQ(h.message(), c.message);
    EXPECT_EQ(h.tabCount(), 0);
  }
}

// A reader that answers when the test says so.
struct HeldReads {
  std::vector<std::shared_ptr<QPromise<FileContent<QString>>>> pending;
  QFuture<FileContent<QString>> read(const QString&) {
    auto promise = std::make_shared<QPromise<FileContent<QString>>>();
    promise->start();
    pending.push_back(promise);
    return promise->future();
  }
  void answer(const QString& text) {
    pending.back()->addResult(FileContent<QString>{text, std::nullopt});
    pending.back()->finish();
  }
  void fail(const QString& reason) {
    pending.back()->setException(std::make_exception_ptr(FileException("Cannot read", reason)));
    pending.back()->finish();
  }
};

// An open that is still reading after the delay shows that it is working, and so does one
// whose long text will hold the window while its page is built; the sign goes when the tab
// is open or the failure is told.
TEST(HomeScreenOpen, ASlowOpenShowsThatItIsWorking) {
  const QString longMarkdown = QString(700000, QChar(u'字'));
  const QString longText = QString(3000000, QChar(u'字'));
  struct Case {
    const char* name;
    int delayMs;
    QString title;
    std::optional<QString> content;  // none: the read fails
    bool shownWhileReading, shownWhileBuilding;
  };
  const std::vector<Case> cases = {
      {"slow read", 0, "a.md", QStringLiteral("# 标题"), true, true},
      {"quick short text", 60000, "b.md", QStringLiteral("# 标题"), false, false},
      {"quick long markdown", 60000, "c.md", longMarkdown, false, true},
      {"quick long plain text", 60000, "d.txt", longText, false, true},
      {"plain text below the mark", 60000, "e.txt", longMarkdown, false, false},
      {"slow failing read", 0, "f.md", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldReads reads;
    std::vector<bool> shownAtBuild;
    Home* home = nullptr;
    Home h([&](HomeScreenOptions& o) {
      o.openProgressDelayMs = c.delayMs;
      o.readTextFile = [&](const QString& path) { return reads.read(path); };
      o.documents.makePage = [&](const TabModelPtr&, QWidget* parent) {
        shownAtBuild.push_back(home->screen->openProgress()->isShown());
        return new QWidget(parent);
      };
    });
    home = &h;
    h.screen->show();
    RecentDocumentEntry entry;
    entry.path = h.dir.filePath(c.title);
    entry.title = c.title;
    entry.type = DocumentType::text;
    const QFuture<void> opened = h.screen->_openRecentDocument(entry);
    settle();
    const WorkProgress* progress = h.screen->openProgress();
    EXPECT_EQ(progress->isShown(), c.shownWhileReading);
    if (c.shownWhileReading) {
      EXPECT_EQ(progress->text(), "Opening \"" + c.title + "\"\u2026");
      ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
      EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    }
    ASSERT_EQ(reads.pending.size(), 1u);
    if (c.content) reads.answer(*c.content);
    else reads.fail(QStringLiteral("no permission to read it"));
    waitFor(opened);
    settle();
    EXPECT_FALSE(progress->isShown());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    if (c.content) {
      EXPECT_EQ(h.tabCount(), 1);
      ASSERT_EQ(shownAtBuild.size(), 1u);
      EXPECT_EQ(shownAtBuild[0], c.shownWhileBuilding);
    } else {
      EXPECT_EQ(h.tabCount(), 0);
      EXPECT_EQ(h.message(), "Could not open \"f.md\": no permission to read it.");
    }
  }
}

TEST(HomeScreenOpen, SameFileTwiceOpensTwoTabs) {
  Home h;
  const QString a = h.write("a.txt", "a"), b = h.write("b.txt", "b");
  h.openThroughDialog(a);
  h.openThroughDialog(b);
  h.openThroughDialog(a);
  EXPECT_EQ(h.tabCount(), 3);
  spinUntil([&] { return h.history->recentDocuments().size() == 2; });
  EXPECT_EQ(h.history->recentDocuments()[0].path, a);
  EXPECT_FALSE(h.tabs->currentTabs()[0]->textIsMarkdown);
}

TEST(HomeScreenOpen, PdfOpensATabWithoutReading) {
  Home h;
  const QString path = h.dir.filePath("missing.pdf");  // the reader screen reports a failed load
  h.openThroughDialog(path);
  ASSERT_EQ(h.tabCount(), 1);
  EXPECT_EQ(h.tabs->currentTabs()[0]->type, DocumentType::pdf);
  EXPECT_EQ(h.tabs->currentTabs()[0]->filePath, path);
  EXPECT_FALSE(h.tabs->currentTabs()[0]->textContent.has_value());
}

TEST(HomeScreenOpen, RecentDocumentWhoseFileIsGone) {
  Home h;
  const QString text = h.write("gone.md", "x");
  const QString pdf = h.dir.filePath("gone.pdf");
  testing_support::waitForFinished(
      h.history->noteDocumentOpened(text, "gone.md", DocumentType::text));
  testing_support::waitForFinished(
      h.history->noteDocumentOpened(pdf, "gone.pdf", DocumentType::pdf));
  testing_support::waitForFinished(
      h.history->noteDocumentOpened("/other.md", "other.md", DocumentType::text));
  QFile::remove(text);
  const auto entries = h.history->recentDocuments();

  waitFor(h.screen->_openRecentDocument(entries[2]));  // the text
  settle();
  EXPECT_EQ(h.tabCount(), 0);
  EXPECT_EQ(h.message(), "Could not open \"gone.md\": the file was not found.");
  EXPECT_EQ(h.history->recentDocuments()[2].path, text);

  waitFor(h.screen->_openRecentDocument(entries[1]));  // the pdf
  settle();
  EXPECT_EQ(h.tabCount(), 1);
  spinUntil([&] { return h.history->recentDocuments()[0].path == pdf; });
}

TEST(HomeScreenOpen, NewDocumentIsEmptyMarkdownUntitled) {
  Home h;
  h.screen->_createNewDocument();
  ASSERT_EQ(h.tabCount(), 1);
  const auto tab = h.tabs->currentTabs()[0];
  EXPECT_EQ(tab->title, "Untitled");
  EXPECT_EQ(tab->textContent, QString(""));
  EXPECT_TRUE(tab->textIsMarkdown);
  EXPECT_FALSE(tab->filePath.has_value());
  EXPECT_TRUE(h.history->recentDocuments().empty());
}

// --- Closing a tab --------------------------------------------------------------------

TEST(HomeScreenCloseTab, UnmodifiedClosesWithoutAsking) {
  Home h;
  h.tabs->addTab("a", DocumentType::text);
  h.screen->_handleCloseTab(0);
  EXPECT_EQ(h.tabCount(), 0);
  EXPECT_TRUE(h.questions->tabQuestions.empty());
}

TEST(HomeScreenCloseTab, IndexOutOfRangeDoesNothing) {
  Home h;
  h.tabs->addTab("a", DocumentType::text);
  for (int index : {-1, 1, 7}) h.screen->_handleCloseTab(index);
  EXPECT_EQ(h.tabCount(), 1);
}

TEST(HomeScreenCloseTab, AnswersToTheQuestion) {
  struct Case {
    const char* name;
    UnsavedTabAction answer;
    FakeService::Outcome outcome;
    bool hasService;
    bool closed;
    const char* message;
  } cases[] = {
      {"cancel", UnsavedTabAction::cancel, FakeService::Outcome::saved, true, false, ""},
      {"discard", UnsavedTabAction::discard, FakeService::Outcome::saved, true, true, ""},
      {"save", UnsavedTabAction::save, FakeService::Outcome::saved, true, true, ""},
      {"save cancelled", UnsavedTabAction::save, FakeService::Outcome::cancelled, true, false, ""},
      {"save fails", UnsavedTabAction::save, FakeService::Outcome::fails, true, false,
       "Could not save document. The tab remains open."},
      {"no service", UnsavedTabAction::save, FakeService::Outcome::saved, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    h.tabs->addTab("other", DocumentType::text);
    auto tab = h.modifiedTab("notes.md");
    if (c.hasService) h.services[tab->id].outcome = c.outcome;
    h.screen->_handleCloseTab(1);
    ASSERT_EQ(h.questions->tabQuestions.size(), 1u);
    EXPECT_EQ(h.questions->tabQuestions[0],
              "\"notes.md\" has unsaved changes. Do you want to save them before closing?");
    h.questions->answerTab(c.answer);
    EXPECT_EQ(h.tabs->tryFindTab(tab->id) == nullptr, c.closed);
    EXPECT_EQ(h.tabCount(), c.closed ? 1 : 2);
    EXPECT_EQ(h.message(), c.message);
    EXPECT_EQ(h.warnings.size(), std::string(c.message).empty() ? 0u : 1u);
    if (!h.warnings.empty()) {
      EXPECT_EQ(h.warnings[0].message, "Could not save document before closing");
      EXPECT_EQ(h.warnings[0].error, std::optional<std::string>("disk full"));
    }
    if (!c.closed) {
      EXPECT_TRUE(tab->isModified);
    }
  }
}

TEST(HomeScreenCloseTab, TabClosedWhileTheQuestionIsOpen) {
  Home h;
  auto tab = h.modifiedTab("a");
  h.tabs->addTab("b", DocumentType::text);
  h.screen->_handleCloseTab(0);
  h.tabs->closeTab(0);  // closed elsewhere meanwhile
  h.questions->answerTab(UnsavedTabAction::discard);
  ASSERT_EQ(h.tabCount(), 1);
  EXPECT_EQ(h.tabs->currentTabs()[0]->title, "b");
}

TEST(HomeScreenCloseTab, FoundAgainByIdentifierAfterEveryWait) {
  Home h;
  h.tabs->addTab("first", DocumentType::text);
  auto tab = h.modifiedTab("second");
  h.tabs->addTab("third", DocumentType::text);
  h.services[tab->id].outcome = FakeService::Outcome::pending;
  h.screen->_handleCloseTab(1);
  h.tabs->closeTab(0);  // during the question: "second" moves to index 0
  h.questions->answerTab(UnsavedTabAction::save);
  ASSERT_TRUE(h.services[tab->id].pending);
  h.tabs->addTab("fourth", DocumentType::text);
  h.tabs->closeTab(1);  // during the save: "third" goes
  h.services[tab->id].pending->addResult(true);
  h.services[tab->id].pending->finish();
  settle();
  std::vector<QString> titles;
  for (const auto& t : h.tabs->currentTabs()) titles.push_back(t->title);
  EXPECT_EQ(titles, std::vector<QString>({"fourth"}));
}

TEST(HomeScreenCloseTab, BusyHighlightServiceBlocksSilently) {
  {
    SCOPED_TRACE("busy before");
    Home h;
    auto tab = h.modifiedTab("a.pdf", DocumentType::pdf);
    h.services[tab->id].busy = true;
    h.screen->_handleCloseTab(0);
    EXPECT_TRUE(h.questions->tabQuestions.empty());
    EXPECT_EQ(h.tabCount(), 1);
    // Even an unmodified busy pdf tab stays.
    tab->isModified = false;
    h.screen->_handleCloseTab(0);
    EXPECT_EQ(h.tabCount(), 1);
  }
  {
    SCOPED_TRACE("busy after the answer");
    Home h;
    auto tab = h.modifiedTab("a.pdf", DocumentType::pdf);
    h.services[tab->id].busy = false;
    h.screen->_handleCloseTab(0);
    h.services[tab->id].busy = true;
    h.questions->answerTab(UnsavedTabAction::discard);
    EXPECT_EQ(h.tabCount(), 1);
  }
  {
    SCOPED_TRACE("busy when the save completes");
    Home h;
    auto tab = h.modifiedTab("a.pdf", DocumentType::pdf);
    h.services[tab->id].outcome = FakeService::Outcome::pending;
    h.screen->_handleCloseTab(0);
    h.questions->answerTab(UnsavedTabAction::save);
    EXPECT_EQ(h.services[tab->id].saves, 1);
    h.services[tab->id].busy = true;
    h.services[tab->id].pending->addResult(true);
    h.services[tab->id].pending->finish();
    settle();
    EXPECT_EQ(h.tabCount(), 1);
  }
}

// --- Closing the window ---------------------------------------------------------------

TEST(HomeScreenCloseWindow, InstallsItselfAsTheListener) {
  Home h;
  ASSERT_TRUE(h.windows.listener);
  h.windows.listener();
  settle();
  EXPECT_TRUE(h.screen->isClosing());
  EXPECT_FALSE(h.windows.preventClose);
  EXPECT_EQ(h.windows.closeCalls, 1);
  h.screen.reset();
  EXPECT_FALSE(h.windows.listener);
}

TEST(HomeScreenCloseWindow, QuestionCountsUnsavedDocuments) {
  for (int modified : {1, 3}) {
    Home h;
    for (int i = 0; i < modified; ++i) h.modifiedTab(QString::number(i));
    h.tabs->addTab("clean", DocumentType::text);
    h.screen->onWindowClose();
    ASSERT_EQ(h.questions->appQuestions.size(), 1u);
    EXPECT_EQ(h.questions->appQuestions[0],
              modified == 1 ? "You have 1 unsaved document. If you close the app now, your changes will be lost."
                            : "You have 3 unsaved documents. If you close the app now, your changes will be lost.");
  }
}

TEST(HomeScreenCloseWindow, AnswersAndRepeatedRequests) {
  {
    SCOPED_TRACE("cancel");
    Home h;
    h.modifiedTab("a");
    h.screen->onWindowClose();
    h.questions->answerApp(false);
    EXPECT_FALSE(h.screen->isClosing());
    EXPECT_EQ(h.windows.closeCalls, 0);
    EXPECT_TRUE(h.windows.preventClose);
    h.screen->onWindowClose();  // asked again after a cancel
    EXPECT_EQ(h.questions->appQuestions.size(), 2u);
  }
  {
    SCOPED_TRACE("a second request while the question is open");
    Home h;
    h.modifiedTab("a");
    h.screen->onWindowClose();
    h.screen->onWindowClose();
    EXPECT_EQ(h.questions->appQuestions.size(), 1u);
    h.questions->answerApp(true);
    EXPECT_TRUE(h.screen->isClosing());
    EXPECT_EQ(h.windows.closeCalls, 1);
    EXPECT_FALSE(h.windows.preventClose);
    h.screen->onWindowClose();  // after "Close Anyway": ignored
    EXPECT_EQ(h.questions->appQuestions.size(), 1u);
    EXPECT_EQ(h.windows.closeCalls, 1);
  }
  {
    SCOPED_TRACE("busy while the question is open");
    Home h;
    h.modifiedTab("a");
    h.screen->onWindowClose();
    h.anyBusy = true;
    h.questions->answerApp(true);
    EXPECT_FALSE(h.screen->isClosing());
    EXPECT_EQ(h.windows.closeCalls, 0);
  }
}

// A dialog open at a close request is closed first, as if cancelled, and then the close rules
// run as usual: the window closes, or the unsaved-changes question is asked with no dialog in
// its way. The dialogs are the program's own: a modal dialog of a page (as the highlight
// palette), the open dialog and the save dialog.
TEST(HomeScreenCloseWindow, AnOpenDialogIsClosedFirst) {
  struct Case {
    const char* name;
    std::function<QFuture<bool>(FileService& files, QWidget* page)> open;  // true: it ended cancelled
  };
  const Case cases[] = {
      {"a page's modal dialog",
       [](FileService&, QWidget* page) {
         auto* dialog = new QDialog(page);
         dialog->setAttribute(Qt::WA_DeleteOnClose);
         auto ended = std::make_shared<QPromise<bool>>();
         ended->start();
         QObject::connect(dialog, &QDialog::finished, [ended](int r) {
           ended->addResult(r == QDialog::Rejected);
           ended->finish();
         });
         dialog->setModal(true);
         dialog->open();
         return ended->future();
       }},
      {"the open dialog",
       [](FileService& files, QWidget*) {
         return files.pickFile().then([](std::optional<dialogs::PickedFile> picked) { return !picked.has_value(); });
       }},
      {"the save dialog",
       [](FileService& files, QWidget*) {
         return files.saveTextFile("text", true, std::nullopt, "document.md")
             .then([](std::optional<SavedFile> saved) { return !saved.has_value(); });
       }},
  };
  for (const Case& c : cases) {
    for (bool modified : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (modified ? ", a modified tab" : ", nothing modified"));
      // Whatever the outcome, no dialog is left for the next case.
      auto noneLeft = qScopeGuard([] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        }
        settle();
      });
      Home h;
      auto tab = h.tabs->addTab("doc", DocumentType::text);
      if (modified) h.tabs->setModified(tab->id, true);
      h.screen->show();
      settle();
      ASSERT_NE(h.screen->pageFor(tab->id), nullptr);
      FileService files(std::make_shared<dialogs::QtFileDialogs>());
      QFuture<bool> dialog = c.open(files, h.screen->pageFor(tab->id));
      spinUntil([] { return openModalDialogs() == 1; });
      h.windows.listener();
      settle();
      EXPECT_EQ(openModalDialogs(), 0);
      waitFor(dialog);
      EXPECT_TRUE(dialog.result()) << "the dialog did not end as cancelled";
      if (modified) {
        ASSERT_EQ(h.questions->appQuestions.size(), 1u);
        EXPECT_EQ(h.questions->dialogsOpenAtAppQuestion[0], 0);
        h.questions->answerApp(true);
      } else {
        EXPECT_TRUE(h.questions->appQuestions.empty());
      }
      EXPECT_TRUE(h.screen->isClosing());
      EXPECT_EQ(h.windows.closeCalls, 1);
    }
  }
}

// The unsaved-changes questions are not closed by a close request: while the question of a tab
// is open, the request is ignored, as while the window's own question is open.
TEST(HomeScreenCloseWindow, ARequestWhileATabQuestionIsOpenIsIgnored) {
  Home h;
  h.modifiedTab("a");
  h.screen->_handleCloseTab(0);
  ASSERT_EQ(h.questions->tabQuestions.size(), 1u);
  h.screen->onWindowClose();
  settle();
  EXPECT_TRUE(h.questions->appQuestions.empty());
  EXPECT_EQ(h.windows.closeCalls, 0);
  h.questions->answerTab(UnsavedTabAction::cancel);
  h.screen->onWindowClose();
  EXPECT_EQ(h.questions->appQuestions.size(), 1u);
}

TEST(HomeScreenCloseWindow, BusyServiceIgnoresTheRequestUntilDone) {
  Home h;
  h.anyBusy = true;
  h.screen->onWindowClose();
  h.modifiedTab("a");
  h.screen->onWindowClose();
  settle();
  EXPECT_TRUE(h.questions->appQuestions.empty());
  EXPECT_EQ(h.windows.closeCalls, 0);
  EXPECT_FALSE(h.screen->isClosing());
  h.anyBusy = false;
  h.tabs->closeTab(0);
  h.screen->onWindowClose();
  settle();
  EXPECT_EQ(h.windows.closeCalls, 1);
}

TEST(HomeScreenCloseWindow, SystemBackRequest) {
  {
    Home h;
    h.screen->_confirmAppExitMobile();
    EXPECT_EQ(h.exits, 1);
  }
  {
    Home h;
    h.modifiedTab("a");
    h.screen->_confirmAppExitMobile();
    EXPECT_EQ(h.exits, 0);
    h.questions->answerApp(true);
    EXPECT_EQ(h.exits, 1);
  }
  {
    Home h;
    h.modifiedTab("a");
    h.screen->_confirmAppExitMobile();
    h.anyBusy = true;
    h.questions->answerApp(true);
    EXPECT_EQ(h.exits, 0);
  }
}

// --- The dialogs ----------------------------------------------------------------------

TEST(CloseQuestionDialogs, ButtonsInOrderAndDismissIsTheFirst) {
  QWidget window;
  window.show();
  DialogCloseQuestions questions;
  auto findDialog = [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
    }
    return static_cast<QDialog*>(nullptr);
  };
  auto buttons = [](QDialog* d) {
    QStringList t;
    for (auto* b : d->findChildren<QPushButton*>()) t << b->text();
    return t;
  };

  auto tabAnswer = questions.showUnsavedTabCloseDialog(&window, "a.md");
  QDialog* d = findDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Unsaved Changes");
  EXPECT_EQ(buttons(d), QStringList({"Cancel", "Discard", "Save"}));
  d->findChildren<QPushButton*>()[2]->click();
  waitFor(tabAnswer);
  EXPECT_EQ(tabAnswer.result(), UnsavedTabAction::save);

  auto appAnswer = questions.showUnsavedAppCloseDialog(&window, 2);
  d = findDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(buttons(d), QStringList({"Cancel", "Close Anyway"}));
  d->reject();  // Escape or the window's close button
  waitFor(appAnswer);
  EXPECT_FALSE(appAnswer.result());
  settle();
}

}  // namespace
}  // namespace corvel
