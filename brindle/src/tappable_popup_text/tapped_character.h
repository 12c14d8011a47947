#pragma once
// Which character a tap falls on, one rule for every tappable text. A character is a code
// point: a surrogate pair is one character, found at its first unit, with one box.

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace brindle {

// The first unit of the character that holds `index` (the high surrogate for its low one).
int characterStart(const QString& text, int index);
// One past the last unit of the character that starts at `index`.
int characterEnd(const QString& text, int index);

// The character under `point`. `caret` is the caret position the layout gives for the point;
// `boxOf` gives the box of the character starting at an index, none for a line break. The
// characters before and after the caret and the one after that are tried: a box that holds
// the point wins; else the nearest box within kTapSlack of it.
inline constexpr double kTapSlack = 1.0;
std::optional<int> tappedCharacter(const QString& text, int caret, QPointF point,
                                   const std::function<std::optional<QRectF>(int)>& boxOf);

}  // namespace brindle
