#pragma once
// The content text styles shared by the edit view and the read view, at a font size s.

#include <QFont>
#include <QString>

#include <optional>

namespace corvel {

struct Theme;

struct TextEditorTextStyle {
  QString fontFamily;
  qreal fontSize = 18;    // logical pixels
  qreal lineHeight = 1.5;  // a factor of the font size; the extra leading is spread evenly
  int weight = 400;
  bool italic = false;

  qreal lineHeightPixels() const { return fontSize * lineHeight; }
  // The font at this size in logical pixels for a widget of the given DPI.
  QFont font(qreal logicalDpi = 96.0) const;
};

struct TextEditorStrutStyle {
  QString fontFamily;
  qreal fontSize = 18;
  qreal height = 1.5;
  bool forceStrutHeight = false;
};

// The theme's large body text in the application font at size s, line height 1.5 × s.
TextEditorTextStyle textEditorContentTextStyle(const Theme& theme, qreal fontSize);
// The content style at s × 2.0, 1.6 or 1.3 for headings 1, 2, 3 (weight 700), else s (400).
TextEditorTextStyle textEditorParagraphStyle(const Theme& theme, qreal fontSize,
                                             std::optional<int> heading = std::nullopt);
// A strut from the content style, not forced.
TextEditorStrutStyle textEditorContentStrutStyle(const Theme& theme, qreal fontSize);

}  // namespace corvel
