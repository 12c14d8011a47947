#pragma once
// The reader's small line icons, drawn in the palette's text colour.

#include <QIcon>

namespace corvel::pdf_icons {

enum class Glyph { sidebar, sidebarFilled, search, minus, plus, more, up, down, close, highlighter, noColor, palette, disk };

QIcon icon(Glyph glyph, const QColor& color, int size = 20);

}  // namespace corvel::pdf_icons
