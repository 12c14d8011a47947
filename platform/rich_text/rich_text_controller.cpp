/*
 * Keeps one document, a QTextCursor that holds the selection, a pending typing style and the
 * current run of typing or deletions. Edits become a Change that is applied to the document.
 * insertText asks the process-wide custom rules first, then documentInsertRules, and falls back to
 * a plain insert. applyRun tells the document whether an edit continues the run, so that
 * keystrokes in a row can share one undo step. The document's changed signal puts the selection
 * back on character boundaries and emits notified. setDocument disconnects, closes and replaces
 * the document, then attaches again.
 */
#include "platform/rich_text/rich_text_controller.h"

#include <QTextBlock>

#include <chrono>

namespace corvel::rich_text {

namespace {

// Typing that pauses this long starts a new undo step.
constexpr std::int64_t kTypingPauseMs = 1000;

// A steady clock is not moved by wall-clock changes. Only differences are used (clock_() minus
// run_->at), so the epoch does not matter.
std::int64_t steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The selection on character boundaries: a caret at or after its offset, a range widened to
// whole characters.
TextSelection onBoundaries(const RichTextDocument& document, TextSelection selection) {
  // A caret only moves forward. A range moves its start back and its end forward. The baseOffset <
  // extentOffset test keeps the direction, so {2, 4} over a surrogate pair at 1 and another at 3
  // becomes {1, 5}, and {4, 2} becomes {5, 1}.
  if (selection.isCollapsed()) return TextSelection::collapsed(document.boundaryAfter(selection.baseOffset));
  const int start = document.boundaryBefore(selection.start());
  const int end = document.boundaryAfter(selection.end());
  return selection.baseOffset < selection.extentOffset ? TextSelection{start, end} : TextSelection{end, start};
}

std::vector<InsertRule>& customRules() {
  // One list shared by every controller; setCustomInsertRules replaces it for all of them,
  // existing ones included.
  static std::vector<InsertRule> rules;
  return rules;
}

bool isInline(const QString& name) { return name == kBold || name == kItalic; }

void applyChanges(Attributes& attributes, const AttributeChanges& changes) {
  for (const auto& [name, value] : changes) {
    // A present value that is not false sets the attribute, while no value or false erases it. So
    // turning bold off leaves no "bold": false entry, and the style compares equal to plain text.
    if (value && !(std::holds_alternative<bool>(*value) && !std::get<bool>(*value))) attributes[name] = *value;
    else attributes.erase(name);
  }
}

}  // namespace

RichTextController::RichTextController(QObject* parent)
    : QObject(parent), document_(std::make_shared<RichTextDocument>()), clock_(steadyMilliseconds) {
  // attach makes the cursor and the change connection; selection() and every edit use the cursor.
  attach();
}

RichTextController::~RichTextController() {
  // The document is shared through shared_ptr, so it may outlive the controller; closing it marks
  // it unusable for other holders.
  if (document_) document_->close();
}

void RichTextController::attach() {
  cursor_ = QTextCursor(document_->textDocument());
  // The handle is kept so that setDocument can cut this lambda off the old document. Changes from
  // any source, not only this controller, re-snap the selection.
  changeConnection_ = connect(document_.get(), &RichTextDocument::changed, this, [this] {
    keepSelectionOnBoundaries();
    emit notified();
  });
}

void RichTextController::setDocument(const Delta& content) {
  // Disconnect first, so that nothing from the old document reaches this controller while it is
  // closed and replaced.
  disconnect(changeConnection_);
  // The old document stays alive until every view has moved to the new one.
  const std::shared_ptr<RichTextDocument> old = std::move(document_);
  old->close();
  document_ = std::make_shared<RichTextDocument>(content);
  // The typing style and the run describe the old document and must not carry over.
  typingStyle_.clear();
  endTypingRun();
  // The new cursor starts at offset 0, which gives the caret at the start promised by the header.
  attach();
  emit documentReplaced();
  emit notified();
}

TextSelection RichTextController::selection() const { return {cursor_.anchor(), cursor_.position()}; }

void RichTextController::updateSelection(TextSelection selection) {
  // The final line break cannot be passed: for "ab\n" (length 3) offsets range over 0..2.
  const int max = document_->length() - 1;
  selection.baseOffset = std::clamp(selection.baseOffset, 0, max);
  selection.extentOffset = std::clamp(selection.extentOffset, 0, max);
  selection = onBoundaries(*document_, selection);
  // An unchanged selection keeps the typing style and the run. A move elsewhere and back still
  // ends the run, because the first move got past this check.
  if (selection == this->selection()) return;
  typingStyle_.clear();
  endTypingRun();
  select(selection);
  emit notified();
}

void RichTextController::keepSelectionOnBoundaries() {
  // An edit elsewhere may join the characters around the selection (a letter and a mark).
  const TextSelection sel = selection();
  const TextSelection whole = onBoundaries(*document_, sel);
  if (whole == sel) return;
  select(whole);
}

void RichTextController::setReadOnly(bool readOnly) {
  if (readOnly_ == readOnly) return;
  // Signals only on an actual change, as the check above ensures.
  readOnly_ = readOnly;
  emit notified();
}

bool RichTextController::canUndo() const { return document_->textDocument()->isUndoAvailable(); }
bool RichTextController::canRedo() const { return document_->textDocument()->isRedoAvailable(); }

void RichTextController::setClock(Clock clock) { clock_ = std::move(clock); }

void RichTextController::stepHistory(bool undo) {
  // Clearing the run makes typing after an undo start a step of its own instead of joining one
  // that no longer exists.
  typingStyle_.clear();
  endTypingRun();
  const TextSelection before = selection();
  // The document gives the caret for a text step, and no caret for a step that changed formats
  // only.
  const std::optional<int> caret = undo ? document_->undo() : document_->redo();
  if (caret) {
    cursor_.setPosition(*caret);
  } else {
    // A step that only re-formatted leaves the selection where the user had it.
    select(before);
  }
  emit notified();
}

void RichTextController::undo() {
  if (canUndo()) stepHistory(true);
}

void RichTextController::redo() {
  if (canRedo()) stepHistory(false);
}

Attributes RichTextController::selectionStyle() const {
  QTextDocument* doc = document_->textDocument();
  const TextSelection sel = selection();
  Attributes style;
  const QTextBlock first = doc->findBlock(sel.start());
  if (sel.isCollapsed()) {
    // At a line start the inline style stays empty. Otherwise charFormat at the caret is the
    // format of the character before it.
    if (sel.start() > first.position()) {
      QTextCursor c(doc);
      c.setPosition(sel.start());
      style = inlineAttributes(c.charFormat());
    }
    // The pending typing style is laid over the document's style, so a toggle at the caret shows
    // before anything is typed.
    applyChanges(style, typingStyle_);
  } else {
    // Over a range, the bold and italic entries are intersected over the slice's operations,
    // keeping a key only where every operation has the same value. Bold "cd" followed by plain
    // "ef" leaves nothing.
    const Delta part = document_->slice(sel.start(), sel.end() - sel.start());
    std::optional<Attributes> common;
    for (const Operation& op : part.operations()) {
      // Operations made only of line breaks are skipped, so line breaks without bold do not clear
      // a shared inline style.
      if (op.isText() && op.text.count(u'\n') == op.text.size()) continue;
      Attributes a;
      for (const QString& name : {kBold, kItalic})
        if (auto it = op.attributes.find(name); it != op.attributes.end()) a[name] = it->second;
      if (!common) {
        common = a;
      } else {
        std::erase_if(*common, [&](const auto& kv) {
          const auto it = a.find(kv.first);
          return it == a.end() || !(it->second == kv.second);
        });
      }
    }
    // With no operation left to compare, the style stays empty.
    if (common) style = *common;
  }
  // The line style shared by every line the selection touches.
  const QTextBlock last = doc->findBlock(sel.isCollapsed() ? sel.start() : std::max(sel.start(), sel.end() - 1));
  const int level = first.blockFormat().headingLevel();
  bool same = true;
  // Every block from first to last must have the first block's heading level.
  for (QTextBlock b = first; b.isValid(); b = b.next()) {
    if (b.blockFormat().headingLevel() != level) same = false;
    if (b == last) break;
  }
  // Only levels 1 to 3 are reported; level 0 (no heading) adds no header key.
  if (same && level >= 1 && level <= 3) style[kHeader] = std::int64_t{level};
  return style;
}

void RichTextController::formatSelection(const QString& name, std::optional<AttributeValue> value) {
  const TextSelection sel = selection();
  endTypingRun();
  if (sel.isCollapsed() && isInline(name)) {
    // No value is stored too, so applyChanges later erases the attribute from the inserted text.
    typingStyle_[name] = value;
    emit notified();
    return;
  }
  // A collapsed selection gives length 0 here; for a line attribute, formatText still formats the
  // caret's line.
  formatText(sel.start(), sel.end() - sel.start(), name, value);
}

void RichTextController::formatText(int index, int length, const QString& name,
                                    std::optional<AttributeValue> value) {
  QTextDocument* doc = document_->textDocument();
  endTypingRun();
  Change change;
  if (isInline(name)) {
    // An inline format of an empty range makes no change, no history step and no signal.
    if (length <= 0) return;
    change.retain(index).retain(length, {{name, value}});
  } else {
    // A line attribute goes on the line break of every line the range touches.
    const QTextBlock last = doc->findBlock(length > 0 ? index + length - 1 : index);
    const int end = last.position() + last.length();
    change.retain(index).retain(end - index, {{name, value}});
  }
  // The second apply argument is left out here, so formatting never joins a typing run.
  document_->apply(change);
  emit notified();
}

void RichTextController::clearTypingStyle() {
  if (typingStyle_.empty()) return;
  typingStyle_.clear();
  emit notified();
}

void RichTextController::replaceText(int index, int length, const Delta& content,
                                     std::optional<TextSelection> selection) {
  Change change;
  // The remove comes before the insert, so the content lands where the removed text began.
  change.retain(index).remove(length).insert(content);
  applyChange(change, selection);
}

void RichTextController::applyChange(const Change& change, std::optional<TextSelection> selection) {
  endTypingRun();
  document_->apply(change);
  // The selection is set after the change, so it is snapped against the new text.
  if (selection) updateSelection(*selection);
  emit notified();
}

Change RichTextController::ruleChange(int index, int length, const QString& text) const {
  const InsertRequest request{*document_, index, length, text};
  for (const InsertRule& rule : customRules())
    if (auto change = rule(request)) return *change;
  // Built on the first call and then shared by every controller.
  static const std::vector<InsertRule> own = documentInsertRules();
  for (const InsertRule& rule : own)
    if (auto change = rule(request)) return *change;
  Change plain;
  plain.retain(index).remove(length).insert(text);
  return plain;
}

void RichTextController::insertText(const QString& rawText, InsertKind kind) {
  // Line breaks are normalized before the rules see the text, so the rules and the caret
  // arithmetic below work on the same string.
  const QString text = RichTextDocument::normalizeLineBreaks(rawText);
  const TextSelection sel = selection();
  Change change = ruleChange(sel.start(), sel.end() - sel.start(), text);
  if (!typingStyle_.empty()) {
    // The typing style applies to the inserted text, not to line breaks.
    Change styled;
    for (const ChangeOp& op : change.operations()) {
      // An insert whose text is exactly one line break keeps its own attributes. Any other insert,
      // even one holding breaks among other text, takes the typing style.
      if (op.kind == ChangeOp::Kind::insert && op.text != u"\n") {
        Attributes a = op.insertAttributes;
        applyChanges(a, typingStyle_);
        styled.insert(op.text, a);
      } else if (op.kind == ChangeOp::Kind::insert) {
        styled.insert(op.text, op.insertAttributes);
      } else if (op.kind == ChangeOp::Kind::retain) {
        styled.retain(op.count, op.retainAttributes);
      } else {
        styled.remove(op.count);
      }
    }
    change = styled;
  }
  typingStyle_.clear();
  // The caret goes after the normalized text: typing "Z" over {1, 3} puts it at 2.
  const int caret = sel.start() + static_cast<int>(text.size());
  if (kind == InsertKind::typed && !text.contains(u'\n')) {
    applyRun(change, RunKind::typing, caret);
  } else {
    // Enter and a paste are steps of their own.
    endTypingRun();
    // The false-by-default join flag makes this a step of its own.
    document_->apply(change);
    setCaretAfter(caret);
  }
  emit notified();
}

void RichTextController::deleteBackward() {
  const TextSelection sel = selection();
  int from = sel.start();
  if (sel.isCollapsed()) {
    if (from == 0) return;
    --from;
    // A character outside the BMP goes whole; of a letter and its combining mark, the mark.
    const QTextDocument& doc = *document_->textDocument();
    // Steps back over a whole surrogate pair. A combining mark is one code unit, so a mark alone
    // is removed.
    if (from > 0 && doc.characterAt(from).isLowSurrogate() && doc.characterAt(from - 1).isHighSurrogate()) --from;
  }
  typingStyle_.clear();
  Change change;
  change.retain(from).remove(sel.end() - from);
  applyRun(change, RunKind::backward, from);
  emit notified();
}

void RichTextController::deleteForward() {
  const TextSelection sel = selection();
  int to = sel.end();
  if (sel.isCollapsed()) {
    // Before the final line break there is nothing left to delete.
    if (to >= document_->length() - 1) return;
    // boundaryAfter widens the deletion to a whole character: at a letter followed by a mark, both
    // go.
    to = document_->boundaryAfter(to + 1);
  }
  typingStyle_.clear();
  Change change;
  change.retain(sel.start()).remove(to - sel.start());
  applyRun(change, RunKind::forward, sel.start());
  emit notified();
}

bool RichTextController::continuesRun(RunKind kind) const {
  const TextSelection sel = selection();
  // The run continues only for the same kind of edit, with the caret still where the run left it
  // and less than kTypingPauseMs since then. Keystrokes 900 ms apart join; a 1500 ms pause does
  // not.
  return run_ && run_->kind == kind && sel.isCollapsed() && sel.extentOffset == run_->caret &&
         clock_() - run_->at < kTypingPauseMs;
}

void RichTextController::applyRun(const Change& change, RunKind kind, int caret) {
  // The second argument carries continuesRun's answer, read before the change moves the caret.
  document_->apply(change, continuesRun(kind));
  setCaretAfter(caret);
  // The caret is recorded after setCaretAfter has snapped it, so the next check compares like with
  // like.
  run_ = Run{kind, selection().extentOffset, clock_()};
}

void RichTextController::select(const TextSelection& selection) {
  // Anchor first, then the extent with KeepAnchor; the reverse order would lose the selection's
  // direction.
  cursor_.setPosition(selection.baseOffset);
  cursor_.setPosition(selection.extentOffset, QTextCursor::KeepAnchor);
}

void RichTextController::setCaretAfter(int offset) {
  // The offset is clamped to before the final line break, then moved to a character boundary.
  cursor_.setPosition(document_->boundaryAfter(std::min(offset, document_->length() - 1)));
}

void RichTextController::setCustomInsertRules(std::vector<InsertRule> rules) { customRules() = std::move(rules); }

const std::vector<InsertRule>& RichTextController::customInsertRules() { return customRules(); }

}  // namespace corvel::rich_text
