#include "platform/rich_text/rich_text_document.h"

#include <QTextBlock>
#include <QTextCursor>

#include <array>

#include "platform/rich_text/frame_marks.h"

namespace corvel::rich_text {

Attributes inlineAttributes(const QTextCharFormat& format) {
  Attributes a;
  if (format.fontWeight() >= QFont::Bold) a[kBold] = true;
  if (format.fontItalic()) a[kItalic] = true;
  return a;
}

QTextCharFormat charFormatFor(const Attributes& attributes) {
  QTextCharFormat f;
  f.setFontWeight(isTrue(attributes, kBold) ? QFont::Bold : QFont::Normal);
  f.setFontItalic(isTrue(attributes, kItalic));
  return f;
}

namespace {

void setHeading(QTextCursor& cursor, std::optional<int> level) {
  QTextBlockFormat f = cursor.blockFormat();
  // Setting a format records a step of the history even when nothing changes: a paste of many
  // lines would carry one per line.
  if (f.headingLevel() == level.value_or(0)) return;
  f.setHeadingLevel(level.value_or(0));
  cursor.setBlockFormat(f);
}

}  // namespace

QString RichTextDocument::normalizeLineBreaks(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  out.replace(QChar(QChar::ParagraphSeparator), u'\n');
  return out;
}

RichTextDocument::RichTextDocument(const Delta& content, QObject* parent)
    : QObject(parent), document_(std::make_unique<QTextDocument>()) {
  document_->setUndoRedoEnabled(false);
  Delta normalized;
  for (const Operation& op : content.operations()) {
    if (op.isText()) normalized.insert(normalizeLineBreaks(op.text), op.attributes);
  }
  if (normalized.isEmpty() || !normalized.text().endsWith(u'\n')) normalized.insert(QStringLiteral("\n"));
  QTextCursor cursor(document_.get());
  cursor.beginEditBlock();
  for (const Operation& op : normalized.operations()) {
    qsizetype start = 0;
    while (start < op.text.size()) {
      const qsizetype nl = op.text.indexOf(u'\n', start);
      const QString piece = op.text.mid(start, nl < 0 ? -1 : nl - start);
      if (!piece.isEmpty()) insertLineText(cursor, piece, charFormatFor(op.attributes));
      if (nl < 0) break;
      setHeading(cursor, headingLevel(op.attributes));
      if (nl + 1 < op.text.size() || &op != &normalized.operations().back()) {
        QTextBlockFormat next = cursor.blockFormat();
        next.setHeadingLevel(0);
        cursor.insertBlock(next, QTextCharFormat());
      }
      start = nl + 1;
    }
  }
  cursor.endEditBlock();
  document_->setUndoRedoEnabled(true);
  document_->setModified(false);
  toDelta();  // the first change is compared against it
  // The text document reports changes only once it has a layout.
  document_->documentLayout();
  connect(document_.get(), &QTextDocument::contentsChange, this, &RichTextDocument::onContentsChange);
}

RichTextDocument::~RichTextDocument() { disconnect(document_.get(), nullptr, this, nullptr); }

void RichTextDocument::close() {
  if (closed_) return;
  closed_ = true;
  disconnect(document_.get(), &QTextDocument::contentsChange, this, &RichTextDocument::onContentsChange);
}

Delta RichTextDocument::toDelta() const {
  if (cachedDelta_) return *cachedDelta_;
  Delta d;
  for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat format = fragment.charFormat();
      if (format.isImageFormat()) {
        d.insertEmbed(QStringLiteral("image"));
        continue;
      }
      d.insert(fragmentText(fragment), inlineAttributes(format));
    }
    Attributes line;
    const int level = block.blockFormat().headingLevel();
    if (level >= 1 && level <= 3) line[kHeader] = std::int64_t{level};
    d.insert(QStringLiteral("\n"), line);
  }
  cachedDelta_ = d;
  return d;
}

QString RichTextDocument::toPlainText() const {
  if (cachedDelta_) return cachedDelta_->text();
  // The text document's own characters are the operations' text as long as no embedded
  // object or frame stands among them: lines apart by paragraph separators, the last line's
  // break left out. Reading them is much cheaper than building a long document's operations.
  QString text = document_->toRawText();
  if (mayHoldFrameMarks(text)) return toDelta().text();
  for (const QChar c : std::as_const(text)) {
    const char16_t u = c.unicode();
    if (u == QChar::ObjectReplacementCharacter || u == 0xFDD0 || u == 0xFDD1) return toDelta().text();
  }
  text.replace(QChar(QChar::ParagraphSeparator), u'\n');
  text += u'\n';
  return text;
}

int RichTextDocument::length() const { return document_->characterCount(); }

void RichTextDocument::onContentsChange(int position, int removed, int added) {
  if (closed_) return;
  const std::optional<Delta> before = std::move(cachedDelta_);
  cachedDelta_.reset();
  DocumentChange change{position, removed, added, removed != added};
  // A change of length changed the text; only same-length notifications may be layout alone,
  // and only they are compared (building the operations of a large document takes a while).
  if (!before) {
    change.textChanged = true;
  } else if (!change.textChanged) {
    const Delta after = toDelta();
    // Layout-only notifications (no operation differs) are not changes of the document.
    if (after == *before) return;
    change.textChanged = after.text() != before->text();
  }
  emit changed(change);
}

void RichTextDocument::apply(const Change& change) {
  if (change.isEmpty()) return;
  QTextCursor cursor(document_.get());
  cursor.beginEditBlock();
  applyOps(change);
  cursor.endEditBlock();
}

void RichTextDocument::applyOps(const Change& change) {
  QTextCursor cursor(document_.get());
  int pos = 0;
  std::array<std::optional<QTextCharFormat>, 4> formats;
  for (const ChangeOp& op : change.operations()) {
    switch (op.kind) {
      case ChangeOp::Kind::retain: {
        const int end = std::min<int>(pos + static_cast<int>(op.count), document_->characterCount());
        if (!op.retainAttributes.empty()) {
          QTextCharFormat inlineChange;
          bool hasInline = false;
          std::optional<std::optional<int>> heading;
          for (const auto& [name, value] : op.retainAttributes) {
            const bool on = value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
            if (name == kBold) {
              inlineChange.setFontWeight(on ? QFont::Bold : QFont::Normal);
              hasInline = true;
            } else if (name == kItalic) {
              inlineChange.setFontItalic(on);
              hasInline = true;
            } else if (name == kHeader) {
              Attributes a;
              if (value) a[kHeader] = *value;
              heading = headingLevel(a);
            }
          }
          if (hasInline) {
            QTextCursor range(document_.get());
            range.setPosition(pos);
            range.setPosition(std::min(end, document_->characterCount() - 1), QTextCursor::KeepAnchor);
            range.mergeCharFormat(inlineChange);
          }
          if (heading) {
            // The line attribute belongs to each line break in the range.
            for (QTextBlock b = document_->findBlock(pos); b.isValid(); b = b.next()) {
              const int breakPos = b.position() + b.length() - 1;
              if (breakPos >= end) break;
              if (breakPos < pos) continue;
              QTextCursor c(b);
              setHeading(c, *heading);
            }
          }
        }
        pos = end;
        break;
      }
      case ChangeOp::Kind::remove: {
        cursor.setPosition(pos);
        cursor.setPosition(std::min<int>(pos + static_cast<int>(op.count), document_->characterCount() - 1),
                           QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        break;
      }
      case ChangeOp::Kind::insert: {
        const QString text = normalizeLineBreaks(op.text);
        // An insert takes one of four character formats; a paste of many lines makes each once.
        const std::size_t kind =
            (isTrue(op.insertAttributes, kBold) ? 1 : 0) | (isTrue(op.insertAttributes, kItalic) ? 2 : 0);
        if (!formats[kind]) formats[kind] = charFormatFor(op.insertAttributes);
        const QTextCharFormat& format = *formats[kind];
        const std::optional<int> heading = headingLevel(op.insertAttributes);
        cursor.setPosition(std::min(pos, document_->characterCount() - 1));
        qsizetype start = 0;
        while (start < text.size()) {
          const qsizetype nl = text.indexOf(u'\n', start);
          if (nl != start) insertLineText(cursor, nl < 0 ? text.mid(start) : text.mid(start, nl - start), format);
          if (nl < 0) break;
          // The inserted break ends the line before it: that line takes the break's
          // attributes, the line after keeps those of the line that was split.
          const QTextBlockFormat split = cursor.blockFormat();
          cursor.insertBlock(split, format);
          if (split.headingLevel() != heading.value_or(0)) {
            QTextCursor before(cursor.block().previous());
            setHeading(before, heading);
          }
          start = nl + 1;
        }
        pos = cursor.position();
        break;
      }
    }
  }
}

}  // namespace corvel::rich_text
