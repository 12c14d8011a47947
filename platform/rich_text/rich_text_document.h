#pragma once
// One rich-text document over a QTextDocument: its operation list in canonical form and its
// change stream. Positions are UTF-16 offsets; each line ends with one line break, so the
// offsets are those of the operation list and of the plain text.

#include <QObject>
#include <QTextDocument>
#include <QTextFormat>

#include <memory>

#include "platform/rich_text/change.h"
#include "platform/rich_text/delta.h"

namespace corvel::rich_text {

// One change of the document: the range touched and whether text was inserted or deleted
// (a change with textChanged false only re-formatted).
struct DocumentChange {
  int position = 0;
  int charsRemoved = 0;
  int charsAdded = 0;
  bool textChanged = false;
};

class RichTextDocument : public QObject {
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

  // Applies a change as one step of the undo history.
  void apply(const Change& change);

  bool isClosed() const { return closed_; }
  // Ends the change stream; the document stays readable.
  void close();

  // Line text normalisation used when content enters a document.
  static QString normalizeLineBreaks(const QString& text);

 signals:
  void changed(const corvel::rich_text::DocumentChange& change);

 private:
  void onContentsChange(int position, int removed, int added);
  void applyOps(const Change& change);

  std::unique_ptr<QTextDocument> document_;
  mutable std::optional<Delta> cachedDelta_;
  bool closed_ = false;
};

// Attributes of a char format ("bold", "italic").
Attributes inlineAttributes(const QTextCharFormat& format);
// A char format carrying exactly the inline attributes.
QTextCharFormat charFormatFor(const Attributes& attributes);

}  // namespace corvel::rich_text
