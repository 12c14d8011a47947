#pragma once
// Line icons of the home screen and the document screens, drawn with a painter so they need
// no icon theme and follow the theme's colours.

#include <QColor>
#include <QIcon>

namespace corvel::icons {

enum class Glyph {
  lightMode,
  darkMode,
  newDocument,
  openFile,
  history,
  verticalDots,
  pdf,
  document,
  close,
  edit,
  book,
  search,
  zoomIn,
  zoomOut,
  save,
  arrowUp,
  arrowDown,
};

// The glyph at a pixel size in a colour; its disabled form is drawn at 38 % opacity.
QIcon icon(Glyph glyph, const QColor& color, int size = 20);

}  // namespace corvel::icons
