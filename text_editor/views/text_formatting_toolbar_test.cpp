#include "text_editor/views/text_formatting_toolbar.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QToolButton>

#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/testing/test_support.h"
#include "text_editor/services/text_editor_service.h"

namespace corvel {
namespace {

using rich_text::TextSelection;

struct ToolbarFixture : ::testing::Test {
  std::shared_ptr<TabService> tabs = std::make_shared<TabService>();
  std::shared_ptr<FileService> files = std::make_shared<FileService>(std::make_shared<dialogs::ScriptedFileDialogs>());
  std::shared_ptr<TextEditorService> service = std::make_shared<TextEditorService>(files, tabs);

  void SetUp() override {
    service->initialize(QStringLiteral("## Second\nplain **bold**\n# First"), std::nullopt, true, false,
                        QStringLiteral("t"));
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(ToolbarFixture, SnapshotFollowsTheSelection) {
  EditorFormattingService formatting(service->controller());
  struct Case {
    int caret;
    FormattingSnapshot expected;
  };
  const Case cases[] = {
      {3, {false, false, false, 2, false}},   // inside the level-2 heading
      {9, {false, false, false, 0, false}},   // plain line start
      {17, {true, false, false, 0, false}},   // after "bo" of the bold word
      {24, {false, false, false, 1, false}},  // the level-1 heading
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(told, 0);
  settle();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(formatting.value().bold);
  EXPECT_TRUE(formatting.value().canUndo);
  service->toggleItalic();
  formatting.dispose();
  settle();
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(formatting.value().italic);
}

TEST_F(ToolbarFixture, BarShowsAndAppliesFormatting) {
  TextFormattingToolbar bar(service, false);
  EXPECT_EQ(bar.height(), 40);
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
  EXPECT_FALSE(bar.undoButton()->isEnabled());

  // Choosing "Heading 1" on the plain line, then undo.
  service->controller().updateSelection(TextSelection::collapsed(10));
  settle();
  EXPECT_EQ(bar.headingMenu()->currentText(), QStringLiteral("Normal"));
  const int before = bar.rebuildCount();
  bar.headingMenu()->activated(1);
  settle();
  EXPECT_EQ(service->serializedContent().split(u'\n')[1].left(2), QStringLiteral("# "));
  EXPECT_EQ(bar.headingMenu()->currentText(), QStringLiteral("Heading 1"));
  EXPECT_TRUE(bar.undoButton()->isEnabled());
  EXPECT_EQ(bar.rebuildCount(), before + 1);
  bar.undoButton()->click();
  settle();
  EXPECT_EQ(bar.headingMenu()->currentText(), QStringLiteral("Normal"));
  EXPECT_TRUE(bar.redoButton()->isEnabled());

  // Choosing "Normal" removes a heading.
  service->controller().updateSelection(TextSelection::collapsed(2));
  bar.headingMenu()->activated(0);
  settle();
  EXPECT_TRUE(service->serializedContent().startsWith(QStringLiteral("Second")));

  service->controller().updateSelection({9, 14});
  bar.boldButton()->click();
  settle();
  EXPECT_TRUE(bar.boldButton()->isChecked());
  EXPECT_TRUE(service->isBold());
}

TEST_F(ToolbarFixture, ReadModeDisablesEverything) {
  service->controller().updateSelection({13, 17});  // bold text
  service->toggleItalic();
  TextFormattingToolbar bar(service, true);
  settle();
  for (QWidget* w : std::initializer_list<QWidget*>{bar.undoButton(), bar.redoButton(), bar.headingMenu(),
                                                    bar.boldButton(), bar.italicButton()})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_FALSE(bar.boldButton()->isChecked());
  EXPECT_FALSE(bar.italicButton()->isChecked());
  bar.setReadMode(false);
  EXPECT_TRUE(bar.boldButton()->isChecked());
  EXPECT_TRUE(bar.italicButton()->isChecked());
  EXPECT_TRUE(bar.undoButton()->isEnabled());
}

TEST_F(ToolbarFixture, NewServiceGetsANewWatcher) {
  TextFormattingToolbar bar(service, false);
  auto other = std::make_shared<TextEditorService>(files, tabs);
  other->initialize(QStringLiteral("# Top"), std::nullopt, true, false, QStringLiteral("u"));
  bar.setService(other);
  settle();
  EXPECT_EQ(bar.formatting().heading, 1);
  service->controller().updateSelection(TextSelection::collapsed(12));
  service->toggleBold();
  settle();
  EXPECT_EQ(bar.formatting().heading, 1);
  EXPECT_FALSE(bar.formatting().canUndo);
}

}  // namespace
}  // namespace corvel
