#include "pdf_reader/views/pdf_highlight_palette.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include "pdf_reader/services/pdf_highlight_color_service.h"
#include "platform/testing/test_support.h"

namespace corvel {
namespace {

class PdfHighlightPaletteTest : public ::testing::Test {
 protected:
  std::shared_ptr<PdfHighlightColorService> colors =
      std::make_shared<PdfHighlightColorService>(std::make_shared<preferences::MemoryPreferencesStore>());

  static PdfHighlightSwatch* current(const PdfHighlightPalette& p) {
    PdfHighlightSwatch* found = nullptr;
    for (auto* s : p.swatches())
      if (s->isCurrent()) found = s;
    return found;
  }
};

TEST_F(PdfHighlightPaletteTest, TypedHexIsCheckedAndKeptAsTyped) {
  PdfHighlightPalette palette(colors, 0xFFFFEB3B);
  EXPECT_EQ(palette.hexField()->text(), "FFEB3B");
  struct Case {
    const char* typed;
    std::optional<QRgb> color;
    bool error;
  } cases[] = {
      {"#a1B2c3", 0xFFA1B2C3, false},
      {"12345", 0xFFA1B2C3, true},
      {"GGGGGG", 0xFFA1B2C3, true},
      {"00ff00", 0xFF00FF00, false},
  };
  for (const Case& c : cases) {
    palette.typeHex(c.typed);
    EXPECT_EQ(palette.currentColor(), c.color) << c.typed;
    EXPECT_EQ(palette.hexError().has_value(), c.error) << c.typed;
    if (c.error) {
      EXPECT_EQ(*palette.hexError(), "Enter six hex digits");
    }
    EXPECT_EQ(palette.useButton()->isEnabled(), !c.error) << c.typed;
    EXPECT_EQ(palette.hexField()->text(), c.typed);
  }
  palette._select(0xFF81C784);
  EXPECT_EQ(palette.hexField()->text(), "81C784");
  EXPECT_FALSE(palette.hexError());
}

TEST_F(PdfHighlightPaletteTest, SlidersReplaceOneComponent) {
  PdfHighlightPalette palette(colors, 0xFFFFEB3B);
  palette.slider(1)->setValue(128);
  EXPECT_EQ(palette.currentColor(), 0xFFFF803Bu);
  EXPECT_EQ(palette.hexField()->text(), "FF803B");
  EXPECT_EQ(palette.slider(0)->value(), 255);
  palette.moveSlider(2, 17.6);
  EXPECT_EQ(palette.currentColor(), 0xFFFF8012u);
}

TEST_F(PdfHighlightPaletteTest, NoColourAndSwatches) {
  PdfHighlightPalette palette(colors, std::nullopt);
  ASSERT_NE(current(palette), nullptr);
  EXPECT_EQ(current(palette)->color(), std::nullopt);
  EXPECT_EQ(current(palette)->borderWidth(), 3);
  EXPECT_EQ(current(palette)->toolTip(), "None");
  EXPECT_TRUE(palette.hexField()->text().isEmpty());
  for (int ch = 0; ch < 3; ++ch) EXPECT_FALSE(palette.slider(ch)->isEnabled());
  EXPECT_TRUE(palette.recentHeading()->isHidden()) << "no recent colours";
  // The presets, then the no-colour swatch.
  QStringList tips;
  for (auto* s : palette.swatches()) tips << s->toolTip();
  EXPECT_EQ(tips, QStringList({"#ffeb3b", "#81c784", "#64b5f6", "#f06292", "#ffb74d", "#ba68c8", "None"}));
  palette.useButton()->click();
  ASSERT_TRUE(palette.paletteResult());
  EXPECT_EQ(palette.paletteResult()->color, std::nullopt);
}

TEST_F(PdfHighlightPaletteTest, RecentColoursFollowTheService) {
  PdfHighlightPalette palette(colors, 0xFF64B5F6);
  testing_support::waitFor(colors->selectColor(0xFF123456));
  EXPECT_FALSE(palette.recentHeading()->isHidden());
  EXPECT_EQ(palette.swatches().size(), 8);
  EXPECT_EQ(palette.swatches().back()->toolTip(), "#123456");
  palette.swatches().back()->click();
  EXPECT_EQ(palette.currentColor(), 0xFF123456u);
  EXPECT_EQ(current(palette), palette.swatches().back());
  EXPECT_EQ(palette.swatches().front()->borderWidth(), 1);
  // Cancel gives no result.
  palette.reject();
  EXPECT_FALSE(palette.paletteResult());
}

}  // namespace
}  // namespace corvel
