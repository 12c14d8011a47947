#pragma once
// The editing component's controller: the current document, the selection, the undo and
// redo history, the read-only switch, the style at the selection and the pending typing
// style. Editors show it; services change it. UI thread only.

#include <QObject>
#include <QTextCursor>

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
  void updateSelection(TextSelection selection);

  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly);

  bool canUndo() const;
  bool canRedo() const;
  void undo();
  void redo();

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
  // Typing: replaces the selection by the text through the insert rules and puts the caret
  // after it.
  void insertText(const QString& text);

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

  std::shared_ptr<RichTextDocument> document_;
  QTextCursor cursor_;
  bool readOnly_ = false;
  AttributeChanges typingStyle_;
  QMetaObject::Connection changeConnection_;
};

}  // namespace corvel::rich_text
