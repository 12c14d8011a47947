#pragma once
// U+FDD0 and U+FDD1 as characters of a text document. The text document takes them for the
// marks of its frames and starts a new block at each, so they stand in it as another
// character whose format records which of the two it is.

#include <QString>
#include <QStringView>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

namespace corvel::rich_text {

inline bool isFrameMark(QChar c) { return c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1; }

// Inserts text of one line (no line breaks) at the cursor, U+FDD0 and U+FDD1 included.
void insertLineText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);

// The fragment's text as the document holds it, U+FDD0 and U+FDD1 given back.
QString fragmentText(const QTextFragment& fragment);

// Whether the raw text may hold a stand-in: its characters are then only read right through
// the fragments.
bool mayHoldFrameMarks(QStringView rawText);

// The HTML of the whole document as a fragment, with U+FDD0 and U+FDD1 in it where the
// document holds their stand-ins. Changes the document's text on the way (give it a copy).
QString fragmentHtml(QTextDocument& document);

}  // namespace corvel::rich_text
