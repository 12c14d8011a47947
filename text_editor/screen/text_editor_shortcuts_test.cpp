#include "text_editor/screen/text_editor_shortcuts.h"

#include <QKeySequence>

#include <gtest/gtest.h>

#include <cmath>

namespace corvel {
namespace {

using A = TextShortcutAction;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Meta = Qt::MetaModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Pad = Qt::KeypadModifier;

TEST(TextShortcuts, Table) {
  struct Case {
    Qt::KeyboardModifiers mods;
    Qt::Key key;
    std::optional<A> action;
  } cases[] = {
      {Ctrl, Qt::Key_B, A::toggleBold},
      {Meta, Qt::Key_B, A::toggleBold},
      {Ctrl, Qt::Key_I, A::toggleItalic},
      {Ctrl, Qt::Key_Z, A::undo},
      {Ctrl | Shift, Qt::Key_Z, A::redo},
      {Meta | Shift, Qt::Key_Z, A::redo},
      {Ctrl, Qt::Key_Y, A::redo},
      {Ctrl, Qt::Key_S, A::save},
      {Meta, Qt::Key_S, A::save},
      {Ctrl | Shift, Qt::Key_S, A::saveAs},
      {Ctrl, Qt::Key_F, A::search},
      {Meta, Qt::Key_F, A::search},
      {Ctrl, Qt::Key_V, A::paste},
      {Ctrl, Qt::Key_0, A::resetZoom},
      {Meta, Qt::Key_0, A::resetZoom},
      {Ctrl | Pad, Qt::Key_0, A::resetZoom},
      {Ctrl | Shift, Qt::Key_B, A::consume},
      {Ctrl | Shift, Qt::Key_C, A::consume},
      {Meta | Shift, Qt::Key_O, A::consume},
      {Ctrl, Qt::Key_U, A::consume},
      {Ctrl | Shift, Qt::Key_U, A::consume},
      {Ctrl, Qt::Key_K, A::consume},
      {Meta, Qt::Key_G, A::consume},
      {Ctrl, Qt::Key_QuoteLeft, A::consume},
      {Ctrl | Shift, Qt::Key_AsciiTilde, A::consume},  // Ctrl+Shift+back quote
      {Ctrl, Qt::Key_3, A::consume},
      {Ctrl | Shift, Qt::Key_Exclam, A::consume},  // Ctrl+Shift+1
      {Ctrl | Shift, Qt::Key_AsciiCircum, A::consume},  // Ctrl+Shift+6
      {Ctrl, Qt::Key_7, std::nullopt},
      {Ctrl | Pad, Qt::Key_Plus, A::zoomIn},
      {Ctrl, Qt::Key_Equal, A::zoomIn},
      {Ctrl | Shift, Qt::Key_Plus, A::zoomIn},  // Ctrl+Shift+equals as Qt reports it
      {Ctrl | Shift, Qt::Key_Equal, A::zoomIn},
      {Meta, Qt::Key_Equal, std::nullopt},  // the zoom keys are for Ctrl only
      {Ctrl, Qt::Key_Minus, A::zoomOut},
      {Ctrl | Pad, Qt::Key_Minus, A::zoomOut},
      {Qt::NoModifier, Qt::Key_Escape, A::closeSearch},
      {Shift, Qt::Key_Escape, std::nullopt},
      {Ctrl | Meta, Qt::Key_S, std::nullopt},  // only one primary modifier
      {Ctrl | Alt, Qt::Key_S, std::nullopt},
      {Ctrl | Alt, Qt::Key_B, std::nullopt},
      {Ctrl, Qt::Key_C, std::nullopt},  // copy stays the view's own
      {Ctrl, Qt::Key_A, std::nullopt},
      {Qt::NoModifier, Qt::Key_S, std::nullopt},
  };
  for (const auto& c : cases) {
    const QKeyCombination keys(c.mods, c.key);
    EXPECT_EQ(textShortcutFor(keys), c.action) << QKeySequence(keys).toString().toStdString();
  }
}

TEST(TextShortcuts, RichTableIsCtrlThenMetaAndEditOnlyMarks) {
  const auto& rich = richTextShortcuts();
  ASSERT_FALSE(rich.empty());
  EXPECT_EQ(rich.front().keys, QKeyCombination(Ctrl, Qt::Key_B));
  EXPECT_EQ(rich.size() % 2, 0u);
  const size_t half = rich.size() / 2;
  for (size_t i = 0; i < half; ++i) {
    EXPECT_TRUE(rich[i].keys.keyboardModifiers().testFlag(Ctrl));
    EXPECT_FALSE(rich[i].keys.keyboardModifiers().testFlag(Meta));
    EXPECT_EQ(rich[i + half].action, rich[i].action);
    EXPECT_EQ(rich[i + half].keys.key(), rich[i].keys.key());
    EXPECT_TRUE(rich[i + half].keys.keyboardModifiers().testFlag(Meta));
  }
  for (A a : {A::toggleBold, A::toggleItalic, A::undo, A::redo}) EXPECT_TRUE(isEditOnly(a));
  for (A a : {A::save, A::saveAs, A::search, A::paste, A::resetZoom, A::zoomIn, A::zoomOut, A::consume})
    EXPECT_FALSE(isEditOnly(a)) << static_cast<int>(a);
}

TEST(TextZoom, Rules) {
  EXPECT_EQ(clampTextFontSize(11.9), 12.0);
  EXPECT_EQ(clampTextFontSize(40.1), 40.0);
  EXPECT_EQ(clampTextFontSize(18.0), 18.0);
  EXPECT_FALSE(isFontSizeChange(18.0, 18.009));
  EXPECT_TRUE(isFontSizeChange(18.0, 18.01));
  EXPECT_NEAR(scrollZoomFactor({0, 100}), std::exp(-0.2), 1e-12);   // down: smaller
  EXPECT_NEAR(scrollZoomFactor({0, -100}), std::exp(0.2), 1e-12);   // up: larger
  EXPECT_NEAR(scrollZoomFactor({30, 20}), std::exp(-0.1), 1e-12);
  struct Case {
    bool ctrl;
    QPointF pan;
    double scale;
    std::optional<double> factor;
  } cases[] = {
      {false, {0, 50}, 1.0, std::nullopt},     // a plain two-finger pan scrolls
      {false, {0, 50}, 1.0005, std::nullopt},  // too small for a pinch
      {false, {0, 50}, 1.2, 1.2},              // a pinch ignores the pan
      {true, {0, 50}, 1.0, std::exp(-0.1)},
      {true, {0, 50}, 0.8, std::exp(-0.1) * 0.8},
  };
  for (const auto& c : cases) {
    const auto f = panZoomFactor(c.ctrl, c.pan, c.scale);
    ASSERT_EQ(f.has_value(), c.factor.has_value()) << c.ctrl << " " << c.scale;
    if (f) {
      EXPECT_NEAR(*f, *c.factor, 1e-12);
    }
  }
  // Four steps in and a reset: 18 × 1.1⁴ ≈ 26.35.
  double size = kDefaultTextFontSize;
  for (int i = 0; i < 4; ++i) size = clampTextFontSize(size * kZoomStep);
  EXPECT_NEAR(size, 26.3538, 1e-3);
}

}  // namespace
}  // namespace corvel
