#pragma once
// A styled piece of text: a run with its own style, or a container whose children inherit
// the style they do not set. Plain values, made anew for every popup.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace brindle {

struct TextStyle {
  std::optional<std::uint32_t> color;  // 0xAARRGGBB
  std::optional<double> fontSize;
  std::optional<int> fontWeight;  // 100..900
  std::optional<bool> italic;
  std::optional<double> lineHeight;  // multiple of the font size

  bool operator==(const TextStyle&) const = default;
  // This style with the fields it leaves open taken from `parent`.
  TextStyle inheriting(const TextStyle& parent) const {
    TextStyle s = *this;
    if (!s.color) s.color = parent.color;
    if (!s.fontSize) s.fontSize = parent.fontSize;
    if (!s.fontWeight) s.fontWeight = parent.fontWeight;
    if (!s.italic) s.italic = parent.italic;
    if (!s.lineHeight) s.lineHeight = parent.lineHeight;
    return s;
  }
};

struct TextSpan {
  QString text;
  TextStyle style;
  std::vector<TextSpan> children;

  bool operator==(const TextSpan&) const = default;

  // The text of this span and all its children, depth first.
  QString toPlainText() const {
    QString out = text;
    for (const auto& c : children) out += c.toPlainText();
    return out;
  }
};

}  // namespace brindle
