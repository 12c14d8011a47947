#include "platform/rich_text/frame_marks.h"

#include <QTextBlock>
#include <QTextDocumentFragment>

#include <vector>

namespace corvel::rich_text {
namespace {

// A noncharacter like the two it stands for, drawn as they would be.
constexpr char16_t kStandIn = 0xFDEF;
constexpr int kMarkProperty = QTextFormat::UserProperty + 0x46D;

// The mark a character of the fragment stands for, or 0.
char16_t markOf(const QTextCharFormat& format) {
  return format.hasProperty(kMarkProperty) ? static_cast<char16_t>(format.intProperty(kMarkProperty)) : 0;
}

}  // namespace

void insertLineText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!isFrameMark(text[i])) continue;
    if (i > start) cursor.insertText(text.mid(start, i - start), format);
    QTextCharFormat marked = format;
    marked.setProperty(kMarkProperty, static_cast<int>(text[i].unicode()));
    cursor.insertText(QString(QChar(kStandIn)), marked);
    start = i + 1;
  }
  // start stays 0 only when no mark was found, so the text goes in whole; a trailing mark leaves
  // start at the size and nothing more.
  if (start == 0) {
    cursor.insertText(text, format);
  } else if (start < text.size()) {
    cursor.insertText(text.mid(start), format);
  }
}

QString fragmentText(const QTextFragment& fragment) {
  QString text = fragment.text();
  if (const char16_t mark = markOf(fragment.charFormat())) text.replace(QChar(kStandIn), QChar(mark));
  return text;
}

bool mayHoldFrameMarks(QStringView rawText) { return rawText.contains(QChar(kStandIn)); }

QString fragmentHtml(QTextDocument& document) {
  QTextCursor all(&document);
  all.select(QTextCursor::Document);
  const QString raw = document.toRawText();
  if (!mayHoldFrameMarks(raw)) return QTextDocumentFragment(all).toHtml();

  // Two private-use characters the text does not hold carry the marks through the writer.
  QChar carriers[2];
  // Scanning up from U+E000 skips characters the raw text holds, so the later replace touches only
  // carriers.
  char16_t next = 0xE000;
  for (QChar& carrier : carriers) {
    while (raw.contains(QChar(next))) ++next;
    carrier = QChar(next++);
  }
  struct Found {
    int position;
    int length;
    char16_t mark;
  };
  // Marked fragments are collected before any edit, since rewriting text while walking the blocks
  // would change the fragments walked.
  std::vector<Found> found;
  for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (const char16_t mark = markOf(f.charFormat())) found.push_back({f.position(), f.length(), mark});
    }
  }
  for (const Found& f : found) {
    QTextCursor c(&document);
    c.setPosition(f.position);
    c.setPosition(f.position + f.length, QTextCursor::KeepAnchor);
    QString text = c.selectedText();
    text.replace(QChar(kStandIn), carriers[f.mark == 0xFDD0 ? 0 : 1]);
    c.insertText(text, c.charFormat());
  }
  all.select(QTextCursor::Document);
  QString html = QTextDocumentFragment(all).toHtml();
  html.replace(carriers[0], QChar(0xFDD0));
  html.replace(carriers[1], QChar(0xFDD1));
  return html;
}

}  // namespace corvel::rich_text
