#include "platform/rich_text/block_pitch.h"

#include <QTextDocument>
#include <QtGui/private/qtextdocument_p.h>
#include <QtGui/private/qtextformat_p.h>

#include <algorithm>

namespace corvel::rich_text {

namespace {

// Tells a direction the editor pinned from one the document brought with it.
constexpr int kPinnedDirection = QTextFormat::UserProperty + 0x1D1;

// The text document records every block format change as an undo step of its own and reports
// it as a change of the content. Pitch and pinned direction are the editor's, so the block is
// pointed at the new format directly and only its layout is redone. Later undo steps that
// restore this block's format take the settings of their time; the editor sets them again
// after every change.
void setFormatOutsideHistory(QTextBlock block, const QTextBlockFormat& f) {
  QTextDocumentPrivate* d = QTextDocumentPrivate::get(block);
  d->blockMap().fragment(static_cast<quint32>(block.fragmentIndex()))->format = d->formatCollection()->indexForFormat(f);
  d->document()->markContentsDirty(block.position(), block.length());
}

// The direction the text document finds for a block without one of its own: the document's,
// else that of the block's first strongly directed character. A surrogate pair is read as the
// one character it encodes: its halves alone read as left to right, which would turn a
// paragraph that starts with an emoji and goes on in Hebrew.
Qt::LayoutDirection foundDirection(const QTextBlock& block) {
  const Qt::LayoutDirection byDocument = block.document()->defaultTextOption().textDirection();
  if (byDocument != Qt::LayoutDirectionAuto) return byDocument;
  const QString text = block.text();
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
      ++i;
    }
    switch (QChar::direction(c)) {
      case QChar::DirL: return Qt::LeftToRight;
      case QChar::DirR:
      case QChar::DirAL: return Qt::RightToLeft;
      default: break;
    }
  }
  return Qt::LeftToRight;
}

}  // namespace

qreal blockPitch(const QTextBlock& block) {
  const QTextBlockFormat f = block.blockFormat();
  return f.lineHeightType() == QTextBlockFormat::FixedHeight ? f.lineHeight() : 0.0;
}

bool setBlockPitch(QTextBlock block, qreal pitch) {
  if (!block.isValid()) return false;
  pitch = std::max<qreal>(pitch, 0);
  if (qFuzzyCompare(1 + blockPitch(block), 1 + pitch)) return false;
  QTextBlockFormat f = block.blockFormat();
  if (pitch > 0) {
    // A fixed height puts the baseline at four fifths of the pitch, which at 1.5 times the
    // font size leaves the glyphs near the middle of their line.
    f.setLineHeight(pitch, QTextBlockFormat::FixedHeight);
  } else {
    f.clearProperty(QTextFormat::LineHeight);
    f.clearProperty(QTextFormat::LineHeightType);
  }
  setFormatOutsideHistory(block, f);
  return true;
}

bool pinBlockDirection(QTextBlock block, bool pinned) {
  if (!block.isValid()) return false;
  QTextBlockFormat f = block.blockFormat();
  const bool ours = f.boolProperty(kPinnedDirection);
  if (f.hasProperty(QTextFormat::LayoutDirection) && !ours) return false;
  if (!pinned) {
    if (!ours) return false;
    f.clearProperty(QTextFormat::LayoutDirection);
    f.clearProperty(kPinnedDirection);
  } else {
    const Qt::LayoutDirection direction = foundDirection(block);
    if (ours && f.layoutDirection() == direction) return false;
    f.setLayoutDirection(direction);
    f.setProperty(kPinnedDirection, true);
  }
  setFormatOutsideHistory(block, f);
  return true;
}

bool hasPinnedDirection(const QTextBlock& block) { return block.blockFormat().boolProperty(kPinnedDirection); }

}  // namespace corvel::rich_text
