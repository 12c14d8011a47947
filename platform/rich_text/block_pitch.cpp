#include "platform/rich_text/block_pitch.h"

#include <QTextDocument>
#include <QtGui/private/qtextdocument_p.h>
#include <QtGui/private/qtextformat_p.h>

#include <algorithm>

namespace corvel::rich_text {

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
  // The text document records every block format change as an undo step of its own and
  // reports it as a change of the content. The pitch is the editor's setting, so the block
  // is pointed at the new format directly and only its layout is redone. Later undo steps
  // that restore this block's format take the pitch of their time; the editor sets it again
  // after every change.
  QTextDocumentPrivate* d = QTextDocumentPrivate::get(block);
  d->blockMap().fragment(static_cast<quint32>(block.fragmentIndex()))->format = d->formatCollection()->indexForFormat(f);
  d->document()->markContentsDirty(block.position(), block.length());
  return true;
}

}  // namespace corvel::rich_text
