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

// Gives the block the direction the layout would otherwise find by reading its text on every
// layout pass, which after each key it does for every block below the change; unpinned it
// finds it again. Like the pitch no edit of the document, and to be redone whenever the
// block's text changes. A direction the document itself set stays. Returns whether it changed.
bool pinBlockDirection(QTextBlock block, bool pinned);
bool hasPinnedDirection(const QTextBlock& block);

}  // namespace corvel::rich_text
