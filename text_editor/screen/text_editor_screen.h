#pragma once
// The view of one text tab: its toolbar, the formatting bar, the search bar when open, and
// the document in the edit view or the read view. It owns the tab's document service, binds
// the keys, zooms, and keeps its view state in the tab's record.

#include <QFuture>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/progress/work_progress.h"
#include "core/tabs/tab_service.h"
#include "platform/rich_text/rich_text_clipboard.h"
#include "core/theme/app_theme.h"
#include "text_editor/screen/text_editor_shortcuts.h"
#include "text_editor/screen/text_search.h"
#include "text_editor/services/editor_clipboard_service.h"

namespace corvel {

class TextEditorService;
class TextEditorServiceRegistry;
class TextEditView;
class TextReadView;
class TextSearchBar;
class TextFormattingToolbar;

// The toolbar: mode, search, zoom, save and the overflow menu.
class TextEditorToolbar : public QWidget {
 public:
  struct Actions {
    std::function<void()> onToggleMode, onSave, onSaveAs, onExportPdf, onSearch, onZoomOut, onZoomIn;
  };
  TextEditorToolbar(Actions actions, const Theme& theme, QWidget* parent);

  void update(bool isReadMode, bool canZoomOut, bool canZoomIn);
  void setTheme(const Theme& theme);
  // The zoom buttons are shown from a width of 340.
  static bool showsZoomButtons(int width) { return width >= 340; }

  QToolButton* modeButton() const { return mode_; }
  QToolButton* searchButton() const { return search_; }
  QToolButton* zoomOutButton() const { return zoomOut_; }
  QToolButton* zoomInButton() const { return zoomIn_; }
  QToolButton* saveButton() const { return save_; }
  QToolButton* menuButton() const { return menu_; }
  // The overflow menu's items as they are now.
  QList<QAction*> menuActions() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Actions actions_;
  Theme theme_;
  bool isReadMode_ = false;
  QToolButton* mode_ = nullptr;
  QWidget* zoomDivider_ = nullptr;
  std::vector<QWidget*> dividers_;
  std::vector<std::pair<QToolButton*, int>> glyphs_;  // buttons with a fixed icon
  QToolButton* search_ = nullptr;
  QToolButton* zoomOut_ = nullptr;
  QToolButton* zoomIn_ = nullptr;
  QToolButton* save_ = nullptr;
  QToolButton* menu_ = nullptr;
  QAction* menuMode_ = nullptr;
  QAction* menuZoomIn_ = nullptr;
  QAction* menuZoomOut_ = nullptr;
};

class TextEditorScreen : public QWidget {
 public:
  TextEditorScreen(const QString& tabId, QWidget* parent = nullptr);
  ~TextEditorScreen() override;

  const QString& tabId() const { return tabId_; }
  TabModelPtr _tab() const;
  const std::shared_ptr<TextEditorService>& service() const { return _editorService; }

  // Actions.
  void _toggleMode();
  void _save(bool saveAs = false);
  void _exportPdf();
  // The clipboard's content, or the given one (a drop, the X11 selection).
  void _paste(std::optional<rich_text::ClipboardContent> given = std::nullopt);
  void _activateSearch();
  void _zoomIn();
  void _zoomOut();
  void _resetZoom();
  void _zoomByFactor(double factor);
  void _setFontSize(double size);
  void _editAction(const std::function<void()>& action);
  // Runs the action of a key combination; false when the table has none for it.
  bool runShortcut(QKeyCombination keys);

  // Search.
  void _recomputeSearchMatches(const QString& text, const QString& query, bool reveal = true);
  void _onContentChanged();
  void _flushSearch();
  void _onSearchQueryChanged(const QString& query);
  void _setShowSearch(bool show);
  void _nextMatch();
  void _previousMatch();
  void _scrollToActiveMatch();
  QString _matchLabel() const;
  bool searchPending() const { return _searchDebounce.isActive(); }

  double fontSize() const { return _fontSize; }
  bool showsSearch() const { return _showSearch; }
  const QString& searchQuery() const { return _searchQuery; }
  const std::vector<TextSearchResult>& searchMatches() const { return _searchMatches; }
  int activeMatchIndex() const { return _activeMatchIndex; }
  std::optional<quint64> revealKey() const { return _revealKey; }
  bool isControlPressed() const { return _isControlPressed; }

  TextEditorToolbar* toolbar() const { return toolbar_; }
  TextSearchBar* searchBar() const { return searchBar_; }
  TextEditView* editView() const { return editView_; }
  TextReadView* readView() const { return readView_; }
  TextFormattingToolbar* formattingBar() const { return formattingBar_; }
  const WorkProgress* pasteProgress() const { return pasteProgress_; }
  const WorkProgress* modeProgress() const { return modeProgress_; }

  // Sizes from which a mode switch holds the window long enough that the working sign is
  // shown before it: the editor laying the text out up to the reading place, and a document
  // whose read view is built anew or whose editor takes it up again.
  struct LongModeSwitch {
    qsizetype layoutCharacters = 1'000'000;
    qsizetype documentCharacters = 3'000'000;
  };
  void setLongModeSwitch(LongModeSwitch sizes) { longModeSwitch_ = sizes; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void updateContent();
  void updateSearchBar();
  void _syncModifierState(Qt::KeyboardModifiers modifiers);
  bool _onPointerSignal(QPointF scrollDelta);
  bool _onPointerPanZoomUpdate(QPointF panDelta, double scale);
  double _currentScrollOffset(bool readMode) const;
  // The first position of the top line in view, and bringing a position's line to the top.
  int _currentTextPosition(bool readMode) const;
  void _restoreTextPosition(bool readMode, int position);
  // The edit place waiting for the editor's scroll range (its layout is lazy) to reach it.
  QMetaObject::Connection pendingEditPlace_;
  void focusDocument();
  void ensureReadView();
  void applyTheme();
  void hidePopup();
  void showFailure(const QString& prefix, const QString& error);
  // Shows the prefix and the error when the work fails while the screen is shown.
  void reportFailure(QFuture<void> work, const QString& prefix);
  bool readMode() const;
  bool isLongModeSwitch(bool toRead, int place) const;

  QString tabId_;
  std::shared_ptr<TextEditorService> _editorService;
  std::shared_ptr<TabService> _tabService;
  std::shared_ptr<TextEditorServiceRegistry> registry_;
  EditorClipboardService _clipboardService;
  bool _showSearch = false;
  QString _searchQuery;
  QTimer _searchDebounce;
  std::vector<TextSearchResult> _searchMatches;
  int _activeMatchIndex = -1;
  std::optional<quint64> _revealKey;
  quint64 nextRevealKey_ = 1;
  double _fontSize = kDefaultTextFontSize;
  bool _isControlPressed = false;
  std::vector<std::uint64_t> serviceListeners_;
  std::shared_ptr<ThemeService> themeService_;
  std::uint64_t themeListener_ = 0;
  Theme theme_;

  TextEditorToolbar* toolbar_ = nullptr;
  TextFormattingToolbar* formattingBar_ = nullptr;
  TextSearchBar* searchBar_ = nullptr;
  QWidget* searchSlot_ = nullptr;
  QStackedWidget* content_ = nullptr;
  TextEditView* editView_ = nullptr;
  TextReadView* readView_ = nullptr;
  WorkProgress* pasteProgress_ = nullptr;
  WorkProgress* modeProgress_ = nullptr;
  LongModeSwitch longModeSwitch_;
};

}  // namespace corvel
