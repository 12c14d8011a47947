#pragma once
// A block's line pitch as a matter of layout: the lines of the block sit `pitch` pixels apart
// whatever their font's own spacing, and setting it is no edit of the document (no undo step,
// no change signal, no part of what is saved or copied).

#include <QTextBlock>

namespace corvel::rich_text {

// `pitch` in pixels; 0 or less gives the font's own spacing back. Returns whether it changed.
bool setBlockPitch(QTextBlock block, qreal pitch);
// The pitch of a block set by setBlockPitch, 0 when it has none.
qreal blockPitch(const QTextBlock& block);

}  // namespace corvel::rich_text
