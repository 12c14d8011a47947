#pragma once
// The editing component's controller: the current document, the selection, the undo and
// redo history, the read-only switch, the style at the selection and the pending typing
// style. Editors show it; services change it. UI thread only.

#include <QObject>
#include <QTextCursor>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/rich_text/change.h"
#include "platform/rich_text/delta.h"
#include "platform/rich_text/insert_rules.h"
#include "platform/rich_text/rich_text_document.h"

namespace corvel::rich_text {

struct TextSelection {
  int baseOffset = 0;    // where the selection started (the anchor)
  int extentOffset = 0;  // where it ends (the caret)

  static TextSelection collapsed(int offset) { return {offset, offset}; }
  int start() const { return std::min(baseOffset, extentOffset); }
  int end() const { return std::max(baseOffset, extentOffset); }
  bool isCollapsed() const { return baseOffset == extentOffset; }
  bool operator==(const TextSelection&) const = default;
};

class RichTextController : public QObject {
  Q_OBJECT

 public:
  // A controller over a new empty document.
  explicit RichTextController(QObject* parent = nullptr);
  ~RichTextController() override;

  std::shared_ptr<RichTextDocument> document() const { return document_; }
  // Replaces the document (the old one is closed), empties the history, puts the caret at
  // the start and clears the typing style.
  void setDocument(const Delta& content);
  Delta delta() const { return document_->toDelta(); }

  TextSelection selection() const;
  // Sets the selection on character boundaries (see RichTextDocument::boundaryBefore): a caret
  // at or after the offset, a range widened to whole characters.
  void updateSelection(TextSelection selection);

  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly);

  bool canUndo() const;
  bool canRedo() const;
  // The caret goes where the step puts it (RichTextDocument::undo); a step of formats alone
  // leaves the selection.
  void undo();
  void redo();

  // Milliseconds of a steady clock, for how long typing pauses; tests give their own.
  using Clock = std::function<std::int64_t()>;
  void setClock(Clock clock);

  // The style at the selection: at a caret, the inline style of the text before it (with the
  // typing style over it) and the line's style; over a range, what all of it shares.
  Attributes selectionStyle() const;
  // Formats the selection; no value removes the attribute. At a caret an inline attribute
  // becomes the typing style of the next insertion; a line attribute formats the caret's line.
  void formatSelection(const QString& name, std::optional<AttributeValue> value);
  void formatText(int index, int length, const QString& name, std::optional<AttributeValue> value);
  const AttributeChanges& typingStyle() const { return typingStyle_; }
  void clearTypingStyle();

  // Replaces [index, index + length) by the content, then sets the selection (when given).
  void replaceText(int index, int length, const Delta& content, std::optional<TextSelection> selection);
  // Applies a change as one step of the history, then sets the selection (when given).
  void applyChange(const Change& change, std::optional<TextSelection> selection);
  // Typed text, or a paste of plain text.
  enum class InsertKind { typed, pasted };
  // Replaces the selection by the text through the insert rules and puts the caret after it.
  // Typed text without a line break joins the undo step of the text typed just before it:
  // typing, Backspaces and Deletes in a row are one step each, until the caret moves
  // otherwise, the formatting changes, another edit comes, or the typing pauses.
  void insertText(const QString& text, InsertKind kind = InsertKind::typed);
  // Backspace and Delete: the selection, or else the character before the caret (one code
  // point, so that a combining mark goes alone) or after it (a whole character).
  void deleteBackward();
  void deleteForward();
  // The next edit starts a step of its own: a text saved now stays one undo away.
  void endTypingRun() { run_.reset(); }

  // Process-wide rules tried, in order, before the component's own (documentInsertRules).
  static void setCustomInsertRules(std::vector<InsertRule> rules);
  static const std::vector<InsertRule>& customInsertRules();

 signals:
  // Selection, style or content changed.
  void notified();
  // The document was replaced by setDocument.
  void documentReplaced();

 private:
  void attach();
  Change ruleChange(int index, int length, const QString& text) const;
  void stepHistory(bool undo);
  // A run of typing, Backspaces or Deletes, and where it left the caret when.
  enum class RunKind { typing, backward, forward };
  struct Run {
    RunKind kind;
    int caret;
    std::int64_t at;
  };
  // Whether an edit of this kind now joins the run before it.
  bool continuesRun(RunKind kind) const;
  void applyRun(const Change& change, RunKind kind, int caret);
  void setCaretAfter(int offset);
  // Puts the text cursor on the selection as it is.
  void select(const TextSelection& selection);
  void keepSelectionOnBoundaries();

  std::shared_ptr<RichTextDocument> document_;
  QTextCursor cursor_;
  bool readOnly_ = false;
  AttributeChanges typingStyle_;
  QMetaObject::Connection changeConnection_;
  std::optional<Run> run_;
  Clock clock_;
};

}  // namespace corvel::rich_text
