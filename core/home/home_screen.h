#pragma once
// The application's only top-level screen: the top bar with the tab strip and the document
// actions, and below it one page per open tab. It answers the window's close requests.

#include <QFuture>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/home/close_questions.h"
#include "core/progress/work_progress.h"
#include "core/tabs/tab_service.h"
#include "core/theme/app_theme.h"

namespace corvel::engine {
class WindowManagerPlugin;
}

namespace corvel {

class TabBar;

// What closing a tab needs of the tab's live document service.
struct TabDocumentHandle {
  std::function<bool()> isBusy;         // empty: never busy
  std::function<QFuture<bool>()> save;  // true when written, false when not (dialog cancelled)
};

// The pages and per-tab document services, which live in the libraries above this one.
struct HomeDocuments {
  std::function<QWidget*(const TabModelPtr& tab, QWidget* parent)> makePage;
  std::function<std::optional<TabDocumentHandle>(const QString& tabId)> lookupHighlightService;
  std::function<std::optional<TabDocumentHandle>(const QString& tabId)> lookupTextService;
  std::function<bool()> isAnyHighlightServiceBusy;
};

struct HomeScreenOptions {
  HomeDocuments documents;
  std::shared_ptr<CloseQuestions> questions;       // the dialogs when none
  engine::WindowManagerPlugin* windows = nullptr;  // close interception; none in some tests
  std::function<void()> exitApplication;           // after a confirmed system back request
  // Reads a text file for an open; FileService::readTextFile when empty.
  std::function<QFuture<FileContent<QString>>(const QString& path)> readTextFile;
  int openProgressDelayMs = kWorkProgressDelayMs;  // an open still running then shows its sign
};

class HomeScreen : public QWidget {
 public:
  explicit HomeScreen(HomeScreenOptions options, QWidget* parent = nullptr);
  ~HomeScreen() override;

  // The full action row needs 232 + 160 × min(tabs, 3) pixels; below that the "Menu" button.
  static int fullActionRowWidth(int tabCount);
  static bool showsFullActionRow(int barWidth, int tabCount);
  // Markdown by the name's extension (".md", ".markdown", any case).
  static bool _isMarkdown(const QString& pathOrName);
  static DocumentType _documentTypeForName(const QString& name);

  // The document actions.
  QFuture<void> _openFile();
  QFuture<void> _openRecentDocument(const RecentDocumentEntry& entry);
  void _createNewDocument();
  QFuture<void> _handleCloseTab(int index);
  // The window's close-request listener.
  void onWindowClose();
  // A system back request.
  QFuture<void> _confirmAppExitMobile();

  bool isClosing() const { return isClosing_; }
  // The page made for a tab, or null.
  QWidget* pageFor(const QString& tabId) const;
  QWidget* currentPage() const;
  TabBar* tabBar() const { return tabBar_; }
  QToolButton* menuButton() const { return menuButton_; }
  QToolButton* recentButton() const { return recentButton_; }
  QToolButton* themeButton() const { return themeButton_; }
  QWidget* actionRow() const { return actionRow_; }
  // The items of the "Menu" button's menu as they would be built now.
  void fillCompactMenu(class QMenu* menu);
  void fillRecentMenu(class QMenu* menu);
  const WorkProgress* openProgress() const { return openProgress_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFuture<void> _pickAndOpenFile();
  QFuture<void> _openDocumentFromPath(const QString& path, const QString& title, DocumentType type);
  void _confirmCloseWithUnsavedChanges();
  void _closeWindow();
  void closeOpenDialogs();
  bool anyHighlightServiceBusy() const;
  std::optional<TabDocumentHandle> highlightServiceFor(const TabModel& tab) const;
  int indexOfTab(const QString& tabId) const;
  int modifiedTabCount() const;

  void rebuild();
  void updateActionForm();
  void updateThemeButton();
  void updateRecentButton();
  const Theme& shownTheme() const;

  std::map<QString, QWidget*> _pageCache;
  std::shared_ptr<TabService> tabService_;
  std::shared_ptr<ThemeService> themeService_;
  std::shared_ptr<DocumentHistoryService> history_;
  std::shared_ptr<FileService> fileService_;
  bool isClosing_ = false;
  bool appQuestionOpen_ = false;
  int tabQuestionsOpen_ = 0;

  HomeScreenOptions options_;
  std::vector<ChangeNotifier::ListenerId> tabListeners_;
  ChangeNotifier::ListenerId themeListener_ = 0;
  ChangeNotifier::ListenerId historyListener_ = 0;

  QWidget* topBar_ = nullptr;
  TabBar* tabBar_ = nullptr;
  QWidget* actionRow_ = nullptr;
  QToolButton* themeButton_ = nullptr;
  QToolButton* recentButton_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QWidget* blankPage_ = nullptr;
  WorkProgress* openProgress_ = nullptr;
};

}  // namespace corvel
