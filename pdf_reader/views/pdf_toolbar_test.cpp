#include "pdf_reader/views/pdf_toolbar.h"
#include "pdf_reader/views/pdf_search_bar.h"

#include <QApplication>
#include <QMenu>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "core/app/corvel_app.h"
#include "core/app/service_locator.h"
#include "core/theme/app_theme.h"
#include "pdf_reader/testing/reader_test_support.h"

namespace corvel {
namespace {

using testing_support::spinUntil;

TEST(PdfToolbarLayout, StepsByWidth) {
  struct Case {
    double w;
    PdfToolbarLayout expected;
  } cases[] = {
      {200, {true, 232, false, false, false, 0}},
      {231, {true, 232, false, false, false, 0}},
      {232, {false, 232, false, false, false, 0}},
      {339, {false, 339, false, false, false, 0}},
      {340, {false, 340, false, false, true, 102}},
      {439, {false, 439, false, false, true, 201}},
      {440, {false, 440, true, false, true, 120}},
      {559, {false, 559, true, false, true, 239}},
      {560, {false, 560, true, true, true, 120}},
      {1000, {false, 1000, true, true, true, 560}},
  };
  for (const auto& c : cases) EXPECT_EQ(pdfToolbarLayout(c.w), c.expected) << "w=" << c.w;
}

TEST(PdfToolbar, WidgetsFollowTheLayoutAndTheMenuKeepsEveryAction) {
  PdfToolbar bar;
  bar.setState({.hasSearcher = true, .currentPage = 3, .pageCount = 12, .isViewerReady = true});
  bar.show();
  struct Case {
    int w;
    bool zoomVisible;
    bool fieldInRow;
    int height;
  } cases[] = {{1000, true, true, 40}, {439, false, true, 40}, {339, false, false, 80}};
  for (const auto& c : cases) {
    bar.resize(c.w, bar.height());
    QApplication::processEvents();
    EXPECT_EQ(bar.button("ZoomInButton")->isVisibleTo(&bar), c.zoomVisible) << c.w;
    EXPECT_EQ(bar.findChild<QScrollArea*>("PageFieldLine")->isVisibleTo(&bar), !c.fieldInRow) << c.w;
    EXPECT_EQ(bar.height(), c.height) << c.w;
  }
  std::unique_ptr<QMenu> menu(bar.buildOverflowMenu(nullptr));
  QStringList entries;
  for (QAction* a : menu->actions()) entries << a->text();
  EXPECT_EQ(entries, QStringList({"Clear selected highlighting", "Save", "Save As\u2026", "Highlight color\u2026",
                                  "Toggle thumbnails", "Zoom in", "Zoom out", "Enable OCR",
                                  "Disable popup dictionary"}));
  int zoomIns = 0;
  bar.onZoomIn = [&] { ++zoomIns; };
  menu->actions()[5]->trigger();
  EXPECT_EQ(zoomIns, 1);

  bar.setState({.isViewerReady = false, .isOcrEnabled = true, .isPopupDictEnabled = false});
  std::unique_ptr<QMenu> off(bar.buildOverflowMenu(nullptr));
  EXPECT_FALSE(off->actions()[5]->isEnabled());
  EXPECT_EQ(off->actions()[7]->text(), "Disable OCR");
  EXPECT_EQ(off->actions()[8]->text(), "Enable popup dictionary");
  std::optional<bool> ocr;
  bar.onOcrToggle = [&](bool v) { ocr = v; };
  off->actions()[7]->trigger();
  EXPECT_EQ(ocr, false);
  bar.button("OcrButton")->click();
  EXPECT_EQ(ocr, false);
  auto* ocrLabel = static_cast<PdfSwitchButton*>(bar.button("OcrButton"));
  auto* dictLabel = static_cast<PdfSwitchButton*>(bar.button("DictButton"));
  EXPECT_EQ(ocrLabel->labelFont().weight(), QFont::DemiBold);
  EXPECT_EQ(ocrLabel->labelColor(), bar.palette().color(QPalette::WindowText));
  EXPECT_EQ(dictLabel->labelFont().weight(), QFont::Normal);
  EXPECT_EQ(dictLabel->labelColor(), bar.palette().color(QPalette::PlaceholderText));
  EXPECT_FALSE(bar.button("SearchButton")->isEnabled());
  std::optional<bool> dict;
  bar.onPopupDictToggle = [&](bool v) { dict = v; };
  bar.button("DictButton")->click();
  EXPECT_EQ(dict, true);
}

TEST(PdfToolbar, HighlightGroupFollowsEditStateSelectionAndColour) {
  PdfToolbar bar;
  bar.show();
  struct Case {
    bool canEdit;
    bool hasSelection;
    std::optional<QRgb> color;
    const char* tooltip;
    bool highlightEnabled;
  } cases[] = {
      {true, true, 0xFFFFEB3B, "Highlight selected text", true},
      {true, false, 0xFFFFEB3B, "Highlight selected text", false},
      {true, true, std::nullopt, "Clear selected highlighting", true},
      {false, true, 0xFFFFEB3B, "Highlight selected text", false},
  };
  for (const Case& c : cases) {
    PdfToolbarState s;
    s.canEdit = c.canEdit;
    s.hasSelection = c.hasSelection;
    s.selectedColor = c.color;
    bar.setState(s);
    EXPECT_EQ(bar.button("HighlightButton")->toolTip(), c.tooltip);
    EXPECT_EQ(bar.button("HighlightButton")->isEnabled(), c.highlightEnabled) << c.tooltip;
    EXPECT_EQ(bar.button("HighlightColorButton")->isEnabled(), c.canEdit);
    EXPECT_EQ(bar.button("SaveButton")->isEnabled(), c.canEdit);
    std::unique_ptr<QMenu> menu(bar.buildOverflowMenu(nullptr));
    EXPECT_EQ(menu->actions()[0]->text(), c.tooltip);
    EXPECT_EQ(menu->actions()[0]->isEnabled(), c.highlightEnabled);
  }
  int saves = 0;
  bar.onSave = [&] { ++saves; };
  bar.button("SaveButton")->click();
  EXPECT_EQ(saves, 0) << "disabled without canEdit";
  for (auto [w, visible] : {std::pair{560, true}, {559, false}}) {
    bar.resize(w, bar.height());
    QApplication::processEvents();
    EXPECT_EQ(bar.button("SaveButton")->isVisibleTo(&bar), visible) << w;
  }
}

// The colour of a button's glyph: its most opaque pixel.
QRgb inkOf(const QToolButton* button) {
  const QImage image = button->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
  QRgb best = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > qAlpha(best)) best = image.pixel(x, y);
  return best | 0xFF000000;
}

int colourDistance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The root view sets the application palette, which reaches the bars as a palette change
// (outside a running event loop the application does not hand it on, so the test sets it).
TEST(PdfToolbar, IconsFollowAThemeChange) {
  const QPalette before = QApplication::palette();
  PdfToolbar toolbar;
  toolbar.resize(900, 48);
  PdfSearchBar searchBar(QString(), nullptr);
  for (QRgb ink : {0xFFE8E8E8u, 0xFF1A1C1Eu}) {
    QPalette p = before;
    p.setColor(QPalette::WindowText, QColor::fromRgba(ink));
    toolbar.setPalette(p);
    searchBar.setPalette(p);
    for (const char* name : {"SearchButton", "ZoomInButton", "ZoomOutButton", "ThumbnailsButton", "MenuButton",
                             "HighlightColorButton", "SaveButton"})
      EXPECT_LE(colourDistance(inkOf(toolbar.button(QString::fromLatin1(name))), ink), 3) << name;
    for (const char* name : {"PreviousMatch", "NextMatch", "CloseSearch"})
      EXPECT_LE(colourDistance(inkOf(searchBar.findChild<QToolButton*>(QString::fromLatin1(name))), ink), 3)
          << name;
  }
}

// The root view changes the theme with the desktop's setting: it animates the palette, then
// sets the application's palette and style sheet. After each change both switch labels look as
// on a bar made fresh in that theme: the one that is on bold in the text colour, the other
// plain and muted.
TEST(PdfToolbar, SwitchLabelsKeepTheirLookThroughThemeChanges) {
  const QPalette applicationPalette = QApplication::palette();
  const QString applicationSheet = qApp->styleSheet();
  serviceLocator().reset();
  auto themes = std::make_shared<ThemeService>();
  serviceLocator().registerSingleton<ThemeService>(themes);
  const PdfToolbarState state{.hasSearcher = true, .pageCount = 3, .isViewerReady = true,
                              .isOcrEnabled = false, .isPopupDictEnabled = true};
  {
    PdfToolbar* bar = nullptr;
    CorvelApp root([&](QWidget* parent) {
      bar = new PdfToolbar(parent);
      bar->setState(state);
      return bar;
    });
    root.resize(700, 200);
    root.show();
    QApplication::processEvents();
    auto looksFresh = [&](const char* name) {
      PdfToolbar fresh;
      fresh.setState(bar->state());
      fresh.resize(bar->size());
      fresh.show();
      QApplication::processEvents();
      return bar->button(name)->grab().toImage() == fresh.button(name)->grab().toImage();
    };
    EXPECT_TRUE(looksFresh("DictButton")) << "before any change";
    for (const bool dark : {true, false, true}) {
      SCOPED_TRACE(dark ? "dark" : "light");
      themes->setSystemIsDark(dark);
      spinUntil([&] { return qApp->styleSheet() == themes->shownTheme().styleSheet(); });
      QApplication::processEvents();
      EXPECT_TRUE(looksFresh("DictButton"));
      EXPECT_TRUE(looksFresh("OcrButton"));
    }
    // And with the switches the other way round.
    bar->setState({.isOcrEnabled = true, .isPopupDictEnabled = false});
    themes->setSystemIsDark(false);
    spinUntil([&] { return qApp->styleSheet() == themes->shownTheme().styleSheet(); });
    QApplication::processEvents();
    EXPECT_TRUE(looksFresh("DictButton"));
    EXPECT_TRUE(looksFresh("OcrButton"));
  }
  qApp->setStyleSheet(applicationSheet);
  QApplication::setPalette(applicationPalette);
  serviceLocator().reset();
}

TEST(PdfPageInput, ParsesWholePageNumbersInRange) {
  struct Case {
    const char* text;
    std::optional<int> expected;
  } cases[] = {{"1", 1}, {"12", 12}, {" 7 ", 7}, {"0", std::nullopt}, {"13", std::nullopt},
               {"-1", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"2.5", std::nullopt},
               {"3a", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parsePageNumber(c.text, 12), c.expected) << c.text;
}

TEST(PdfPageInput, SubmitsValidPagesAndAlwaysLeavesEditing) {
  QWidget window;
  auto* input = new PdfPageInput(&window);
  auto* other = new QLineEdit(&window);
  other->move(0, 100);
  window.show();
  input->setPages(3, 12);
  EXPECT_EQ(input->displayText(), "3 / 12");
  std::vector<int> submitted;
  input->onPageSubmitted = [&](int p) { submitted.push_back(p); };
  for (const char* text : {"0", "abc", "13", "5"}) {
    input->startEditing();
    ASSERT_TRUE(input->isEditing());
    EXPECT_EQ(input->field()->text(), "3");
    input->field()->setText(text);
    input->_submit();
    EXPECT_FALSE(input->isEditing());
  }
  EXPECT_EQ(submitted, std::vector<int>{5});
  // Losing the focus discards the typed number.
  input->startEditing();
  reader_testing::pump(20);
  input->field()->setText("9");
  other->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(input->isEditing());
  EXPECT_EQ(input->field()->text(), "3");
  EXPECT_EQ(submitted.size(), 1u);
}

}  // namespace
}  // namespace corvel
