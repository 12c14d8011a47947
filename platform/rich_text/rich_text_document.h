#pragma once
// One rich-text document over a QTextDocument: its operation list in canonical form and its
// change stream. Positions are UTF-16 offsets; each line ends with one line break, so the
// offsets are those of the operation list and of the plain text.

#include <QObject>
#include <QTextDocument>
#include <QTextFormat>

#include <memory>
#include <optional>
#include <vector>

#include "platform/rich_text/change.h"
#include "platform/rich_text/delta.h"
#include "platform/rich_text/insert_rules.h"

class QTextBlock;

namespace corvel::rich_text {

// One change of the document: from `position`, `charsRemoved` characters of the operations
// became `charsAdded` others (outside that stretch the operations are as they were), and
// whether text was inserted or deleted (a change with textChanged false only re-formatted).
struct DocumentChange {
  int position = 0;
  int charsRemoved = 0;
  int charsAdded = 0;
  bool textChanged = false;
  // The end, after the change, of the stretch where the characters differ (formats aside);
  // -1 when textChanged is false.
  int textEnd = -1;
};

// The operation list is kept line by line from each change of the text document, so that a
// key in a long document costs what its line costs, not what the document costs.
class RichTextDocument : public QObject, public InsertContext {
  Q_OBJECT

 public:
  // The content is read as a document: "\r\n", "\r" and U+2029 end lines like "\n"; a
  // missing final line break is added. U+2028, U+00A0, U+FDD0 and U+FDD1 stay characters of
  // their line.
  explicit RichTextDocument(const Delta& content = {}, QObject* parent = nullptr);
  ~RichTextDocument() override;

  QTextDocument* textDocument() const { return document_.get(); }

  // The operation list: one text insert per run of equal attributes ("bold", "italic"
  // inline; "header" on line breaks), ending with a line break.
  Delta toDelta() const;
  // Every character including the final line break.
  QString toPlainText() const;
  int length() const;
  // The operations covering [start, start + length), read from around `start` only.
  Delta slice(qsizetype start, qsizetype length) const;
  // The operation list of a text document, built from its start (toDelta keeps one up to date).
  static Delta deltaOf(const QTextDocument& document);

  // What insert rules read, from the line of the position.
  qsizetype lineEnd(qsizetype index) const override;
  Attributes lineAttributesAt(qsizetype index) const override;
  Attributes inlineAttributesBefore(qsizetype index) const override;

  // Applies a change as one step of the undo history. With `joinLastStep` it becomes part of
  // the last step instead (a run of typing), when that step is the last change of the document
  // and was applied here; otherwise it is a step of its own.
  void apply(const Change& change, bool joinLastStep = false);

  // One step of the history back or forward. Gives where the caret goes: after an undo, the end
  // of what the step put back (where it only inserted, where the insertion began); after a redo,
  // where the edit left it; on a character boundary either way. None when nothing was undone or
  // redone, or when the step changed formats alone.
  std::optional<int> undo();
  std::optional<int> redo();

  // The character boundary at or before, or at or after, the index: a grapheme's edge as the
  // text layout moves the cursor, never inside a surrogate pair nor before a combining mark.
  int boundaryBefore(int index) const;
  int boundaryAfter(int index) const;

  bool isClosed() const { return closed_; }
  // Ends the change stream; the document stays readable.
  void close();

  // Line text normalisation used when content enters a document.
  static QString normalizeLineBreaks(const QString& text);

 signals:
  void changed(const corvel::rich_text::DocumentChange& change);

 private:
  // One line's operations without its line break, and the break's attributes.
  struct Line {
    std::vector<Operation> ops;
    Attributes attributes;
    qsizetype length = 0;  // with the line break
  };
  // Where a step changed the text: from `start`, `removed` characters became `inserted` others.
  struct TextStretch {
    int start = 0;
    int removed = 0;
    int inserted = 0;
  };
  class StepRecord;
  // One stretch for two steps in a row, `next` given in positions after `first`.
  static TextStretch joined(const TextStretch& first, const TextStretch& next);
  static Line readLine(const QTextBlock& block);
  // The block of the line holding `index`, clamped to the document.
  QTextBlock lineHolding(qsizetype index) const;
  static void appendLine(Delta& delta, const Line& line);
  void readAllLines();
  // Where a change of the lines from `start` (whose texts were `before`, now `after`, kept
  // lines from `restLine` on) ends its text, as a comparison of the whole texts finds it.
  int textChangeEnd(qsizetype start, const QString& before, const QString& after, std::size_t restLine) const;
  void onContentsChange(int position, int removed, int added);
  // Applies the operations; gives the stretch of text they changed, if any.
  std::optional<TextStretch> applyOps(const Change& change);
  std::optional<int> stepHistory(bool undo);
  int boundaryNear(int index, bool forward) const;

  std::unique_ptr<QTextDocument> document_;
  std::vector<Line> lines_;  // one per block of the text document
  qsizetype linesLength_ = 0;
  mutable std::optional<Delta> cachedDelta_;
  bool closed_ = false;
  // The stretch of the last step, shared with that step's record, while apply may still join it.
  std::shared_ptr<TextStretch> lastStep_;
  bool applying_ = false;
  // Set by the record of a step while the text document undoes or redoes it.
  std::optional<int> stepCaret_;
  bool stepChangedText_ = false;
};

// Attributes of a char format ("bold", "italic").
Attributes inlineAttributes(const QTextCharFormat& format);
// A char format carrying exactly the inline attributes.
QTextCharFormat charFormatFor(const Attributes& attributes);

}  // namespace corvel::rich_text
