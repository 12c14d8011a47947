#include "platform/rich_text/rich_text_editor.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocumentFragment>

#include <algorithm>

#include "platform/rich_text/block_pitch.h"
#include "platform/rich_text/frame_marks.h"
#include "platform/rich_text/incremental_document_layout.h"
#include "platform/rich_text/rich_text_clipboard.h"

namespace corvel::rich_text {

namespace {

qreal pointsForPixels(qreal pixels, const QWidget* widget) {
  const qreal dpi = widget->logicalDpiY() > 0 ? widget->logicalDpiY() : 96.0;
  return pixels * 72.0 / dpi;
}

// A text document records a new margin as an edit of its root frame; the margin is the
// editor's setting, so a document without history gets none from it.
void setMarginOutsideHistory(QTextDocument* doc, qreal margin) {
  if (doc->documentMargin() == margin) return;
  const bool hadHistory = doc->isUndoAvailable() || doc->isRedoAvailable();
  doc->setDocumentMargin(margin);
  if (!hadHistory) doc->clearUndoRedoStacks();
}

// The fragment's HTML without the editor's line pitches: they are a setting of the view, not
// part of what was copied.
QString htmlWithoutPitches(const QTextDocumentFragment& fragment, const QFont& defaultFont) {
  QTextDocument copy;
  copy.setDefaultFont(defaultFont);
  QTextCursor all(&copy);
  all.insertFragment(fragment);
  for (QTextBlock b = copy.begin(); b.isValid(); b = b.next()) {
    setBlockPitch(b, 0);
    pinBlockDirection(b, false);
  }
  return fragmentHtml(copy);
}

// Enter with Shift or Ctrl too, and whatever the platform maps to a paragraph or line
// separator: the text edit's own handling would put U+2028 or a bare block in, past the
// insert rules and the controller.
bool makesNewLine(const QKeyEvent& event) {
  if (event.matches(QKeySequence::InsertParagraphSeparator) || event.matches(QKeySequence::InsertLineSeparator))
    return true;
  const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
  const Qt::KeyboardModifiers others =
      event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier | Qt::ControlModifier);
  return enter && others == Qt::NoModifier;
}

}  // namespace

// Heading sizes and weights are drawn as extra formats of the layout: they are no part of the
// document, its operation list or its undo history.
class BlockStyleHighlighter : public QSyntaxHighlighter {
 public:
  BlockStyleHighlighter(RichTextEditor* editor) : QSyntaxHighlighter(static_cast<QObject*>(editor)), editor_(editor) {}

 protected:
  void highlightBlock(const QString& text) override {
    const int level = currentBlock().blockFormat().headingLevel();
    if (level < 1 || level > 3 || text.isEmpty()) return;
    const BlockStyle& style = editor_->blockStyles().headings[static_cast<std::size_t>(level - 1)];
    QTextCharFormat f;
    f.setFontPointSize(pointsForPixels(style.pixelSize, editor_));
    f.setFontWeight(style.weight);
    setFormat(0, static_cast<int>(text.size()), f);
  }

 private:
  RichTextEditor* editor_;
};

RichTextEditor::RichTextEditor(RichTextController* controller, QWidget* parent, bool suspended)
    : QTextEdit(parent), controller_(controller), suspended_(suspended) {
  setAcceptRichText(true);
  highlighter_ = new BlockStyleHighlighter(this);
  if (suspended_ && controller_) dropLayout(controller_->document()->textDocument());
  attachDocument();
  connect(controller, &RichTextController::documentReplaced, this, &RichTextEditor::attachDocument);
  connect(controller, &RichTextController::notified, this, [this] {
    if (!controller_) return;
    setReadOnly(controller_->readOnly());
    // Deferred: the notification may come from inside an edit the text edit itself is making.
    QMetaObject::invokeMethod(this, &RichTextEditor::pullSelection, Qt::QueuedConnection);
  });
  connect(this, &QTextEdit::cursorPositionChanged, this, &RichTextEditor::pushSelection);
  connect(this, &QTextEdit::selectionChanged, this, &RichTextEditor::pushSelection);
}

RichTextEditor::~RichTextEditor() {
  // The document belongs to the controller.
  highlighter_->setDocument(nullptr);
}

void RichTextEditor::attachDocument() {
  if (!controller_ || suspended_) return;
  syncing_ = true;
  QTextDocument* doc = controller_->document()->textDocument();
  if (!qobject_cast<IncrementalDocumentLayout*>(doc->documentLayout())) {
    // Laid out once the text edit gives it its width, not first at none.
    doc->setPageSize(QSizeF(0, 0));
    doc->setDocumentLayout(new IncrementalDocumentLayout(doc));
  }
  setDocument(doc);
  // The document belongs to the controller; should it go first, the editor shows an empty
  // document of its own instead of a freed one.
  disconnect(documentDestroyed_);
  documentDestroyed_ = connect(doc, &QObject::destroyed, this, [this, doc] {
    if (document() != doc) return;
    // Only a controller that is going away takes its current document with it.
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = nullptr;
    syncing_ = true;
    highlighter_->setDocument(nullptr);
    setDocument(new QTextDocument(this));
    syncing_ = false;
  });
  highlighter_->setDocument(doc);
  // Every change may bring blocks (new lines, restored ones, changed headings) whose pitch is
  // not their style's. A suspended editor sets every block again when it takes the document up.
  disconnect(pitchConnection_);
  pitchConnection_ = connect(doc, &QTextDocument::contentsChange, this, [this](int from, int, int added) {
    if (!suspended_) applyPitches(from, from + added);
  });
  setReadOnly(controller_->readOnly());
  setMarginOutsideHistory(doc, contentMargin_);
  syncing_ = false;
  setBlockStyles(styles_);
  pullSelection();
}

void RichTextEditor::setLayoutSuspended(bool suspended) {
  if (suspended == suspended_ || !controller_) return;
  suspended_ = suspended;
  if (!suspended) {
    attachDocument();
    return;
  }
  QTextDocument* doc = controller_->document()->textDocument();
  if (!placeholder_) placeholder_ = new QTextDocument(this);
  syncing_ = true;
  setDocument(placeholder_);
  syncing_ = false;
  dropLayout(doc);
}

void RichTextEditor::dropLayout(QTextDocument* doc) {
  // A text document lays itself out in growing steps on timers of its layout, shown or not;
  // only a new layout without a page size stops that. The document is unchanged, so its
  // listeners hear nothing of it.
  const QSignalBlocker quiet(doc);
  doc->setPageSize(QSizeF(0, 0));
  doc->setDocumentLayout(nullptr);
  doc->documentLayout();  // changes are reported only with a layout
}

void RichTextEditor::setBlockStyles(const BlockStyles& styles) {
  styles_ = styles;
  QFont font = styles.family;
  font.setPointSizeF(pointsForPixels(styles.paragraph.pixelSize, this));
  font.setWeight(QFont::Weight(styles.paragraph.weight));
  setFont(font);
  document()->setDefaultFont(font);
  rehighlightAll();
}

void RichTextEditor::rehighlightAll() {
  // Each restyled heading would have the laid-out document lay out again from there, which
  // for a long document takes minutes. Without a page size the layout only forgets what it
  // had; given the page size back, it lays the document out once.
  QTextDocument* doc = document();
  const QSizeF page = doc->pageSize();
  doc->setPageSize(QSizeF(0, 0));
  highlighter_->rehighlight();
  applyPitches(0, doc->characterCount());
  doc->setPageSize(page);
}

void RichTextEditor::applyPitches(int from, int to) {
  QTextDocument* doc = document();
  for (QTextBlock b = doc->findBlock(std::max(0, from)); b.isValid() && b.position() <= to; b = b.next()) {
    const int level = b.blockFormat().headingLevel();
    const BlockStyle& style =
        level >= 1 && level <= 3 ? styles_.headings[static_cast<std::size_t>(level - 1)] : styles_.paragraph;
    setBlockPitch(b, style.lineHeight);
    pinBlockDirection(b, true);
  }
}

void RichTextEditor::setContentMargin(qreal margin) {
  contentMargin_ = margin;
  setMarginOutsideHistory(document(), margin);
}

void RichTextEditor::setKeyBindings(std::vector<KeyBinding> bindings) { bindings_ = std::move(bindings); }
void RichTextEditor::setPasteHandler(PasteHandler handler) { pasteHandler_ = std::move(handler); }
void RichTextEditor::setContextMenuBuilder(std::function<void(QMenu&)> builder) { menuBuilder_ = std::move(builder); }

void RichTextEditor::pushSelection() {
  if (syncing_ || suspended_ || !controller_) return;
  const QTextCursor c = textCursor();
  controller_->updateSelection({c.anchor(), c.position()});
}

void RichTextEditor::pullSelection() {
  if (!controller_ || suspended_) return;
  const TextSelection sel = controller_->selection();
  const QTextCursor current = textCursor();
  if (current.anchor() == sel.baseOffset && current.position() == sel.extentOffset) return;
  syncing_ = true;
  QTextCursor c(document());
  c.setPosition(sel.baseOffset);
  c.setPosition(sel.extentOffset, QTextCursor::KeepAnchor);
  setTextCursor(c);
  syncing_ = false;
}

void RichTextEditor::runPaste(std::optional<ClipboardContent> given) {
  if (isReadOnly()) return;
  if (pasteHandler_) {
    pasteHandler_(std::move(given));
    return;
  }
  if (const auto text = given ? given->plainText : RichTextClipboard::plainText()) {
    controller_->insertText(*text, RichTextController::InsertKind::pasted);
    pullSelection();
  }
}

void RichTextEditor::keyPressEvent(QKeyEvent* event) {
  const QKeyCombination combination = event->keyCombination();
  for (const KeyBinding& binding : bindings_) {
    if (binding.keys == combination) {
      event->accept();
      if (binding.action) binding.action();
      return;
    }
  }
  if (!controller_ || isReadOnly()) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    event->accept();
    runPaste();
    return;
  }
  if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
    event->accept();
    stepHistory(event->matches(QKeySequence::Undo));
    return;
  }
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  // Backspace and Delete go through the controller, so that a run of them is one undo step.
  const bool backspace =
      (event->key() == Qt::Key_Backspace && !(mods & ~Qt::ShiftModifier)) || event->matches(QKeySequence::Backspace);
  if (backspace || event->matches(QKeySequence::Delete)) {
    event->accept();
    pushSelection();
    if (backspace) controller_->deleteBackward();
    else controller_->deleteForward();
    pullSelection();
    ensureCursorVisible();
    return;
  }
  if (makesNewLine(*event)) {
    event->accept();
    pushSelection();
    controller_->insertText(QStringLiteral("\n"));
    pullSelection();
    ensureCursorVisible();
    return;
  }
  const QString text = event->text();
  const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c.isPrint() || c == u'\t';
  });
  if (printable && !(mods & (Qt::ControlModifier | Qt::MetaModifier))) {
    event->accept();
    pushSelection();
    controller_->insertText(text);
    pullSelection();
    ensureCursorVisible();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void RichTextEditor::inputMethodEvent(QInputMethodEvent* event) {
  const bool commits = !event->commitString().isEmpty() || event->replacementLength() > 0;
  if (!controller_ || isReadOnly() || !commits) {
    QTextEdit::inputMethodEvent(event);
    return;
  }
  // Chinese is mostly typed through an input method: its committed text takes the typing
  // style (Ctrl+I at a caret), the insert rules and one undo step, as keys do. The text edit
  // keeps showing only the uncommitted preedit.
  event->accept();
  QInputMethodEvent clearPreedit;
  QTextEdit::inputMethodEvent(&clearPreedit);
  pushSelection();
  if (event->replacementLength() > 0) {
    const int last = document()->characterCount() - 1;
    const int from = std::clamp(textCursor().position() + event->replacementStart(), 0, last);
    const int to = std::clamp(from + event->replacementLength(), from, last);
    controller_->updateSelection({from, to});
  }
  controller_->insertText(event->commitString());
  pullSelection();
  if (!event->preeditString().isEmpty()) {
    QInputMethodEvent preedit(event->preeditString(), event->attributes());
    QTextEdit::inputMethodEvent(&preedit);
  }
  ensureCursorVisible();
}

namespace {

// Replaces the menu's entry of that name (or shortcut) by one that closes the menu and runs
// `run`.
void replaceEntry(QMenu& menu, QStringView name, QKeySequence::StandardKey key, const std::function<void()>& run) {
  for (QAction* action : menu.actions()) {
    if (action->objectName() != name && action->shortcut() != QKeySequence(key)) continue;
    auto* replacement = new QAction(action->icon(), action->text(), &menu);
    replacement->setObjectName(name.toString());
    replacement->setShortcut(action->shortcut());
    replacement->setEnabled(action->isEnabled());
    QObject::connect(replacement, &QAction::triggered, &menu, [&menu, run] {
      menu.hide();
      run();
    });
    menu.insertAction(action, replacement);
    menu.removeAction(action);
    return;
  }
}

}  // namespace

QMenu* RichTextEditor::createContextMenu() {
  QMenu* menu = createStandardContextMenu();
  // The menu's undo and redo are the controller's, as the keys are: the caret goes where the
  // step puts it.
  replaceEntry(*menu, u"edit-undo", QKeySequence::Undo, [this] { stepHistory(true); });
  replaceEntry(*menu, u"edit-redo", QKeySequence::Redo, [this] { stepHistory(false); });
  if (menuBuilder_) {
    menuBuilder_(*menu);
  } else {
    replacePasteEntry(*menu, [this] { runPaste(); });
  }
  return menu;
}

void RichTextEditor::replacePasteEntry(QMenu& menu, std::function<void()> paste) {
  replaceEntry(menu, u"edit-paste", QKeySequence::Paste, paste);
}

void RichTextEditor::stepHistory(bool undo) {
  if (!controller_ || isReadOnly()) return;
  pushSelection();
  if (undo) controller_->undo();
  else controller_->redo();
  pullSelection();
}

void RichTextEditor::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

bool RichTextEditor::canInsertFromMimeData(const QMimeData* source) const {
  return source && (source->hasText() || source->hasHtml());
}

void RichTextEditor::insertFromMimeData(const QMimeData* source) {
  if (!controller_ || isReadOnly() || !source) return;
  if (source == QGuiApplication::clipboard()->mimeData()) {
    runPaste();
    return;
  }
  // A drop or the X11 selection: the caret already stands where the content goes, and the
  // data lives only as long as this call.
  pushSelection();
  runPaste(RichTextClipboard::fromMimeData(source));
}

QMimeData* RichTextEditor::createMimeDataFromSelection() const {
  std::unique_ptr<QMimeData> own(QTextEdit::createMimeDataFromSelection());
  if (!controller_) return own.release();
  // The text edit's own data fills its plain text lazily from the layout's text, which turns
  // no-break spaces into spaces: a plain copy carries its HTML and the document's text.
  auto* data = new QMimeData;
  const QTextCursor c = textCursor();
  if (own->hasHtml()) data->setHtml(htmlWithoutPitches(QTextDocumentFragment(c), document()->defaultFont()));
  const int start = c.selectionStart();
  const int end = c.selectionEnd();
  const Delta part = controller_->document()->slice(start, end - start);
  // The plain text keeps the document's own characters (no-break spaces, line separators).
  data->setText(part.text());
  RichTextClipboard::recordCopy({part.text(), part});
  return data;
}

}  // namespace corvel::rich_text
