/*
 * Derives the content text styles from the theme. The base style uses the given size with a 1.5
 * line-height factor, and paragraph styles scale that size for heading levels. It also builds a
 * strut taken from the content style and converts a style's logical-pixel size to a QFont point
 * size.
 */
#include "text_editor/views/text_editor_styles.h"

#include "core/theme/app_theme.h"

namespace corvel {

QFont TextEditorTextStyle::font(qreal logicalDpi) const {
  QFont f(fontFamily);
  // Points are pixels × 72 / DPI, so 18 px at 96 DPI is 13.5 pt. A DPI of zero or less falls back
  // to 96.
  f.setPointSizeF(fontSize * 72.0 / (logicalDpi > 0 ? logicalDpi : 96.0));
  f.setWeight(QFont::Weight(weight));
  f.setItalic(italic);
  return f;
}

TextEditorTextStyle textEditorContentTextStyle(const Theme& theme, qreal fontSize) {
  TextEditorTextStyle style;
  style.fontFamily = theme.fontFamily;
  style.fontSize = fontSize;
  style.lineHeight = 1.5;
  return style;
}

TextEditorTextStyle textEditorParagraphStyle(const Theme& theme, qreal fontSize, std::optional<int> heading) {
  TextEditorTextStyle style = textEditorContentTextStyle(theme, fontSize);
  qreal factor = 1.0;
  // A missing heading compares unequal to every level. That case, and any level outside 1 to 3,
  // keeps factor 1.0 and weight 400.
  if (heading == 1) factor = 2.0;
  else if (heading == 2) factor = 1.6;
  else if (heading == 3) factor = 1.3;
  const bool isHeading = heading && *heading >= 1 && *heading <= 3;
  style.fontSize = fontSize * factor;
  style.weight = isHeading ? 700 : 400;
  return style;
}

TextEditorStrutStyle textEditorContentStrutStyle(const Theme& theme, qreal fontSize) {
  const TextEditorTextStyle content = textEditorContentTextStyle(theme, fontSize);
  return {content.fontFamily, content.fontSize, content.lineHeight, false};
}

}  // namespace corvel
