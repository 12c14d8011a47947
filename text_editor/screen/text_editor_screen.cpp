/*
 * Hosts one tab's text document: a toolbar, a formatting bar, a search bar shown on demand, and a
 * stack that shows either the editor or a read view built on first need. The screen takes its
 * services from the service locator, registers its editor service under the tab id, and redraws
 * through updateContent whenever the service's text or revision changes. Scroll places, font size,
 * search state and mode are written back to the tab model; the destructor removes the
 * registrations and deletes the views before disposing the service. Keys, wheels and pinches reach
 * it through an application-wide event filter that drives shortcuts and Ctrl-zoom.
 */
#include "text_editor/screen/text_editor_screen.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

#include "core/app/service_locator.h"
#include "core/home/home_icons.h"
#include "core/home/transient_message.h"
#include "platform/async/continue_on_ui.h"
#include "platform/logging/logging.h"
#include "platform/rich_text/insert_rules.h"
#include "platform/rich_text/rich_text_editor.h"
#include "text_editor/screen/text_search_bar.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_pdf_export_service.h"
#include "text_editor/services/text_editor_service_registry.h"
#include "text_editor/services/text_save_flow.h"
#include "text_editor/views/text_edit_view.h"
#include "text_editor/views/read_text_area.h"
#include "text_editor/views/text_formatting_toolbar.h"
#include "text_editor/views/text_read_view.h"

namespace corvel {
namespace {

// A paste that holds the window for a noticeable while as it goes into the document and is
// laid out: a quarter of a second from about 20,000 lines or 2 million characters.
bool isLongPaste(const PasteContent& content) {
  qsizetype lines = 0;
  qsizetype length = 0;
  for (const rich_text::Operation& op : content.operations.operations()) {
    lines += op.text.count(u'\n');
    length += op.length();
  }
  // Either limit alone is enough; e.g. 25,000 lines of 10 characters qualify on lines although
  // they hold only about 275,000 characters.
  return lines >= 20'000 || length >= 2'000'000;
}

const logging::Logger& screenLog() {
  static const logging::Logger logger("TextEditorScreen");
  return logger;
}

// Delay after the last edit before matches are recomputed.
constexpr int kSearchDebounceMs = 150;
// Duration of the animated scroll to a match in the editor.
constexpr int kEditRevealMs = 220;
// A wheel notch (120 eighths of a degree) counts as 50 pixels of scrolling.
constexpr double kPixelsPerNotch = 50.0;

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedSize(1, 20);
  line->setAttribute(Qt::WA_StyledBackground);
  return line;
}

QPointF wheelDelta(const QWheelEvent* e) {
  // Positive y scrolls down, as a drag of the content upwards would.
  if (!e->pixelDelta().isNull()) return QPointF(-e->pixelDelta().x(), -e->pixelDelta().y());
  // Without pixel data the angle is scaled: a notch of +120 becomes -120 × 50/120 = -50, i.e. 50
  // pixels upwards.
  return QPointF(-e->angleDelta().x(), -e->angleDelta().y()) * (kPixelsPerNotch / 120.0);
}

}  // namespace

// --- Toolbar ---------------------------------------------------------------------------

TextEditorToolbar::TextEditorToolbar(Actions actions, const Theme& theme, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), theme_(theme) {
  setObjectName(QStringLiteral("TextEditorToolbar"));
  setFixedHeight(40);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 8, 1);
  row->setSpacing(2);
  // Each button records its glyph in glyphs_ so setTheme can recolour every icon later; none takes
  // focus, so a click leaves the keys with the document.
  auto make = [this](icons::Glyph glyph, const QString& tip, const std::function<void()>& action) {
    auto* b = new QToolButton(this);
    b->setAutoRaise(true);
    b->setToolTip(tip);
    glyphs_.push_back({b, static_cast<int>(glyph)});
    b->setIconSize(QSize(20, 20));
    b->setFixedSize(34, 34);
    b->setFocusPolicy(Qt::NoFocus);
    // An empty action is tolerated: the menu button is built with nullptr and only opens its menu.
    connect(b, &QToolButton::clicked, this, [action] {
      if (action) action();
    });
    return b;
  };
  mode_ = make(icons::Glyph::edit, QString(), actions_.onToggleMode);
  mode_->setObjectName(QStringLiteral("ModeButton"));
  mode_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  mode_->setMinimumWidth(76);
  mode_->setFixedWidth(QWIDGETSIZE_MAX);
  mode_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  search_ = make(icons::Glyph::search, QStringLiteral("Search (Ctrl+F)"), actions_.onSearch);
  zoomOut_ = make(icons::Glyph::zoomOut, QStringLiteral("Zoom out (Ctrl + Minus)"), actions_.onZoomOut);
  zoomIn_ = make(icons::Glyph::zoomIn, QStringLiteral("Zoom in (Ctrl + Plus)"), actions_.onZoomIn);
  save_ = make(icons::Glyph::save, QStringLiteral("Save (Ctrl/Cmd+S)"), actions_.onSave);
  menu_ = make(icons::Glyph::verticalDots, QStringLiteral("Editor actions"), nullptr);
  menu_->setPopupMode(QToolButton::InstantPopup);
  // Hides the drop-down arrow so the dots icon alone marks the menu.
  menu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  auto* menu = new QMenu(menu_);
  auto item = [this, menu](const QString& text, const std::function<void()>& action) {
    QAction* a = menu->addAction(text);
    connect(a, &QAction::triggered, this, [action] {
      if (action) action();
    });
    return a;
  };
  item(QStringLiteral("Save"), actions_.onSave);
  item(QStringLiteral("Save As\u2026"), actions_.onSaveAs);
  item(QStringLiteral("Export as PDF\u2026"), actions_.onExportPdf);
  item(QStringLiteral("Search"), actions_.onSearch);
  // Kept so update() can rename this entry and enable or disable the zoom entries along with the
  // buttons.
  menuMode_ = item(QStringLiteral("Read"), actions_.onToggleMode);
  menuZoomIn_ = item(QStringLiteral("Zoom in"), actions_.onZoomIn);
  menuZoomOut_ = item(QStringLiteral("Zoom out"), actions_.onZoomOut);
  menu_->setMenu(menu);

  row->addWidget(mode_);
  dividers_.push_back(divider(this));
  row->addWidget(dividers_.back());
  row->addWidget(search_);
  // The zoom divider is kept on its own so resizeEvent can hide it together with the zoom buttons.
  zoomDivider_ = divider(this);
  dividers_.push_back(zoomDivider_);
  row->addWidget(zoomDivider_);
  row->addWidget(zoomOut_);
  row->addWidget(zoomIn_);
  // The stretch pushes save and the menu to the right edge.
  row->addStretch(1);
  row->addWidget(save_);
  row->addWidget(menu_);
  setTheme(theme);
}

void TextEditorToolbar::setTheme(const Theme& theme) {
  theme_ = theme;
  const QColor iconColor = theme.scheme.color("onSurfaceVariant");
  for (const auto& [button, glyph] : glyphs_) {
    // The mode button's icon follows the mode.
    if (button == mode_) continue;
    button->setIcon(icons::icon(static_cast<icons::Glyph>(glyph), iconColor, 20));
  }
  // Read mode shows the edit glyph and edit mode the book glyph: the icon names the mode the
  // button switches to.
  mode_->setIcon(icons::icon(isReadMode_ ? icons::Glyph::edit : icons::Glyph::book, iconColor, 20));
  for (QWidget* line : dividers_)
    line->setStyleSheet(QStringLiteral("background: %1;").arg(theme.scheme.color("outlineVariant").name()));
  QWidget::update();
}

QList<QAction*> TextEditorToolbar::menuActions() const { return menu_->menu()->actions(); }

void TextEditorToolbar::update(bool isReadMode, bool canZoomOut, bool canZoomIn) {
  isReadMode_ = isReadMode;
  const QColor iconColor = theme_.scheme.color("onSurfaceVariant");
  mode_->setText(isReadMode ? QStringLiteral("Edit") : QStringLiteral("Read"));
  mode_->setIcon(icons::icon(isReadMode ? icons::Glyph::edit : icons::Glyph::book, iconColor, 20));
  // The menu entry copies the button's text, so both name the same target mode.
  menuMode_->setText(mode_->text());
  zoomOut_->setEnabled(canZoomOut);
  zoomIn_->setEnabled(canZoomIn);
  menuZoomOut_->setEnabled(canZoomOut);
  menuZoomIn_->setEnabled(canZoomIn);
}

void TextEditorToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // When the buttons hide, the zoom entries in the menu remain.
  const bool zoom = showsZoomButtons(width());
  zoomDivider_->setVisible(zoom);
  zoomOut_->setVisible(zoom);
  zoomIn_->setVisible(zoom);
}

void TextEditorToolbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A one-pixel line along the bottom edge, in the outline colour.
  p.fillRect(QRect(0, height() - 1, width(), 1), theme_.scheme.color("outlineVariant"));
}

// --- Screen ----------------------------------------------------------------------------

TextEditorScreen::TextEditorScreen(const QString& tabId, QWidget* parent) : QWidget(parent), tabId_(tabId) {
  setObjectName(QStringLiteral("TextEditorScreen"));
  auto& locator = serviceLocator();
  _editorService = locator.get<TextEditorService>();
  _tabService = locator.get<TabService>();
  registry_ = locator.get<TextEditorServiceRegistry>();
  themeService_ = locator.get<ThemeService>();
  theme_ = themeService_->shownTheme();
  const TabModelPtr tab = _tab();

  // Set before initialize, so the rules are in place when the service takes the tab's text.
  rich_text::RichTextController::setCustomInsertRules(rich_text::documentInsertRules());
  _editorService->initialize(tab->textContent.value_or(QString()), tab->filePath, tab->textIsMarkdown,
                             tab->textReadMode, tabId_);
  // Listener handles are kept in order, index 0 for plainText and 1 for revision, as the
  // destructor expects.
  serviceListeners_.push_back(_editorService->plainText.addListener([this] {
    // The search debounce restarts before the redraw, so matches catch up once typing pauses.
    _onContentChanged();
    updateContent();
  }));
  serviceListeners_.push_back(_editorService->revision.addListener([this] { updateContent(); }));
  // A theme change reaches the open tab at once.
  themeListener_ = themeService_->addListener([this] { applyTheme(); });
  registry_->registerService(tabId_, _editorService);

  _searchDebounce.setSingleShot(true);
  _searchDebounce.setInterval(kSearchDebounceMs);
  connect(&_searchDebounce, &QTimer::timeout, this,
          [this] { _recomputeSearchMatches(_editorService->plainText.value(), _searchQuery, false); });

  _showSearch = tab->textShowSearch;
  _searchQuery = tab->textSearchQuery;
  // The stored size may lie outside the allowed range; it is clamped before any view uses it.
  _fontSize = clampTextFontSize(tab->textFontSize);
  build();
  // Application-wide, so key events anywhere reach eventFilter; the filter acts only on this
  // screen's own widgets.
  qApp->installEventFilter(this);
  // A query kept in the tab opens with its matches and the first one revealed.
  if (!_searchQuery.isEmpty()) _recomputeSearchMatches(_editorService->plainText.value(), _searchQuery, true);

  // The views take their places once laid out.
  const double readOffset = tab->textReadScrollOffset, editOffset = tab->textEditScrollOffset;
  // A zero timer runs after layout; the read view exists here only when the tab opened in read
  // mode.
  QTimer::singleShot(0, this, [this, readOffset, editOffset] {
    if (readView_) readView_->setScrollOffset(readOffset);
    editView_->editor()->verticalScrollBar()->setValue(static_cast<int>(std::lround(editOffset)));
  });
}

TextEditorScreen::~TextEditorScreen() {
  // Listeners and the filter go first, so no callback reaches a screen that is being torn down.
  themeService_->removeListener(themeListener_);
  qApp->removeEventFilter(this);
  _searchDebounce.stop();
  registry_->unregister(tabId_);
  // Relies on the order of serviceListeners_ set in the constructor.
  _editorService->plainText.removeListener(serviceListeners_[0]);
  _editorService->revision.removeListener(serviceListeners_[1]);
  // The views go before the service they show.
  delete formattingBar_;
  formattingBar_ = nullptr;
  delete content_;
  content_ = nullptr;
  editView_ = nullptr;
  readView_ = nullptr;
  // Disposed last, after every view that used it is deleted.
  _editorService->dispose();
}

TabModelPtr TextEditorScreen::_tab() const { return _tabService->findTab(tabId_); }

bool TextEditorScreen::readMode() const { return _editorService->readMode.value(); }

void TextEditorScreen::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  TextEditorToolbar::Actions actions;
  actions.onToggleMode = [this] { _toggleMode(); };
  actions.onSave = [this] { _save(false); };
  actions.onSaveAs = [this] { _save(true); };
  actions.onExportPdf = [this] { _exportPdf(); };
  actions.onSearch = [this] { _activateSearch(); };
  actions.onZoomOut = [this] { _zoomOut(); };
  actions.onZoomIn = [this] { _zoomIn(); };
  toolbar_ = new TextEditorToolbar(actions, theme_, this);
  column->addWidget(toolbar_);
  formattingBar_ = new TextFormattingToolbar(_editorService, readMode(), theme_, this);
  column->addWidget(formattingBar_);
  pasteProgress_ = new WorkProgress(this);
  modeProgress_ = new WorkProgress(this);
  searchSlot_ = new QWidget(this);
  auto* slot = new QVBoxLayout(searchSlot_);
  slot->setContentsMargins(0, 0, 0, 0);
  column->addWidget(searchSlot_);

  content_ = new QStackedWidget(this);
  TextEditViewOptions options;
  options.controller = &_editorService->controller();
  options.fontSize = _fontSize;
  // Paste requests from the editor go through the screen so that progress and failures are shown
  // here.
  options.onPaste = [this](std::optional<rich_text::ClipboardContent> given) { _paste(std::move(given)); };
  options.theme = &theme_;
  // Building the editor over a long text costs more than the read view; Read does without it.
  options.layoutSuspended = readMode();
  // The same keys mean the same in the editor; its own bindings for them never act.
  for (const TextShortcut& s : textScreenShortcuts()) {
    // closeSearch stays out of the editor's bindings; the screen handles it in runShortcut, which
    // returns false when no search is open.
    if (s.action == TextShortcutAction::closeSearch) continue;
    // Each binding captures its own keys and runs them through runShortcut, the same path as keys
    // pressed on the screen.
    options.shortcuts.push_back({s.keys, [this, keys = s.keys] { runShortcut(keys); }});
  }
  editView_ = new TextEditView(options, content_);
  // The viewport receives the wheel events, so the filter is installed there for Ctrl-zoom.
  editView_->editor()->viewport()->installEventFilter(this);
  connect(editView_->editor()->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    // A suspended editor shows an empty stand-in document; the tab keeps the real place.
    if (!editView_ || editView_->editor()->layoutSuspended()) return;
    if (auto tab = _tabService->tryFindTab(tabId_)) tab->textEditScrollOffset = v;  // not published
  });
  content_->addWidget(editView_);
  column->addWidget(content_, 1);
  setFocusProxy(nullptr);
  // A holder of the focus, never taken by a click: a click on a control that takes no focus
  // (the bars' buttons, the style box) gives it to the nearest ancestor that does, and the
  // keys would then go here instead of to the document.
  setFocusPolicy(Qt::TabFocus);
  // Search bar, content and focus are set once all widgets exist, in that order.
  updateSearchBar();
  updateContent();
  focusDocument();
}

void TextEditorScreen::ensureReadView() {
  // Built on first need only; later calls return here.
  if (readView_) return;
  readView_ = new TextReadView(theme_, content_);
  readView_->textArea()->viewport()->installEventFilter(this);
  // The text area gets the filter for its keys, the viewport for its wheel events.
  readView_->textArea()->installEventFilter(this);
  readView_->onScrolled = [this](double v) {
    if (auto tab = _tabService->tryFindTab(tabId_)) tab->textReadScrollOffset = v;  // not published
  };
  content_->addWidget(readView_);
}

void TextEditorScreen::applyTheme() {
  const Theme& shown = themeService_->shownTheme();
  // Only a switch between dark and light replaces the theme; other changes of the shown theme
  // leave the screen as it is.
  if (shown.scheme.dark == theme_.scheme.dark) return;
  theme_ = shown;
  toolbar_->setTheme(theme_);
  formattingBar_->setTheme(theme_);
  if (searchBar_) searchBar_->setTheme(theme_);
  editView_->setTheme(theme_);
  if (readView_) readView_->setTheme(theme_);
}

void TextEditorScreen::hidePopup() {
  if (readView_) readView_->hidePopup();
}

void TextEditorScreen::updateContent() {
  // The service listeners are added before build, so this returns until content_ exists.
  if (!content_) return;
  const bool read = readMode();
  // A zoom button is enabled only while the size has room on its side; e.g. at kMaxTextFontSize
  // zoom in is disabled.
  toolbar_->update(read, _fontSize > kMinTextFontSize, _fontSize < kMaxTextFontSize);
  formattingBar_->setReadMode(read);
  editView_->setFontSize(_fontSize);
  editView_->setScrollingBlocked(_isControlPressed);
  // The hidden editor would go on laying the whole text out behind the read view.
  editView_->editor()->setLayoutSuspended(read);
  if (read) {
    ensureReadView();
    // The read view receives the whole state each time: text, delta, revision, matches, active
    // match, reveal key and size.
    TextReadViewContent c;
    c.text = _editorService->plainText.value();
    c.document = _editorService->controller().delta();
    c.revision = _editorService->revision.value();
    c.matches = _searchMatches;
    c.activeMatchIndex = _activeMatchIndex;
    c.revealKey = _revealKey;
    c.fontSize = _fontSize;
    readView_->setScrollingBlocked(_isControlPressed);
    readView_->setContent(c);
    content_->setCurrentWidget(readView_);
  } else {
    content_->setCurrentWidget(editView_);
  }
}

void TextEditorScreen::updateSearchBar() {
  // The bar is created on show and deleted on hide, so its field starts from _searchQuery each
  // time it opens.
  if (_showSearch && !searchBar_) {
    TextSearchBarOptions o;
    o.query = _searchQuery;
    o.onChanged = [this](const QString& q) { _onSearchQueryChanged(q); };
    o.onPrevious = [this] { _previousMatch(); };
    o.onNext = [this] { _nextMatch(); };
    o.onClose = [this] { _setShowSearch(false); };
    searchBar_ = new TextSearchBar(o, theme_, searchSlot_);
    searchSlot_->layout()->addWidget(searchBar_);
  } else if (!_showSearch && searchBar_) {
    searchBar_->hide();
    // deleteLater, since this may run from inside the bar's own close callback.
    searchBar_->deleteLater();
    searchBar_ = nullptr;
  }
  if (searchBar_) searchBar_->update(_matchLabel(), !_searchMatches.empty());
}

// --- Modes, save, export, paste ---------------------------------------------------------

double TextEditorScreen::_currentScrollOffset(bool read) const {
  if (read) return readView_ ? readView_->scrollOffset() : 0.0;
  // While the editor's layout is suspended its scroll bar does not reflect the document, so the
  // offset last kept in the tab is used.
  if (editView_->editor()->layoutSuspended()) {
    const TabModelPtr tab = _tabService->tryFindTab(tabId_);
    return tab ? tab->textEditScrollOffset : 0.0;
  }
  return editView_->editor()->verticalScrollBar()->value();
}

int TextEditorScreen::_currentTextPosition(bool read) const {
  if (read) return readView_ ? readView_->topTextPosition() : 0;
  const rich_text::RichTextEditor* editor = editView_->editor();
  // At the very top the start of the text is the place, so the top margin is kept.
  if (editor->verticalScrollBar()->value() == 0) return 0;
  return editor->cursorForPosition(QPoint(0, 1)).position();  // inside the top line
}

void TextEditorScreen::_restoreTextPosition(bool read, int position) {
  if (read) {
    if (!readView_) return;
    readView_->scrollToTextPosition(position);
  } else {
    rich_text::RichTextEditor* editor = editView_->editor();
    QScrollBar* bar = editor->verticalScrollBar();
    QTextCursor c(editor->document());
    // Clamped to characterCount - 1, the last valid cursor position.
    c.setPosition(std::clamp(position, 0, editor->document()->characterCount() - 1));
    // The line of the position at the top; the first line keeps the margin above it.
    const int top = bar->value() + editor->cursorRect(c).top();
    const QTextLine line = c.block().layout()->lineForTextPosition(c.positionInBlock());
    const bool firstLine = c.block() == editor->document()->firstBlock() && line.isValid() && line.lineNumber() == 0;
    const int target = firstLine ? 0 : top;
    bar->setValue(target);
    if (bar->value() != target) {
      // The text is laid out up to the place, but the scroll range follows a moment later.
      disconnect(pendingEditPlace_);
      // The connection is kept in pendingEditPlace_ so a later move or mode switch can cancel it;
      // once the range reaches the target it sets the value once and disconnects.
      pendingEditPlace_ = connect(bar, &QScrollBar::rangeChanged, this, [this, bar, target](int, int maximum) {
        // Smaller ranges, seen while the layout is still growing, are ignored.
        if (maximum < target) return;
        disconnect(pendingEditPlace_);
        bar->setValue(target);
      });
    }
  }
  // Both offsets are written back after the move, so the tab matches what is on screen.
  if (auto tab = _tabService->tryFindTab(tabId_)) {
    tab->textReadScrollOffset = _currentScrollOffset(true);
    tab->textEditScrollOffset = _currentScrollOffset(false);
  }
}

bool TextEditorScreen::isLongModeSwitch(bool toRead, int place) const {
  const QString& text = _editorService->plainText.value();
  // A long document is measured in characters of plain text, against longModeSwitch_.
  const bool longDocument = text.size() >= longModeSwitch_.documentCharacters;
  if (toRead) {
    // A read view already built for this text is only shown again.
    return longDocument && (!readView_ || !readView_->isBuiltFor(text, _editorService->revision.value(), _fontSize));
  }
  // Switching to Edit is also long when the place lies far into the text, since the editor lays
  // the text out up to it; e.g. a short document with place past layoutCharacters still counts.
  return longDocument || place >= longModeSwitch_.layoutCharacters;
}

void TextEditorScreen::_toggleMode() {
  // A place still waiting from an earlier switch would otherwise move the new view.
  disconnect(pendingEditPlace_);
  // Pending matches are settled first so the view shown for the new mode gets them.
  _flushSearch();
  hidePopup();
  // The reading place goes across by text position: the two views lay the text out
  // differently, so the same pixel offset would show another part of it.
  const int place = _currentTextPosition(readMode());
  const bool toRead = !readMode();
  const bool held = isLongModeSwitch(toRead, place);
  if (held) {
    // The button and the sign show the new mode before the switch holds the window.
    toolbar_->update(toRead, _fontSize > kMinTextFontSize, _fontSize < kMaxTextFontSize);
    modeProgress_->start(toRead ? QStringLiteral("Switching to Read\u2026") : QStringLiteral("Switching to Edit\u2026"));
    modeProgress_->showNow();
  }
  // The reveal key is cleared so the new view does not scroll to the active match instead of the
  // kept place.
  _revealKey.reset();
  _editorService->toggleReadMode();
  const bool read = readMode();
  // The mode is saved in the tab and published, unlike the scroll offsets.
  if (auto tab = _tabService->tryFindTab(tabId_)) {
    tab->textReadMode = read;
    _tabService->notifyTabStateChanged();
  }
  updateContent();
  // The editor lays the text out up to the place only here: the sign stays until then.
  QTimer::singleShot(0, this, [this, read, place, held] {
    _restoreTextPosition(read, place);
    if (held) modeProgress_->finish();
  });
  // Focus goes to the new view so its keys work without a click.
  focusDocument();
}

void TextEditorScreen::focusDocument() {
  if (readMode()) {
    if (readView_) readView_->textArea()->setFocus(Qt::OtherFocusReason);
  } else {
    editView_->setFocus(Qt::OtherFocusReason);
  }
}

void TextEditorScreen::showFailure(const QString& prefix, const QString& error) {
  // The record's own message is the prefix without its separator; the error follows it.
  QString message = prefix;
  // E.g. "Could not paste: " logs "Could not paste" with the error beside it, while the message
  // shows "Could not paste: " followed by the error.
  if (message.endsWith(QStringLiteral(": "))) message.chop(2);
  screenLog().warning(message.toStdString(), error.toStdString());
  if (isVisible() || window()) showTransientMessage(this, prefix + error);
}

void TextEditorScreen::_save(bool saveAs) {
  // The log keeps the whole error; the message names the file once.
  const auto failed = [this](const std::exception& e) {
    screenLog().warning("Could not save", e.what());
    const TabModelPtr tab = _tabService->tryFindTab(tabId_);
    if (isVisible() || window())
      showTransientMessage(this, saveFailureMessage(e, tab ? tab->title : QString()));
  };
  QFuture<bool> saving;
  try {
    // saveAskingFirst may throw before any future exists; that path reports at once.
    saving = saveAskingFirst(_editorService, saveAs);
  } catch (const std::exception& e) {
    failed(e);
    return;
  }
  // waitForFinished rethrows the work's exception here, so the failure is reported on the UI side.
  continueOnUi(saving, this, [failed](QFuture<bool> done) {
    try {
      done.waitForFinished();
    } catch (const std::exception& e) {
      failed(e);
    }
  });
}

void TextEditorScreen::_exportPdf() {
  const TabModelPtr tab = _tab();
  // The file path, when the tab has one, else its title, is handed over as the name source for the
  // PDF.
  const QString nameSource = tab->filePath.value_or(tab->title);
  QFuture<void> exporting;
  try {
    exporting = serviceLocator().get<TextPdfExportService>()->exportPdf(_editorService->controller().delta(), nameSource);
  } catch (const std::exception& e) {
    showFailure(QStringLiteral("Could not export PDF: "), QString::fromUtf8(e.what()));
    return;
  }
  reportFailure(exporting, QStringLiteral("Could not export PDF: "));
}

void TextEditorScreen::_paste(std::optional<rich_text::ClipboardContent> given) {
  QFuture<void> pasting;
  // Putting a long paste into the document holds the window: the sign is painted first. The
  // scroll bar is shown from the start: appearing only once the text is in, it would narrow
  // the text and have all of it laid out a second time.
  auto beforeApply = [screen = QPointer<TextEditorScreen>(this)](const PasteContent& content) {
    if (!screen || !isLongPaste(content)) return;
    screen->pasteProgress_->showNow();
    screen->editView_->editor()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  };
  try {
    pasting = _clipboardService.paste(_editorService->controller(), std::move(given), beforeApply);
  } catch (const std::exception& e) {
    showFailure(QStringLiteral("Could not paste: "), QString::fromUtf8(e.what()));
    return;
  }
  // A paste already finished during the call shows no sign.
  if (!pasting.isFinished()) {
    // Reading much markup takes a while: after the delay the sign shows that the paste works.
    pasteProgress_->start(QStringLiteral("Pasting\u2026"));
    continueOnUi(pasting, pasteProgress_, [this](QFuture<void>) {
      pasteProgress_->finish();
      rich_text::RichTextEditor* editor = editView_->editor();
      // The scroll bar policy forced by beforeApply goes back to as-needed here.
      editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      // The caret stands after the pasted text, which may reach far below the view.
      editor->ensureCursorVisible();
    });
  }
  // Failures are reported on their own path, whether or not the paste had already finished.
  reportFailure(pasting, QStringLiteral("Could not paste: "));
}

void TextEditorScreen::reportFailure(QFuture<void> work, const QString& prefix) {
  // The work's exception is rethrown by waitForFinished and shown with the given prefix.
  continueOnUi(work, this, [this, prefix](QFuture<void> done) {
    try {
      done.waitForFinished();
    } catch (const std::exception& e) {
      showFailure(prefix, QString::fromUtf8(e.what()));
    }
  });
}

// --- Zoom ------------------------------------------------------------------------------

void TextEditorScreen::_zoomIn() { _zoomByFactor(kZoomStep); }
// One step out divides by kZoomStep, so a step in and a step out return to about the same size.
void TextEditorScreen::_zoomOut() { _zoomByFactor(1.0 / kZoomStep); }
void TextEditorScreen::_resetZoom() { _setFontSize(kDefaultTextFontSize); }
void TextEditorScreen::_zoomByFactor(double factor) { _setFontSize(_fontSize * factor); }

void TextEditorScreen::_setFontSize(double size) {
  const double next = clampTextFontSize(size);
  // A clamped size that isFontSizeChange does not count as a change does nothing, so a zoom at a
  // limit neither saves nor redraws.
  if (!isFontSizeChange(_fontSize, next)) return;
  _fontSize = next;
  hidePopup();
  if (auto tab = _tabService->tryFindTab(tabId_)) {
    tab->textFontSize = next;
    _tabService->notifyTabStateChanged();
  }
  updateContent();
}

bool TextEditorScreen::_onPointerSignal(QPointF scrollDelta) {
  if (!_isControlPressed) return false;
  // Only with Ctrl held; otherwise the wheel goes on to scroll.
  _zoomByFactor(scrollZoomFactor(scrollDelta));
  return true;
}

bool TextEditorScreen::_onPointerPanZoomUpdate(QPointF panDelta, double scale) {
  const auto factor = panZoomFactor(_isControlPressed, panDelta, scale);
  // panZoomFactor decides whether the gesture zooms; no factor leaves the event to the view.
  if (!factor) return false;
  _zoomByFactor(*factor);
  return true;
}

void TextEditorScreen::_syncModifierState(Qt::KeyboardModifiers modifiers) {
  const bool pressed = modifiers.testFlag(Qt::ControlModifier);
  // Runs for every key and wheel event; the views are touched only when the Ctrl state changes.
  if (pressed == _isControlPressed) return;
  _isControlPressed = pressed;
  // Blocking scrolling while Ctrl is held keeps a Ctrl-wheel from both zooming and scrolling.
  editView_->setScrollingBlocked(pressed);
  if (readView_) readView_->setScrollingBlocked(pressed);
}

// --- Keys ------------------------------------------------------------------------------

void TextEditorScreen::_editAction(const std::function<void()>& action) {
  // Edits are ignored in read mode; the other shortcuts still work there.
  if (!readMode()) action();
}

bool TextEditorScreen::runShortcut(QKeyCombination keys) {
  const auto action = textShortcutFor(keys);
  // Unknown keys return false, so default handling goes on.
  if (!action) return false;
  using A = TextShortcutAction;
  TextEditorService& s = *_editorService;
  switch (*action) {
    case A::toggleBold: _editAction([&s] { s.toggleBold(); }); break;
    case A::toggleItalic: _editAction([&s] { s.toggleItalic(); }); break;
    case A::undo: _editAction([&s] { s.undo(); }); break;
    case A::redo: _editAction([&s] { s.redo(); }); break;
    case A::save: _save(false); break;
    case A::saveAs: _save(true); break;
    case A::search: _activateSearch(); break;
    case A::paste: _paste(); break;
    case A::resetZoom: _resetZoom(); break;
    // Claimed with no action, so the key goes no further.
    case A::consume: break;
    case A::zoomIn: _zoomIn(); break;
    case A::zoomOut: _zoomOut(); break;
    case A::closeSearch:
      // Without an open search the key is not claimed and passes on.
      if (!_showSearch) return false;
      _setShowSearch(false);
      break;
  }
  return true;
}

void TextEditorScreen::keyPressEvent(QKeyEvent* event) {
  if (runShortcut(event->keyCombination())) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TextEditorScreen::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* w = qobject_cast<QWidget*>(watched);
      // Only keys aimed at this screen or its descendants count, since the filter sees the whole
      // application.
      if (w && (w == this || isAncestorOf(w))) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Modifiers are read from every key press and release, so the Ctrl state follows even keys
        // the document takes.
        _syncModifierState(key->modifiers());
        // The read view's text would take the zoom and search keys for itself.
        if (event->type() == QEvent::KeyPress && readView_ && watched == readView_->textArea() &&
            runShortcut(key->keyCombination())) {
          return true;
        }
      }
      break;
    }
    case QEvent::Wheel: {
      // Only the two viewports are watched; a handled Ctrl-wheel is consumed.
      if (watched == editView_->editor()->viewport() ||
          (readView_ && watched == readView_->textArea()->viewport())) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        _syncModifierState(wheel->modifiers());
        if (_onPointerSignal(wheelDelta(wheel))) return true;
      }
      break;
    }
    case QEvent::NativeGesture: {
      auto* g = static_cast<QNativeGestureEvent*>(event);
      auto* w = qobject_cast<QWidget*>(watched);
      if (g->gestureType() == Qt::ZoomNativeGesture && w && isAncestorOf(w)) {
        // The gesture's value is a change of scale, so 1 + value is the factor; e.g. 0.1 gives
        // 1.1.
        if (_onPointerPanZoomUpdate(g->delta(), 1.0 + g->value())) return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// --- Search ----------------------------------------------------------------------------

void TextEditorScreen::_recomputeSearchMatches(const QString& text, const QString& query, bool reveal) {
  // An empty query clears the matches and redraws, revealing nothing.
  if (query.isEmpty()) {
    _searchMatches.clear();
    _activeMatchIndex = -1;
    _revealKey.reset();
    updateSearchBar();
    updateContent();
    return;
  }
  _searchMatches = findTextMatches(text, query);
  const int count = static_cast<int>(_searchMatches.size());
  if (count == 0) {
    _activeMatchIndex = -1;
  } else if (reveal) {
    _activeMatchIndex = 0;
  } else {
    _activeMatchIndex = std::clamp(_activeMatchIndex, 0, count - 1);
  }
  updateSearchBar();
  if (reveal) {
    // Revealing redraws through _scrollToActiveMatch, so updateContent runs once either way.
    _scrollToActiveMatch();
  } else {
    updateContent();
  }
}

void TextEditorScreen::_onContentChanged() {
  // Each change restarts the timer, so matches are recomputed only once typing pauses for
  // kSearchDebounceMs.
  _searchDebounce.stop();
  if (!_searchQuery.isEmpty()) _searchDebounce.start();
}

void TextEditorScreen::_flushSearch() {
  // Runs a pending recompute now, so actions never use matches older than the text.
  if (!_searchDebounce.isActive()) return;
  _searchDebounce.stop();
  _recomputeSearchMatches(_editorService->plainText.value(), _searchQuery, false);
}

void TextEditorScreen::_onSearchQueryChanged(const QString& query) {
  if (query == _searchQuery) {
    // The same query again only settles pending work, keeping the active match.
    _flushSearch();
    return;
  }
  _searchDebounce.stop();
  _searchQuery = query;
  if (auto tab = _tabService->tryFindTab(tabId_)) {
    tab->textSearchQuery = query;
    _tabService->notifyTabStateChanged();
  }
  // A changed query is saved and published in the tab and reveals its first match at once, without
  // the debounce.
  _recomputeSearchMatches(_editorService->plainText.value(), query, true);
}

void TextEditorScreen::_activateSearch() {
  if (!_showSearch) _setShowSearch(true);
  QPointer<TextEditorScreen> self(this);
  // Deferred so the bar made by _setShowSearch is in place before it takes the focus.
  QTimer::singleShot(0, this, [this] {
    if (_showSearch && searchBar_) {
      searchBar_->field()->setFocus();
      searchBar_->field()->selectAll();
    }
  });
}

void TextEditorScreen::_setShowSearch(bool show) {
  if (!show) _searchDebounce.stop();
  hidePopup();  // the text moves under it
  _showSearch = show;
  if (!show) {
    // Closing forgets the query too, both here and in the tab.
    _searchQuery.clear();
    _searchMatches.clear();
    _activeMatchIndex = -1;
    _revealKey.reset();
  }
  if (auto tab = _tabService->tryFindTab(tabId_)) {
    tab->textShowSearch = show;
    if (!show) tab->textSearchQuery.clear();
    _tabService->notifyTabStateChanged();
  }
  updateSearchBar();
  updateContent();
  // The keys of the screen work again at once, in either mode.
  if (!show) focusDocument();
}

void TextEditorScreen::_nextMatch() {
  _flushSearch();
  if (_searchMatches.empty()) return;
  // Wraps from the last match to the first.
  _activeMatchIndex = (_activeMatchIndex + 1) % static_cast<int>(_searchMatches.size());
  updateSearchBar();
  _scrollToActiveMatch();
}

void TextEditorScreen::_previousMatch() {
  _flushSearch();
  if (_searchMatches.empty()) return;
  const int count = static_cast<int>(_searchMatches.size());
  // Adding count before subtracting keeps the result non-negative; e.g. index 0 of 4 goes to 3.
  _activeMatchIndex = (_activeMatchIndex + count - 1) % count;
  updateSearchBar();
  _scrollToActiveMatch();
}

QString TextEditorScreen::_matchLabel() const {
  if (_searchQuery.isEmpty()) return QString();
  if (_searchMatches.empty()) return QStringLiteral("No results");
  // One-based for display, e.g. "2/7".
  return QString::number(_activeMatchIndex + 1) + QLatin1Char('/') + QString::number(_searchMatches.size());
}

void TextEditorScreen::_scrollToActiveMatch() {
  // Without a valid active match only a redraw happens.
  if (_activeMatchIndex < 0 || _activeMatchIndex >= static_cast<int>(_searchMatches.size())) {
    updateContent();
    return;
  }
  if (readMode()) {
    // A fresh key asks the read view to reveal the active match on the next setContent, even when
    // the same match is asked for again.
    _revealKey = nextRevealKey_++;
    updateContent();
    return;
  }
  const TextSearchResult m = _searchMatches[_activeMatchIndex];
  // In the editor the match becomes the selection.
  _editorService->controller().updateSelection({m.start, m.end});
  updateContent();
  const QString text = _editorService->plainText.value();
  const int start = std::clamp(m.start, 0, static_cast<int>(text.size()));
  const int length = static_cast<int>(text.size());
  // The target is the match's share of the text times the scroll maximum: start 500 of 2000
  // characters with maximum 4000 gives 1000.
  QTimer::singleShot(0, this, [this, start, length] {
    // Empty text leaves nothing to scroll and would divide by zero.
    if (length == 0) return;
    QScrollBar* bar = editView_->editor()->verticalScrollBar();
    const double target = std::clamp(static_cast<double>(start) / length * bar->maximum(), 0.0,
                                     static_cast<double>(bar->maximum()));
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(kEditRevealMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(static_cast<double>(bar->value()));
    anim->setEndValue(target);
    connect(anim, &QVariantAnimation::valueChanged, this,
            [bar](const QVariant& v) { bar->setValue(static_cast<int>(std::lround(v.toDouble()))); });
    // The animation deletes itself when it stops.
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

}  // namespace corvel
