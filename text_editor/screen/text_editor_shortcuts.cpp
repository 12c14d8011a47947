#include "text_editor/screen/text_editor_shortcuts.h"

#include <algorithm>
#include <cmath>

namespace corvel {
namespace {

using A = TextShortcutAction;

// The key Qt reports for Shift plus a key of the standard layout's top rows.
std::optional<Qt::Key> shiftedSymbol(Qt::Key key) {
  switch (key) {
    case Qt::Key_Equal: return Qt::Key_Plus;
    case Qt::Key_Minus: return Qt::Key_Underscore;
    case Qt::Key_QuoteLeft: return Qt::Key_AsciiTilde;
    case Qt::Key_1: return Qt::Key_Exclam;
    case Qt::Key_2: return Qt::Key_At;
    case Qt::Key_3: return Qt::Key_NumberSign;
    case Qt::Key_4: return Qt::Key_Dollar;
    case Qt::Key_5: return Qt::Key_Percent;
    case Qt::Key_6: return Qt::Key_AsciiCircum;
    default: return std::nullopt;
  }
}

// A combination with Shift, both as the key itself and as its shifted symbol.
void add(std::vector<TextShortcut>& table, Qt::KeyboardModifiers mods, Qt::Key key, A action) {
  table.push_back({QKeyCombination(mods, key), action});
  if (mods.testFlag(Qt::ShiftModifier)) {
    if (auto symbol = shiftedSymbol(key)) table.push_back({QKeyCombination(mods, *symbol), action});
  }
}

void addRich(std::vector<TextShortcut>& t, Qt::KeyboardModifier mod) {
  const Qt::KeyboardModifiers m(mod);
  const Qt::KeyboardModifiers ms = m | Qt::ShiftModifier;
  add(t, m, Qt::Key_B, A::toggleBold);
  add(t, m, Qt::Key_I, A::toggleItalic);
  add(t, m, Qt::Key_Z, A::undo);
  add(t, ms, Qt::Key_Z, A::redo);
  add(t, m, Qt::Key_Y, A::redo);
  add(t, m, Qt::Key_S, A::save);
  add(t, ms, Qt::Key_S, A::saveAs);
  add(t, m, Qt::Key_F, A::search);
  add(t, m, Qt::Key_V, A::paste);
  add(t, m, Qt::Key_0, A::resetZoom);
  for (Qt::Key k : {Qt::Key_B, Qt::Key_C, Qt::Key_O}) add(t, ms, k, A::consume);
  for (Qt::Key k : {Qt::Key_U, Qt::Key_K, Qt::Key_L, Qt::Key_M, Qt::Key_G, Qt::Key_QuoteLeft, Qt::Key_AsciiTilde,
                    Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6}) {
    add(t, m, k, A::consume);
    add(t, ms, k, A::consume);
  }
}

std::vector<TextShortcut> buildRich() {
  std::vector<TextShortcut> t;
  addRich(t, Qt::ControlModifier);
  addRich(t, Qt::MetaModifier);
  return t;
}

std::vector<TextShortcut> buildScreen() {
  std::vector<TextShortcut> t = richTextShortcuts();
  const Qt::KeyboardModifiers ctrl(Qt::ControlModifier);
  const Qt::KeyboardModifiers pad = ctrl | Qt::KeypadModifier;
  add(t, pad, Qt::Key_Plus, A::zoomIn);
  add(t, ctrl, Qt::Key_Equal, A::zoomIn);
  add(t, ctrl | Qt::ShiftModifier, Qt::Key_Equal, A::zoomIn);
  add(t, ctrl, Qt::Key_Minus, A::zoomOut);
  add(t, pad, Qt::Key_Minus, A::zoomOut);
  add(t, ctrl, Qt::Key_0, A::resetZoom);
  add(t, pad, Qt::Key_0, A::resetZoom);
  add(t, Qt::NoModifier, Qt::Key_Escape, A::closeSearch);
  return t;
}

}  // namespace

bool isEditOnly(TextShortcutAction action) {
  return action == A::toggleBold || action == A::toggleItalic || action == A::undo || action == A::redo;
}

const std::vector<TextShortcut>& richTextShortcuts() {
  static const std::vector<TextShortcut> table = buildRich();
  return table;
}

const std::vector<TextShortcut>& textScreenShortcuts() {
  static const std::vector<TextShortcut> table = buildScreen();
  return table;
}

std::optional<TextShortcutAction> textShortcutFor(QKeyCombination keys) {
  for (const auto& s : textScreenShortcuts()) {
    if (s.keys == keys) return s.action;
  }
  return std::nullopt;
}

double clampTextFontSize(double size) { return std::clamp(size, kMinTextFontSize, kMaxTextFontSize); }

bool isFontSizeChange(double current, double next) { return std::abs(next - current) >= 0.01; }

double scrollZoomFactor(QPointF d) { return std::exp(-(d.x() + d.y()) * 0.002); }

std::optional<double> panZoomFactor(bool controlPressed, QPointF panDelta, double scale) {
  const bool pinch = std::abs(scale - 1.0) > 0.001;
  if (!controlPressed && !pinch) return std::nullopt;
  return (controlPressed ? scrollZoomFactor(panDelta) : 1.0) * (pinch ? scale : 1.0);
}

}  // namespace corvel
