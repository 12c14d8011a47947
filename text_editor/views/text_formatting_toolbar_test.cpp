/*
 * Tests the formatting bar and the formatting service it reads. The tests cover the snapshot at
 * several carets, the gathering of changes into one notification, the bar's controls and their
 * effect on the document, and read mode. They also check how the heading menu is painted in both
 * themes at three screen scales. Each test starts from a fresh fixture whose editor holds a
 * level-2 heading, a plain line with a bold word, and a level-1 heading. Changes reach a snapshot
 * only after the event loop runs, so the tests call settle before they check.
 */
#include "text_editor/views/text_formatting_toolbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/testing/test_support.h"
#include "text_editor/services/text_editor_service.h"

namespace corvel {
namespace {

using rich_text::TextSelection;

// Every test gets its own tab, file and editor services, so no state carries over from one test to
// the next.
struct ToolbarFixture : ::testing::Test {
  std::shared_ptr<TabService> tabs = std::make_shared<TabService>();
  std::shared_ptr<FileService> files = std::make_shared<FileService>(std::make_shared<dialogs::ScriptedFileDialogs>());
  std::shared_ptr<TextEditorService> service = std::make_shared<TextEditorService>(files, tabs);

  // Runs before each test, so every test starts from the same content with an empty undo history.
  void SetUp() override {
    service->initialize(QStringLiteral("## Second\nplain **bold**\n# First"), std::nullopt, true, false,
                        QStringLiteral("t"));
  }
  // Runs the event loop three times, so changes posted for later, and any that those post in turn,
  // have arrived before a check.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(ToolbarFixture, SnapshotFollowsTheSelection) {
  // A service built straight over the controller, with no bar, so the snapshot is tested on its
  // own.
  EditorFormattingService formatting(service->controller());
  struct Case {
    int caret;
    FormattingSnapshot expected;
  };
  // Only the first flag and the fourth field vary here. The first flag is true just where the
  // caret follows bold text. The fourth field is the heading level, 0 on a plain line.
  const Case cases[] = {
      {3, {false, false, false, 2, false}},   // inside the level-2 heading
      {9, {false, false, false, 0, false}},   // plain line start
      {17, {true, false, false, 0, false}},   // after "bo" of the bold word
      {24, {false, false, false, 1, false}},  // the level-1 heading
  };
  for (const Case& c : cases) {
    // Moving the caret alone, with no edit, refreshes the snapshot once events are processed.
    service->controller().updateSelection(TextSelection::collapsed(c.caret));
    settle();
    EXPECT_EQ(formatting.value(), c.expected) << "caret " << c.caret;
  }
}

TEST_F(ToolbarFixture, OneRefreshPerEventAndNoneAfterDispose) {
  EditorFormattingService formatting(service->controller());
  int told = 0;
  formatting.addListener([&] { ++told; });
  service->controller().updateSelection({9, 14});
  service->toggleBold();  // document change, selection style and history in one event
  // No listener is told synchronously; the changes are gathered and reported later.
  EXPECT_EQ(told, 0);
  settle();
  // The three changes yield exactly one notification, after which the snapshot shows the bold
  // selection and an undo step.
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(formatting.value().bold);
  EXPECT_TRUE(formatting.value().canUndo);
  service->toggleItalic();
  // Disposed while italic's change is still pending: no listener is told, and the snapshot keeps
  // the state from before the toggle.
  formatting.dispose();
  settle();
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(formatting.value().italic);
}

TEST_F(ToolbarFixture, BarShowsAndAppliesFormatting) {
  TextFormattingToolbar bar(service, false);
  EXPECT_EQ(bar.height(), 40);
  // Checked on all five controls, the heading menu included.
  for (QWidget* w : std::initializer_list<QWidget*>{bar.undoButton(), bar.redoButton(), bar.headingMenu(),
                                                    bar.boldButton(), bar.italicButton()})
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(bar.undoButton()->toolTip(), QStringLiteral("Undo (Ctrl+Z)"));
  EXPECT_EQ(bar.redoButton()->toolTip(), QStringLiteral("Redo (Ctrl+Shift+Z)"));
  EXPECT_EQ(bar.boldButton()->toolTip(), QStringLiteral("Bold (Ctrl+B)"));
  EXPECT_EQ(bar.italicButton()->toolTip(), QStringLiteral("Italic (Ctrl+I)"));
  service->controller().updateSelection(TextSelection::collapsed(3));
  settle();
  EXPECT_EQ(bar.headingMenu()->currentText(), QStringLiteral("Heading 2"));
  // A freshly initialized document has nothing to undo.
  EXPECT_FALSE(bar.undoButton()->isEnabled());

  // Choosing "Heading 1" on the plain line, then undo.
  service->controller().updateSelection(TextSelection::collapsed(10));
  settle();
  EXPECT_EQ(bar.headingMenu()->currentText(), QStringLiteral("Normal"));
  // Taken just before the edit, so the check below proves the heading change, its selection style
  // and its history entry cause exactly one rebuild.
  const int before = bar.rebuildCount();
  // Emitted directly, as a user's pick would be. Index 1 is "Heading 1" and index 0 is "Normal".
  bar.headingMenu()->activated(1);
  settle();
  // The plain line, now the second serialized line, begins with the level-1 Markdown marker.
  EXPECT_EQ(service->serializedContent().split(u'\n')[1].left(2), QStringLiteral("# "));
  EXPECT_EQ(bar.headingMenu()->currentText(), QStringLiteral("Heading 1"));
  EXPECT_TRUE(bar.undoButton()->isEnabled());
  EXPECT_EQ(bar.rebuildCount(), before + 1);
  // Undo through the bar's button restores the plain line and makes redo available.
  bar.undoButton()->click();
  settle();
  EXPECT_EQ(bar.headingMenu()->currentText(), QStringLiteral("Normal"));
  EXPECT_TRUE(bar.redoButton()->isEnabled());

  // Choosing "Normal" removes a heading.
  service->controller().updateSelection(TextSelection::collapsed(2));
  // No settle between moving the caret and the pick: the pick applies to the caret's line at once.
  bar.headingMenu()->activated(0);
  settle();
  EXPECT_TRUE(service->serializedContent().startsWith(QStringLiteral("Second")));

  service->controller().updateSelection({9, 14});
  // Clicking bold both checks the button and changes the service's own bold state.
  bar.boldButton()->click();
  settle();
  EXPECT_TRUE(bar.boldButton()->isChecked());
  EXPECT_TRUE(service->isBold());
}

TEST_F(ToolbarFixture, ReadModeDisablesEverything) {
  service->controller().updateSelection({13, 17});  // bold text
  // Italic is added over bold text before the bar exists, so the bar starts from a snapshot that
  // is both bold and italic.
  service->toggleItalic();
  TextFormattingToolbar bar(service, true);
  settle();
  for (QWidget* w : std::initializer_list<QWidget*>{bar.undoButton(), bar.redoButton(), bar.headingMenu(),
                                                    bar.boldButton(), bar.italicButton()})
    EXPECT_FALSE(w->isEnabled());
  // In read mode the toggles are also unchecked, not only disabled, although the selection is bold
  // and italic.
  EXPECT_FALSE(bar.boldButton()->isChecked());
  EXPECT_FALSE(bar.italicButton()->isChecked());
  // Leaving read mode restores the checks and undo at once, with no event loop pass in between.
  bar.setReadMode(false);
  EXPECT_TRUE(bar.boldButton()->isChecked());
  EXPECT_TRUE(bar.italicButton()->isChecked());
  EXPECT_TRUE(bar.undoButton()->isEnabled());
}

// The application's look in one theme, as the root view sets it; the previous one is put back.
struct ThemedApplication {
  // Member initializers run before the constructor body, so these hold the look in force before
  // the theme is set.
  QPalette previousPalette = QApplication::palette();
  QString previousSheet = qApp->styleSheet();
  explicit ThemedApplication(const Theme& theme) {
    QApplication::setPalette(theme.palette());
    qApp->setStyleSheet(theme.styleSheet());
  }
  ~ThemedApplication() {
    // Restored in the reverse order of the setting.
    qApp->setStyleSheet(previousSheet);
    QApplication::setPalette(previousPalette);
  }
};

struct LookCase {
  const char* name;
  const Theme& theme;
  qreal scale;
};
// Every pairing of the two themes with the scales 1, 1.5 and 2.
const LookCase kLookCases[] = {
    {"light 1", AppTheme::light(), 1.0}, {"light 1.5", AppTheme::light(), 1.5},
    {"light 2", AppTheme::light(), 2.0}, {"dark 1", AppTheme::dark(), 1.0},
    {"dark 1.5", AppTheme::dark(), 1.5}, {"dark 2", AppTheme::dark(), 2.0},
};

// Gives the opaque colour a translucent one shows over an opaque one. For example, white at alpha
// 0.4 over black gives 0.4 in each channel. The lower colour's alpha is ignored.
QColor over(const QColor& top, const QColor& below) {
  const float a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a),
                          top.greenF() * a + below.greenF() * (1 - a),
                          top.blueF() * a + below.blueF() * (1 - a));
}

// The sum of absolute channel differences, from 0 to 765, ignoring alpha. For example, (10,20,30)
// and (13,18,30) are 5 apart.
int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

// The bar painted as on a screen of the case's scale, and where its heading menu's parts are.
struct PaintedBar {
  QImage image;
  QRectF box;    // the menu's outline
  QRectF text;   // where its current item's name is written
  QRectF arrow;  // the drop-down's middle, where its arrow is

  PaintedBar(TextFormattingToolbar& bar, qreal scale) {
    // Shown and given event loop passes, so layout and style sheet are applied before painting.
    bar.resize(480, bar.height());
    bar.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // Sized in device pixels with the ratio set, so render paints in bar coordinates at the case's
    // density; 480×40 at scale 1.5 gives 720×60.
    image = QImage((QSizeF(bar.size()) * scale).toSize(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    // Starts transparent, so any pixel the bar leaves unpainted is told apart from an opaque fill.
    image.fill(Qt::transparent);
    bar.render(&image);
    const QComboBox* menu = bar.headingMenu();
    // The menu's top-left corner in bar coordinates, used to shift its subcontrol rects into the
    // bar's frame.
    const QPointF at = menu->mapTo(&bar, QPoint(0, 0));
    // An option filled from the menu, so the style reports the same subcontrol rects it paints.
    QStyleOptionComboBox opt;
    opt.initFrom(menu);
    opt.currentText = menu->currentText();
    auto part = [&](QStyle::SubControl sc) {
      return QRectF(menu->style()->subControlRect(QStyle::CC_ComboBox, &opt, sc, menu))
          .translated(at);
    };
    box = QRectF(menu->rect()).translated(at);
    text = part(QStyle::SC_ComboBoxEditField);
    const QRectF dropDown = part(QStyle::SC_ComboBoxArrow);
    // A 12 by 8 area centred in the drop-down, so the arrow is sampled and not the drop-down's
    // edges.
    arrow = QRectF(0, 0, 12, 8);
    arrow.moveCenter(dropDown.center());
  }

  // Calls f with the bar coordinates of each device pixel's centre in the area, and its colour.
  template <class F>
  void eachPixel(const QRectF& area, F f) const {
    const qreal s = image.devicePixelRatio();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        // Mapped back through the ratio; at scale 2, pixel (3, 0) has its centre at (1.75, 0.25).
        // The whole image is scanned, not only the area's bounds.
        const QPointF centre((x + 0.5) / s, (y + 0.5) / s);
        if (area.contains(centre)) f(centre, image.pixel(x, y));
      }
  }

  // The pixel of the area that stands out most from its fill: the core of a glyph's strokes.
  QRgb inkOf(const QRectF& area, QRgb fill) const {
    // Starts at the fill, so an area of nothing but fill returns the fill itself. The strict
    // comparison keeps the first pixel of a tie.
    QRgb best = fill;
    eachPixel(area, [&](QPointF, QRgb px) {
      if (distance(px, fill) > distance(best, fill)) best = px;
    });
    return best;
  }
};

using TextFormattingToolbarLook = ToolbarFixture;

// In read mode the heading's name and arrow are drawn in the colour of the other greyed
// controls; outside it the name is in the text colour.
TEST_F(TextFormattingToolbarLook, HeadingMenuIsInTheDisabledColourInReadMode) {
  // The plain line, so every bar below shows "Normal" and the same name is measured.
  service->controller().updateSelection(TextSelection::collapsed(10));  // the plain line
  settle();
  for (const LookCase& c : kLookCases) {
    SCOPED_TRACE(c.name);
    ThemedApplication look(c.theme);
    const QPalette palette = c.theme.palette();
    const QColor fill = c.theme.inputFillColor();
    // Blended over the menu's fill, as the palette's disabled colour may be translucent.
    const QColor disabled = over(palette.color(QPalette::Disabled, QPalette::ButtonText), fill);
    for (const bool read : {true, false}) {
      SCOPED_TRACE(read ? "read" : "edit");
      // A new bar for each theme, scale and mode, built after the theme is applied to the
      // application so its style sheet is in force.
      TextFormattingToolbar bar(service, read, c.theme);
      ASSERT_EQ(bar.headingMenu()->currentText(), QStringLiteral("Normal"));
      const PaintedBar painted(bar, c.scale);
      const QColor text =
          read ? disabled : over(palette.color(QPalette::Active, QPalette::ButtonText), fill);
      // The strongest ink within the edit field's rect. A tolerance of 40 over three channels
      // allows for antialiasing and the rounding of blended colours.
      const QRgb ink = painted.inkOf(painted.text, fill.rgb());
      EXPECT_LE(distance(ink, text.rgb()), 40) << "text " << QColor(ink).name().toStdString()
                                               << ", expected " << text.name().toStdString();
      if (read) {
        // Only in read mode is the arrow compared with the greyed colour.
        const QRgb arrow = painted.inkOf(painted.arrow, fill.rgb());
        EXPECT_LE(distance(arrow, disabled.rgb()), 40)
            << "arrow " << QColor(arrow).name().toStdString() << ", expected "
            << disabled.name().toStdString();
      }
    }
  }
}

// The drop-down draws its arrow within the box's rounded right end and nothing over the corners
// outside that end, which show the bar.
TEST_F(TextFormattingToolbarLook, DropDownStaysInsideTheRoundedEnd) {
  for (const LookCase& c : kLookCases) {
    SCOPED_TRACE(c.name);
    ThemedApplication look(c.theme);
    // The window colour, which the pixels beyond the rounded end must show.
    const QRgb background = c.theme.palette().color(QPalette::Window).rgb();
    const QRgb fill = c.theme.inputFillColor().rgb();
    for (const bool read : {true, false}) {
      SCOPED_TRACE(read ? "read" : "edit");
      TextFormattingToolbar bar(service, read, c.theme);
      const PaintedBar painted(bar, c.scale);
      const QRectF& box = painted.box;
      // The outline's corner radius is 12, or half the height of a lower box; a box 20 high gives
      // 10.
      const qreal radius = std::min<qreal>(12, box.height() / 2);
      int outside = 0, covered = 0;
      for (const bool top : {true, false}) {
        // The corner circle's centre, one radius in from the right edge and from the top or the
        // bottom.
        const QPointF centre(box.right() - radius,
                             top ? box.top() + radius : box.bottom() - radius);
        painted.eachPixel(box, [&](QPointF at, QRgb px) {
          // A pixel counts as being in the corner only when it lies past the circle's centre both
          // to the right and toward that corner's edge.
          const bool corner =
              at.x() > centre.x() && (top ? at.y() < centre.y() : at.y() > centre.y());
          // A pixel and a half off the outline, clear of its antialiasing.
          if (!corner || std::hypot(at.x() - centre.x(), at.y() - centre.y()) < radius + 1.5)
            return;
          ++outside;
          // A tolerance of only 6, since these pixels should be plain background.
          if (distance(px, background) > 6) ++covered;
        });
      }
      // Ensures some pixels were tested, so a covered count of zero means something.
      EXPECT_GT(outside, 0);
      EXPECT_EQ(covered, 0) << "of " << outside << " pixels outside the rounded end";
      // A distance over 60 from the fill in the arrow area shows an arrow was painted, so a
      // missing arrow cannot pass the corner check.
      EXPECT_GT(distance(painted.inkOf(painted.arrow, fill), fill), 60) << "no arrow drawn";
    }
  }
}

TEST_F(ToolbarFixture, NewServiceGetsANewWatcher) {
  TextFormattingToolbar bar(service, false);
  auto other = std::make_shared<TextEditorService>(files, tabs);
  other->initialize(QStringLiteral("# Top"), std::nullopt, true, false, QStringLiteral("u"));
  bar.setService(other);
  settle();
  // The bar now reads the other service, whose single line is a level-1 heading.
  EXPECT_EQ(bar.formatting().heading, 1);
  service->controller().updateSelection(TextSelection::collapsed(12));
  // An edit to the first service after the switch must not reach the bar: canUndo stays false for
  // the untouched new service.
  service->toggleBold();
  settle();
  EXPECT_EQ(bar.formatting().heading, 1);
  EXPECT_FALSE(bar.formatting().canUndo);
}

}  // namespace
}  // namespace corvel
