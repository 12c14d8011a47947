#pragma once
// The text document screen's key table and zoom rules.

#include <QKeyCombination>
#include <QPointF>

#include <optional>
#include <vector>

namespace corvel {

enum class TextShortcutAction {
  toggleBold,
  toggleItalic,
  undo,
  redo,
  save,
  saveAs,
  search,
  paste,
  resetZoom,
  consume,  // the key does nothing, and nothing else acts on it
  zoomIn,
  zoomOut,
  closeSearch,
};

// Runs only in edit mode.
bool isEditOnly(TextShortcutAction action);

struct TextShortcut {
  QKeyCombination keys;  // as Qt reports them: a shifted symbol comes as its own key
  TextShortcutAction action;
};

// The rich table: for Ctrl (with Meta up) and then for Meta (with Ctrl up), in the order
// bold, italic, undo, redo, save, save as, search, paste, reset, consumed keys.
const std::vector<TextShortcut>& richTextShortcuts();
// The rich table followed by the zoom keys (Ctrl only) and Escape.
const std::vector<TextShortcut>& textScreenShortcuts();
// The action of a key combination in the screen's table, if any.
std::optional<TextShortcutAction> textShortcutFor(QKeyCombination keys);

// Zoom.
inline constexpr double kMinTextFontSize = 12.0;
inline constexpr double kMaxTextFontSize = 40.0;
inline constexpr double kDefaultTextFontSize = 18.0;
inline constexpr double kZoomStep = 1.1;

double clampTextFontSize(double size);
// A change smaller than 0.01 is dropped.
bool isFontSizeChange(double current, double next);
// e^(−(dx + dy) × 0.002): scrolling down (positive dy) makes the text smaller.
double scrollZoomFactor(QPointF scrollDelta);
// A trackpad update: none when it is neither a pinch (|scale − 1| > 0.001) nor done with Ctrl.
std::optional<double> panZoomFactor(bool controlPressed, QPointF panDelta, double scale);

}  // namespace corvel
