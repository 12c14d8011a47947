#include "core/home/home_screen.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <exception>

#include "core/app/service_locator.h"
#include "core/home/empty_state.h"
#include "core/home/home_icons.h"
#include "core/home/tab_bar.h"
#include "core/home/transient_message.h"
#include "platform/async/continue_on_ui.h"
#include "platform/engine/engine_api.h"

namespace corvel {
namespace {

QFuture<void> done() { return QtFuture::makeReadyFuture(); }

QFuture<bool> failedBool(std::exception_ptr error) {
  QPromise<bool> promise;
  promise.start();
  promise.setException(error);
  promise.finish();
  return promise.future();
}

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The reason a user can act on (not found, no permission, invalid UTF-8, too large), if any.
QString userReason(const std::exception& e) {
  const auto* file = dynamic_cast<const FileException*>(&e);
  return file ? file->reason() : QString();
}

// A finished future's error: its text and its userReason; none when it succeeded or was cancelled.
struct Failure {
  QString text;
  QString reason;
};

template <class T>
std::optional<Failure> failureWithReason(QFuture<T> finished) {
  try {
    finished.waitForFinished();
  } catch (const std::exception& e) {
    return Failure{errorText(e), userReason(e)};
  } catch (...) {
    return Failure{QStringLiteral("unknown error"), QString()};
  }
  return std::nullopt;
}

// The error of a finished future as text; none when it succeeded or was cancelled.
template <class T>
std::optional<QString> failureOf(QFuture<T> finished) {
  if (std::optional<Failure> failure = failureWithReason(finished)) return failure->text;
  return std::nullopt;
}

// "Could not open …" with the reason after it when there is one.
QString openFailureMessage(const QString& subject, const QString& reason) {
  return QStringLiteral("Could not open ") + subject + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) +
         QLatin1Char('.');
}

QWidget* separator(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("ActionSeparator"));
  line->setAttribute(Qt::WA_StyledBackground);
  line->setFixedSize(1, 20);
  return line;
}

constexpr int kRecentTitleWidth = 260;

const logging::Logger& homeLog() {
  static const logging::Logger logger("HomeScreen");
  return logger;
}

}  // namespace

int HomeScreen::fullActionRowWidth(int tabCount) { return 232 + 160 * std::clamp(tabCount, 0, 3); }

bool HomeScreen::showsFullActionRow(int barWidth, int tabCount) {
  return barWidth >= fullActionRowWidth(tabCount);
}

bool HomeScreen::_isMarkdown(const QString& pathOrName) {
  // The name's own extension decides; "#", "?" and "%" are ordinary characters of a file name.
  const QString name = pathOrName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1).toLower();
  return name.endsWith(QLatin1String(".md")) || name.endsWith(QLatin1String(".markdown"));
}

DocumentType HomeScreen::_documentTypeForName(const QString& name) {
  return name.toLower().endsWith(QLatin1String(".pdf")) ? DocumentType::pdf : DocumentType::text;
}

HomeScreen::HomeScreen(HomeScreenOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("HomeScreen"));
  auto& locator = serviceLocator();
  tabService_ = locator.get<TabService>();
  themeService_ = locator.get<ThemeService>();
  history_ = locator.get<DocumentHistoryService>();
  fileService_ = locator.get<FileService>();
  if (!options_.questions) options_.questions = std::make_shared<DialogCloseQuestions>();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  topBar_ = new QWidget(this);
  topBar_->setObjectName(QStringLiteral("TopBar"));
  topBar_->setProperty("class", QStringLiteral("TopBar"));
  topBar_->setAttribute(Qt::WA_StyledBackground);
  topBar_->setFixedHeight(kTopBarHeight);
  auto* bar = new QHBoxLayout(topBar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  tabBar_ = new TabBar([this](int i) { tabService_->setActiveTab(i); }, [this](int i) { _handleCloseTab(i); },
                       topBar_);
  bar->addWidget(tabBar_, 1);
  bar->addStretch(0);

  actionRow_ = new QWidget(topBar_);
  actionRow_->setObjectName(QStringLiteral("ActionRow"));
  auto* row = new QHBoxLayout(actionRow_);
  row->setContentsMargins(0, 0, 6, 0);
  row->setSpacing(2);
  auto makeButton = [this](const QString& name, const QString& tip) {
    auto* b = new QToolButton(actionRow_);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(36, 36);
    return b;
  };
  themeButton_ = makeButton(QStringLiteral("ThemeButton"), QString());
  connect(themeButton_, &QToolButton::clicked, this, [this] { themeService_->toggleTheme(); });
  auto* newButton = makeButton(QStringLiteral("NewButton"), QStringLiteral("New text document"));
  connect(newButton, &QToolButton::clicked, this, [this] { _createNewDocument(); });
  auto* openButton = makeButton(QStringLiteral("OpenButton"), QStringLiteral("Open file"));
  connect(openButton, &QToolButton::clicked, this, [this] { _openFile(); });
  recentButton_ = makeButton(QStringLiteral("RecentButton"), QStringLiteral("Recent documents"));
  recentButton_->setPopupMode(QToolButton::InstantPopup);
  auto* recentMenu = new QMenu(recentButton_);
  recentMenu->setToolTipsVisible(true);
  connect(recentMenu, &QMenu::aboutToShow, this, [this, recentMenu] { fillRecentMenu(recentMenu); });
  recentButton_->setMenu(recentMenu);
  recentButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  row->addWidget(themeButton_);
  row->addWidget(separator(actionRow_));
  row->addWidget(newButton);
  row->addWidget(separator(actionRow_));
  row->addWidget(openButton);
  row->addWidget(recentButton_);
  bar->addWidget(actionRow_);

  menuButton_ = new QToolButton(topBar_);
  menuButton_->setObjectName(QStringLiteral("MenuButton"));
  menuButton_->setToolTip(QStringLiteral("Menu"));
  menuButton_->setAutoRaise(true);
  menuButton_->setIconSize(QSize(20, 20));
  menuButton_->setFixedSize(36, 36);
  menuButton_->setPopupMode(QToolButton::InstantPopup);
  menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  auto* compactMenu = new QMenu(menuButton_);
  compactMenu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px; }"));
  connect(compactMenu, &QMenu::aboutToShow, this, [this, compactMenu] { fillCompactMenu(compactMenu); });
  menuButton_->setMenu(compactMenu);
  bar->addWidget(menuButton_);
  bar->addSpacing(0);
  layout->addWidget(topBar_);

  pages_ = new QStackedWidget(this);
  emptyState_ = new EmptyState(pages_);
  blankPage_ = new QWidget(pages_);
  pages_->addWidget(emptyState_);
  pages_->addWidget(blankPage_);
  layout->addWidget(pages_, 1);
  openProgress_ = new WorkProgress(this, options_.openProgressDelayMs);

  tabListeners_.push_back(tabService_->tabs.addListener([this] { rebuild(); }));
  tabListeners_.push_back(tabService_->activeIndex.addListener([this] { rebuild(); }));
  themeListener_ = themeService_->addListener([this] {
    updateThemeButton();
    rebuild();
  });
  historyListener_ = history_->addListener([this] { updateRecentButton(); });

  if (options_.windows) {
    QPointer<HomeScreen> self(this);
    options_.windows->setCloseRequestListener([self] {
      if (self) self->onWindowClose();
    });
  }

  updateThemeButton();
  updateRecentButton();
  rebuild();
}

HomeScreen::~HomeScreen() {
  if (options_.windows) options_.windows->setCloseRequestListener(nullptr);
  tabService_->tabs.removeListener(tabListeners_[0]);
  tabService_->activeIndex.removeListener(tabListeners_[1]);
  themeService_->removeListener(themeListener_);
  history_->removeListener(historyListener_);
}

const Theme& HomeScreen::shownTheme() const { return themeService_->shownTheme(); }

void HomeScreen::updateThemeButton() {
  const Theme& theme = shownTheme();
  const QColor iconColor = theme.scheme.color("onSurfaceVariant");
  const bool dark = theme.scheme.dark;
  themeButton_->setIcon(icons::icon(dark ? icons::Glyph::lightMode : icons::Glyph::darkMode, iconColor));
  themeButton_->setToolTip(dark ? QStringLiteral("Switch to light mode") : QStringLiteral("Switch to dark mode"));
  for (auto* b : actionRow_->findChildren<QToolButton*>()) {
    if (b->objectName() == QLatin1String("NewButton")) b->setIcon(icons::icon(icons::Glyph::newDocument, iconColor));
    if (b->objectName() == QLatin1String("OpenButton")) b->setIcon(icons::icon(icons::Glyph::openFile, iconColor));
  }
  recentButton_->setIcon(icons::icon(icons::Glyph::history, iconColor));
  for (auto* line : actionRow_->findChildren<QWidget*>(QStringLiteral("ActionSeparator"))) {
    line->setStyleSheet(QStringLiteral("background: %1;").arg(theme.scheme.color("outlineVariant").name()));
  }
  menuButton_->setIcon(icons::icon(icons::Glyph::verticalDots, iconColor));
}

void HomeScreen::updateRecentButton() { recentButton_->setEnabled(!history_->recentDocuments().empty()); }

void HomeScreen::fillRecentMenu(QMenu* menu) {
  menu->clear();
  const QFontMetrics fm(menu->font());
  for (const auto& entry : history_->recentDocuments()) {
    QAction* item = menu->addAction(fm.elidedText(entry.title, Qt::ElideRight, kRecentTitleWidth));
    item->setToolTip(entry.path);
    connect(item, &QAction::triggered, this, [this, entry] { _openRecentDocument(entry); });
  }
}

void HomeScreen::fillCompactMenu(QMenu* menu) {
  menu->clear();
  const Theme& theme = shownTheme();
  const QColor iconColor = theme.scheme.color("onSurfaceVariant");
  const bool dark = theme.scheme.dark;
  QAction* themeItem =
      menu->addAction(icons::icon(dark ? icons::Glyph::lightMode : icons::Glyph::darkMode, iconColor),
                      dark ? QStringLiteral("Light mode") : QStringLiteral("Dark mode"));
  connect(themeItem, &QAction::triggered, this, [this] { themeService_->toggleTheme(); });
  menu->addSeparator();
  QAction* newItem = menu->addAction(icons::icon(icons::Glyph::newDocument, iconColor), QStringLiteral("New document"));
  connect(newItem, &QAction::triggered, this, [this] { _createNewDocument(); });
  QAction* openItem = menu->addAction(icons::icon(icons::Glyph::openFile, iconColor), QStringLiteral("Open file"));
  connect(openItem, &QAction::triggered, this, [this] { _openFile(); });
  const auto entries = history_->recentDocuments();
  if (entries.empty()) return;
  menu->addSeparator();
  QAction* heading = menu->addAction(QStringLiteral("Recent documents"));
  heading->setEnabled(false);
  const QFontMetrics fm(menu->font());
  for (const auto& entry : entries) {
    QAction* item = menu->addAction(fm.elidedText(entry.title, Qt::ElideRight, kRecentTitleWidth));
    connect(item, &QAction::triggered, this, [this, entry] { _openRecentDocument(entry); });
  }
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateActionForm();
}

void HomeScreen::updateActionForm() {
  const bool full = showsFullActionRow(width(), static_cast<int>(tabService_->currentTabs().size()));
  actionRow_->setVisible(full);
  menuButton_->setVisible(!full);
}

void HomeScreen::rebuild() {
  const auto& tabs = tabService_->currentTabs();
  const int active = tabService_->activeIndex.value();

  tabBar_->setVisible(!tabs.empty());
  tabBar_->setTabs(tabs, active, shownTheme().scheme);
  updateActionForm();

  // Pages of closed tabs leave the stack and are disposed, which releases their services.
  for (auto it = _pageCache.begin(); it != _pageCache.end();) {
    const bool open = std::any_of(tabs.begin(), tabs.end(), [&](const TabModelPtr& t) { return t->id == it->first; });
    if (open) {
      ++it;
      continue;
    }
    QWidget* page = it->second;
    pages_->removeWidget(page);
    page->hide();
    page->deleteLater();
    it = _pageCache.erase(it);
  }

  if (tabs.empty()) {
    pages_->setCurrentWidget(emptyState_);
    return;
  }
  if (active < 0 || active >= static_cast<int>(tabs.size())) {
    pages_->setCurrentWidget(blankPage_);
    return;
  }
  for (const auto& tab : tabs) {
    if (_pageCache.count(tab->id)) continue;
    QWidget* page = options_.documents.makePage ? options_.documents.makePage(tab, pages_) : new QWidget(pages_);
    page->setProperty("tabId", tab->id);
    _pageCache[tab->id] = page;
    pages_->addWidget(page);
  }
  pages_->setCurrentWidget(_pageCache[tabs[active]->id]);
}

QWidget* HomeScreen::pageFor(const QString& tabId) const {
  auto it = _pageCache.find(tabId);
  return it == _pageCache.end() ? nullptr : it->second;
}

QWidget* HomeScreen::currentPage() const { return pages_->currentWidget(); }

// --- Document flows -------------------------------------------------------------------
//
// Continuations run on the UI thread while the home screen lives (continueOnUi); a dialog
// still open while the window goes away leaves nothing behind.

namespace {

// Texts whose page takes over half a second to build (decoding markdown and laying the
// document out run on the UI thread): about 0.6 s per million characters of markdown, 0.16 s
// per million of plain text.
bool slowToShow(const QString& text, bool markdown) {
  return text.size() >= (markdown ? 600'000 : 3'000'000);
}

QString openingText(const QString& title) { return QStringLiteral("Opening \"") + title + QStringLiteral("\"\u2026"); }

}  // namespace

QFuture<void> HomeScreen::_openFile() { return _pickAndOpenFile(); }

QFuture<void> HomeScreen::_pickAndOpenFile() {
  // The dialog opens where the last document came from (the history's first entry).
  const auto recent = history_->recentDocuments();
  const std::optional<QString> lastFolder =
      recent.empty() ? std::nullopt : FileService::folderOf(recent.front().path);
  QFuture<void> opened =
      continueOnUi(fileService_->pickFile(lastFolder), this,
                   [this](QFuture<std::optional<dialogs::PickedFile>> picking) -> QFuture<void> {
                     if (picking.resultCount() == 0) {
                       picking.waitForFinished();  // rethrows the dialog's error
                       return done();
                     }
                     const std::optional<dialogs::PickedFile> picked = picking.result();
                     if (!picked) return done();
                     if (picked->path && !picked->path->startsWith(QLatin1String("blob:"))) {
                       return _openDocumentFromPath(*picked->path, picked->name,
                                                    _documentTypeForName(picked->name));
                     }
                     if (picked->name.toLower().endsWith(QLatin1String(".pdf"))) return done();
                     if (!picked->readAll) throw FileException("The picked file gives no content");
                     const QString text =
                         FileService::decodeUtf8Strict(picked->readAll(), picked->name);
                     const bool markdown = _isMarkdown(picked->name);
                     openProgress_->start(openingText(picked->name));
                     if (slowToShow(text, markdown)) openProgress_->showNow();
                     const auto finish = qScopeGuard([this] { openProgress_->finish(); });
                     tabService_->addTab(picked->name, DocumentType::text, std::nullopt, text, markdown);
                     return done();
                   })
          .unwrap();
  return continueOnUi(opened, this, [this](QFuture<void> finished) {
    const std::optional<Failure> error = failureWithReason(finished);
    if (!error) return;
    homeLog().warning("Could not open picked file", error->text.toStdString());
    hideCurrentTransientMessage(this);
    showTransientMessage(this, openFailureMessage(QStringLiteral("file"), error->reason));
  });
}

QFuture<void> HomeScreen::_openDocumentFromPath(const QString& path, const QString& title, DocumentType type) {
  auto onError = [this, path, title](const QString& error, const QString& reason) {
    homeLog().warning(("Could not open document at " + path).toStdString(), error.toStdString());
    hideCurrentTransientMessage(this);
    showTransientMessage(this, openFailureMessage(QLatin1Char('"') + title + QLatin1Char('"'), reason));
  };
  // Not waited for; the history logs its own failures.
  auto note = [history = history_, path, title, type] { history->noteDocumentOpened(path, title, type); };
  try {
    if (type == DocumentType::pdf) {
      // The reader screen loads the file.
      tabService_->addTab(title, DocumentType::pdf, path);
      note();
      return done();
    }
    openProgress_->start(openingText(title));
    QFuture<FileContent<QString>> reading =
        options_.readTextFile ? options_.readTextFile(path) : fileService_->readTextFile(path);
    return continueOnUi(
        std::move(reading), this,
        [this, path, title, note, onError](QFuture<FileContent<QString>> reading) {
          // Opened or failed, the sign goes; a message or the tab takes its place.
          const auto finish = qScopeGuard([this] { openProgress_->finish(); });
          if (const std::optional<Failure> error = failureWithReason(reading)) {
            onError(error->text, error->reason);
            return;
          }
          if (reading.resultCount() == 0) return;
          const FileContent<QString> read = reading.result();
          const QString& text = read.content;
          const bool markdown = _isMarkdown(path);
          // The tab's page builds its document on this thread.
          if (slowToShow(text, markdown)) openProgress_->showNow();
          tabService_->addTab(title, DocumentType::text, path, text, markdown)->fileVersion =
              read.version;
          note();
        });
  } catch (const std::exception& e) {
    if (type != DocumentType::pdf) openProgress_->finish();
    onError(errorText(e), userReason(e));
    return done();
  }
}

QFuture<void> HomeScreen::_openRecentDocument(const RecentDocumentEntry& entry) {
  return _openDocumentFromPath(entry.path, entry.title, entry.type);
}

void HomeScreen::_createNewDocument() {
  tabService_->addTab(QStringLiteral("Untitled"), DocumentType::text, std::nullopt, QString(), true);
}

int HomeScreen::indexOfTab(const QString& tabId) const {
  const auto& tabs = tabService_->currentTabs();
  for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
    if (tabs[i]->id == tabId) return i;
  }
  return -1;
}

int HomeScreen::modifiedTabCount() const {
  const auto& tabs = tabService_->currentTabs();
  return static_cast<int>(std::count_if(tabs.begin(), tabs.end(), [](const TabModelPtr& t) { return t->isModified; }));
}

bool HomeScreen::anyHighlightServiceBusy() const {
  return options_.documents.isAnyHighlightServiceBusy && options_.documents.isAnyHighlightServiceBusy();
}

std::optional<TabDocumentHandle> HomeScreen::highlightServiceFor(const TabModel& tab) const {
  if (tab.type != DocumentType::pdf || !options_.documents.lookupHighlightService) return std::nullopt;
  return options_.documents.lookupHighlightService(tab.id);
}

QFuture<void> HomeScreen::_handleCloseTab(int index) {
  const auto& tabs = tabService_->currentTabs();
  // The strip may pass an index from before a change of the list.
  if (index < 0 || index >= static_cast<int>(tabs.size())) return done();
  const TabModelPtr tab = tabs[index];
  const std::optional<TabDocumentHandle> highlight = highlightServiceFor(*tab);
  auto busy = [highlight] { return highlight && highlight->isBusy && highlight->isBusy(); };
  if (busy()) return done();
  if (!tab->isModified) {
    tabService_->closeTab(index);
    return done();
  }
  const QString tabId = tab->id;
  const DocumentType type = tab->type;
  ++tabQuestionsOpen_;
  return continueOnUi(
             options_.questions->showUnsavedTabCloseDialog(this, tab->title), this,
             [this, tabId, type, highlight,
              busy](QFuture<UnsavedTabAction> answered) -> QFuture<void> {
               --tabQuestionsOpen_;
               if (answered.resultCount() == 0) {
                 answered.waitForFinished();  // rethrows the question's error
                 return done();
               }
               if (busy()) return done();
               const int current = indexOfTab(tabId);
               if (current < 0) return done();
               switch (answered.result()) {
                 case UnsavedTabAction::cancel:
                   return done();
                 case UnsavedTabAction::discard:
                   tabService_->closeTab(current);
                   return done();
                 case UnsavedTabAction::save:
                   break;
               }
               const auto& lookupText = options_.documents.lookupTextService;
               const std::optional<TabDocumentHandle> saver =
                   type == DocumentType::pdf ? highlight
                                             : (lookupText ? lookupText(tabId) : std::nullopt);
               if (!saver || !saver->save) return done();  // counts as not saved
               QFuture<bool> saving;
               try {
                 saving = saver->save();
               } catch (...) {
                 saving = failedBool(std::current_exception());
               }
               return continueOnUi(saving, this, [this, tabId, busy](QFuture<bool> finished) {
                 if (const std::optional<QString> error = failureOf(finished)) {
                   homeLog().warning("Could not save document before closing",
                                     error->toStdString());
                   showTransientMessage(
                       this, QStringLiteral("Could not save document. The tab remains open."));
                   return;
                 }
                 // A save whose service went away meanwhile counts as not saved.
                 if (finished.resultCount() == 0 || !finished.result()) return;
                 const int now = indexOfTab(tabId);
                 if (now >= 0 && !busy()) tabService_->closeTab(now);
               });
             })
      .unwrap();
}

void HomeScreen::onWindowClose() {
  if (anyHighlightServiceBusy() || isClosing_) return;
  // An unsaved-changes question that is open answers this request too.
  if (appQuestionOpen_ || tabQuestionsOpen_ > 0) return;
  closeOpenDialogs();
  if (modifiedTabCount() > 0) {
    _confirmCloseWithUnsavedChanges();
    return;
  }
  isClosing_ = true;
  _closeWindow();
}

void HomeScreen::_confirmCloseWithUnsavedChanges() {
  // One question at a time: a second close request while it is open asks nothing more.
  if (isClosing_ || appQuestionOpen_) return;
  appQuestionOpen_ = true;
  continueOnUi(options_.questions->showUnsavedAppCloseDialog(this, modifiedTabCount()), this,
               [this](QFuture<bool> answered) {
                 appQuestionOpen_ = false;
                 const bool close =
                     !failureOf(answered) && answered.resultCount() > 0 && answered.result();
                 if (!close || anyHighlightServiceBusy() || isClosing_) return;
                 isClosing_ = true;
                 _closeWindow();
               });
}

// A dialog open at a close request (the highlight colour palette, an open or save dialog) is
// closed first, as if cancelled: it would otherwise stand in the way of the question or
// outlive the window.
void HomeScreen::closeOpenDialogs() {
  std::vector<QPointer<QDialog>> open;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog->isModal()) {
      open.emplace_back(dialog);
    }
  }
  // Closing one may close another.
  for (const QPointer<QDialog>& dialog : open) {
    if (dialog && dialog->isVisible()) dialog->reject();
  }
}

void HomeScreen::_closeWindow() {
  engine::WindowManagerPlugin* windows = options_.windows;
  if (!windows) return;
  // Nothing is saved: the window closes as soon as interception is off.
  continueOnUi(windows->setPreventClose(false), this, [windows](QFuture<void> turnedOff) {
    if (const std::optional<QString> error = failureOf(turnedOff)) {
      homeLog().warning("Could not stop intercepting the window's close", error->toStdString());
      return;
    }
    if (!turnedOff.isCanceled()) windows->close();
  });
}

QFuture<void> HomeScreen::_confirmAppExitMobile() {
  if (anyHighlightServiceBusy()) return done();
  const int modified = modifiedTabCount();
  if (modified == 0) {
    if (options_.exitApplication) options_.exitApplication();
    return done();
  }
  if (appQuestionOpen_ || isClosing_) return done();
  appQuestionOpen_ = true;
  return continueOnUi(options_.questions->showUnsavedAppCloseDialog(this, modified), this,
                      [this](QFuture<bool> answered) {
                        appQuestionOpen_ = false;
                        const bool close =
                            !failureOf(answered) && answered.resultCount() > 0 && answered.result();
                        if (close && !anyHighlightServiceBusy() && options_.exitApplication) {
                          options_.exitApplication();
                        }
                      });
}

}  // namespace corvel
