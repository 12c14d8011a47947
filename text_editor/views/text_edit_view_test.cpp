/*
 * Checks the edit view and the pieces it is built from. It covers the style sizes and surface
 * margins, the routing of every paste route to the screen's handler, and key bindings running. It
 * also checks that each new-line key inserts as Enter does, and that line pitch stays 1.5 times
 * the font size at every zoom without entering the document's history. The fixture builds a
 * TextEditorService over a file service with scripted dialogs and a tab service. It counts pastes
 * and saves through the options it hands each view.
 */
#include "text_editor/views/text_edit_view.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QMimeData>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QToolButton>
#include <QKeyEvent>
#include <QMenu>
#include <QDeadlineTimer>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/files/file_version.h"
#include "platform/rich_text/block_pitch.h"
#include "platform/testing/test_support.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/views/text_editor_styles.h"
#include "text_editor/views/text_editor_surface.h"
#include "text_editor/views/text_formatting_toolbar.h"

namespace corvel {
namespace {

// At size 18 the paragraph line is 18 × 1.5 = 27. The headings are 18 × 2.0, 1.6 and 1.3, that is
// 36, 28.8 and 23.4.
TEST(TextEditorStylesTest, SizesAndWeights) {
  const Theme& theme = AppTheme::light();
  const TextEditorTextStyle plain = textEditorParagraphStyle(theme, 18);
  EXPECT_DOUBLE_EQ(plain.fontSize, 18);
  EXPECT_DOUBLE_EQ(plain.lineHeightPixels(), 27);
  EXPECT_EQ(plain.weight, 400);
  EXPECT_EQ(plain.fontFamily, theme.fontFamily);
  const struct {
    int level;
    double size;
  } headings[] = {{1, 36}, {2, 28.8}, {3, 23.4}};
  for (const auto& h : headings) {
    const TextEditorTextStyle s = textEditorParagraphStyle(theme, 18, h.level);
    EXPECT_NEAR(s.fontSize, h.size, 1e-9) << h.level;
    EXPECT_EQ(s.weight, 700);
  }
  // Level 4 is no heading, so it keeps the plain weight.
  EXPECT_EQ(textEditorParagraphStyle(theme, 18, 4).weight, 400);
  // The strut follows the content style at size 20 and is not forced.
  const TextEditorStrutStyle strut = textEditorContentStrutStyle(theme, 20);
  EXPECT_DOUBLE_EQ(strut.fontSize, 20);
  EXPECT_DOUBLE_EQ(strut.height, 1.5);
  EXPECT_FALSE(strut.forceStrutHeight);
}

TEST(TextEditorSurfaceTest, SideMargins) {
  const struct {
    int width;
    int margin;
  } cases[] = {{1000, 70}, {2000, 220}, {880, 16}, {900, 16}, {905, 24}, {300, 16}};
  for (const auto& c : cases) EXPECT_EQ(TextEditorSurface::sideMargin(c.width), c.margin) << c.width;
  TextEditorSurface surface(new QWidget, AppTheme::light());
  surface.resize(1000, 400);
  surface.show();
  // Lets the resize reach the surface so its margins are applied before the card geometry is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(surface.card()->geometry().left(), 70);
  EXPECT_EQ(surface.card()->geometry().top(), 16);
  // The card starts at the side margin of 70 and the fixed top of 16, and spans the width minus
  // both margins.
  EXPECT_EQ(surface.card()->geometry().width(), 1000 - 140);
}

// Every view made from options() shares one controller, so the service sees its edits. The
// counters record calls to the paste handler and the Ctrl+S binding.
struct EditViewFixture : ::testing::Test {
  std::shared_ptr<TabService> tabs = std::make_shared<TabService>();
  std::shared_ptr<TextEditorService> service = std::make_shared<TextEditorService>(
      std::make_shared<FileService>(std::make_shared<dialogs::ScriptedFileDialogs>()), tabs);
  int pastes = 0;
  int saves = 0;

  TextEditViewOptions options() {
    TextEditViewOptions o;
    o.controller = &service->controller();
    o.fontSize = 18;
    // The handler ignores what it is given and only counts, so no paste changes the text.
    o.onPaste = [this](auto) { ++pastes; };
    o.shortcuts = {{QKeyCombination(Qt::ControlModifier, Qt::Key_S), [this] { ++saves; }}};
    return o;
  }
};

// Ctrl+V, Shift+Insert and the context menu's paste entry must each reach the handler once, giving
// 3, while the text stays "text".
TEST_F(EditViewFixture, EveryPasteIsTheRichPaste) {
  service->initialize(QStringLiteral("text"), std::nullopt, false, false, QStringLiteral("t"));
  TextEditView view(options());
  QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
  QKeyEvent ctrlV(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
  QApplication::sendEvent(view.editor(), &ctrlV);
  QKeyEvent shiftInsert(QEvent::KeyPress, Qt::Key_Insert, Qt::ShiftModifier);
  QApplication::sendEvent(view.editor(), &shiftInsert);
  // The caller owns the menu. The paste entry is found by its "edit-paste" object name.
  std::unique_ptr<QMenu> menu(view.editor()->createContextMenu());
  QAction* paste = nullptr;
  for (QAction* a : menu->actions())
    if (a->objectName() == u"edit-paste") paste = a;
  ASSERT_NE(paste, nullptr);
  paste->trigger();
  EXPECT_EQ(pastes, 3);
  EXPECT_EQ(service->plainText.value(), QStringLiteral("text"));
  QKeyEvent ctrlS(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier);
  // Ctrl+S is taken by the screen's binding, tried before the editor's own keys.
  QApplication::sendEvent(view.editor(), &ctrlS);
  EXPECT_EQ(saves, 1);
}

// Every key that makes a new line goes in as Enter does: through the insert rules (the line
// after a heading has none), as a line break of the document, one undo step, saved as "\n".
TEST_F(EditViewFixture, EveryNewLineKeyIsEnter) {
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  };
  const Key keys[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
      {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier},
      {"Shift+keypad Enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier},
      {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier},
      {"Ctrl+keypad Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier},
      {"Ctrl+Shift+Return", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier},
  };
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("notes.txt"));
  TextEditView view(options());
  auto press = [&](const Key& k) {
    // Each new-line key carries "\r" as its text and is followed by a typed x, so the result shows
    // where the line break landed.
    QKeyEvent event(QEvent::KeyPress, k.key, k.mods, QStringLiteral("\r"));
    QApplication::sendEvent(view.editor(), &event);
    QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QApplication::sendEvent(view.editor(), &x);
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    // The document is read as markdown, so "# Title" is a heading. Offset 5 puts the caret after
    // "Title", and the new line must come out plain.
    service->initialize(QStringLiteral("# Title"), std::nullopt, true, false, QStringLiteral("t"));
    service->controller().updateSelection(rich_text::TextSelection::collapsed(5));
    QCoreApplication::processEvents();
    press(k);
    EXPECT_EQ(service->serializedContent(), QStringLiteral("# Title\nx"));
    EXPECT_TRUE(service->isModified.value());

    // The file on disk and the tab's recorded version both match "ab", so the save is written.
    testing_support::writeFile(file, "ab");
    // A save writes only for its tab, against the version the tab read.
    const TabModelPtr tab = tabs->addTab(QStringLiteral("notes.txt"), DocumentType::text, file,
                                         QStringLiteral("ab"), false);
    tab->fileVersion = files::versionOfBytes("ab");
    // Read as plain text this time. The caret at offset 1 sits between a and b, giving "a\nxb".
    service->initialize(QStringLiteral("ab"), file, false, false, tab->id);
    service->controller().updateSelection(rich_text::TextSelection::collapsed(1));
    QCoreApplication::processEvents();
    press(k);
    EXPECT_EQ(service->plainText.value(), QStringLiteral("a\nxb"));
    QFuture<bool> saved = service->save();
    testing_support::waitFor(saved);
    EXPECT_TRUE(saved.result());
    EXPECT_EQ(testing_support::readFile(file), QByteArray("a\nxb"));
    // Two undos take back the x and the line break; the break alone is one step.
    service->undo();
    service->undo();
    EXPECT_EQ(service->plainText.value(), QStringLiteral("ab"));
  }
}

// Baselines of a block's lines in document coordinates (lays the document out).
std::vector<double> baselines(const QTextBlock& block) {
  // Forces the block to be laid out before its lines are read. Each baseline is the layout's top
  // plus the line's top plus its ascent.
  block.document()->documentLayout()->blockBoundingRect(block);
  std::vector<double> out;
  const QTextLayout* layout = block.layout();
  for (int i = 0; i < layout->lineCount(); ++i) {
    out.push_back(layout->position().y() + layout->lineAt(i).y() + layout->lineAt(i).ascent());
  }
  return out;
}

// The pitch of every line of a block, checked against one value (Qt keeps it in 1/64 pixel).
void expectPitch(const QTextBlock& block, double pitch) {
  const std::vector<double> lines = baselines(block);
  // A pitch needs at least two lines, hence the wrapping text.
  ASSERT_GE(lines.size(), 2u) << "block " << block.blockNumber();
  // 0.02 covers Qt's 1/64 pixel steps, about 0.016.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(lines[i] - lines[i - 1], pitch, 0.02) << i;
}

TEST_F(EditViewFixture, LinesAreOneAndAHalfTimesTheFontSizeApart) {
  // 300 copies of one wide character, too long for a single line at any size tried in a 900 wide
  // view.
  const QString line = QString(300, QChar(0x8336));  // wraps at every size
  service->initialize(line + "\n# " + line + "\n" + line, std::nullopt, true, false, QStringLiteral("t"));
  TextEditView view(options());
  view.resize(900, 600);
  view.show();
  QCoreApplication::processEvents();
  QTextDocument* doc = view.editor()->document();
  // At 18 the plain blocks step 27 and the heading 1 block steps 1.5 × 36 = 54.
  for (double size : {12.0, 18.0, 24.0, 40.0}) {
    SCOPED_TRACE(size);
    view.setFontSize(size);
    QCoreApplication::processEvents();
    expectPitch(doc->findBlockByNumber(0), 1.5 * size);
    expectPitch(doc->findBlockByNumber(1), 1.5 * 2.0 * size);  // heading 1 is twice the size
    expectPitch(doc->findBlockByNumber(2), 1.5 * size);
  }
  // A zoom is no edit.
  EXPECT_FALSE(service->controller().canUndo());
  EXPECT_FALSE(service->isModified.value());
}

TEST_F(EditViewFixture, ThePitchIsNoEditOfTheDocument) {
  const QString markdown = QStringLiteral("# 标题\n第一行有**粗体**和*斜体*。\n\n第二段");
  service->initialize(markdown, std::nullopt, true, false, QStringLiteral("t"));
  // The serialized form straight after opening is the baseline every later check is compared with.
  const QString saved = service->serializedContent();
  TextEditView view(options());
  view.resize(900, 600);
  view.show();
  QCoreApplication::processEvents();
  rich_text::RichTextEditor* editor = view.editor();
  QTextDocument* doc = editor->document();
  // A freshly opened document has no history and saves as it was read.
  EXPECT_FALSE(service->controller().canUndo());
  EXPECT_FALSE(doc->isUndoAvailable());
  EXPECT_FALSE(service->isModified.value());
  EXPECT_EQ(service->serializedContent(), saved);
  QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
  // Ctrl+Z on a fresh document must leave it as read.
  QApplication::sendEvent(editor, &undo);
  EXPECT_EQ(service->serializedContent(), saved);

  // Typing a new line at the end: the new line has the pitch; undoing it leaves every
  // remaining line where it was.
  auto blockTops = [&] {
    std::vector<double> tops;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      tops.push_back(doc->documentLayout()->blockBoundingRect(b).top());
    }
    return tops;
  };
  const std::vector<double> before = blockTops();
  // characterCount counts the final paragraph separator, so one less is the end of the text.
  service->controller().updateSelection(rich_text::TextSelection::collapsed(doc->characterCount() - 1));
  QCoreApplication::processEvents();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(editor, &enter);
  for (const char* ch : {"x", "y"}) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QString::fromLatin1(ch));
    QApplication::sendEvent(editor, &key);
  }
  QCoreApplication::processEvents();
  const QTextBlock added = doc->lastBlock();
  EXPECT_EQ(added.text(), QStringLiteral("xy"));
  // 27 is 18 × 1.5, the plain pitch at the starting size.
  EXPECT_EQ(rich_text::blockPitch(added), 27.0);
  while (service->controller().canUndo()) QApplication::sendEvent(editor, &undo);
  QCoreApplication::processEvents();
  EXPECT_EQ(service->serializedContent(), saved);
  EXPECT_EQ(blockTops(), before);
  // Redo after a zoom brings the line back with the pitch of the new size, though the step
  // was recorded at the old one.
  view.setFontSize(24);
  QKeyEvent redo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  while (service->controller().canRedo()) QApplication::sendEvent(editor, &redo);
  QCoreApplication::processEvents();
  EXPECT_EQ(doc->lastBlock().text(), QStringLiteral("xy"));
  EXPECT_EQ(rich_text::blockPitch(doc->lastBlock()), 36.0);
  EXPECT_EQ(rich_text::blockPitch(doc->firstBlock()), 72.0);  // the heading 1 line

  // A heading made of a plain line takes the heading's pitch, and loses it with the heading.
  service->controller().updateSelection(rich_text::TextSelection::collapsed(doc->lastBlock().position()));
  service->setHeading(2);
  // Heading 2 at 24 is 24 × 1.6 = 38.4, so its pitch is 57.6.
  EXPECT_NEAR(rich_text::blockPitch(doc->lastBlock()), 1.5 * 1.6 * 24, 1e-9);
  // One undo takes the heading off and returns the plain pitch of 36.
  QApplication::sendEvent(editor, &undo);
  EXPECT_EQ(rich_text::blockPitch(doc->lastBlock()), 36.0);

  // Copies carry no pitch in their HTML.
  editor->selectAll();
  editor->copy();
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(copied && copied->hasHtml());
  EXPECT_FALSE(copied->html().contains(QStringLiteral("line-height"))) << copied->html().toStdString();
  EXPECT_TRUE(copied->html().contains(QStringLiteral("font-weight:700")));
}

// Shows the edit view with its formatting bar. With CORVEL_SHOW_SECONDS set (under a real X
// server) the window stays up that long so it can be photographed.
TEST_F(EditViewFixture, ShowsHeadingBoldItalicAndTheBar) {
  service->initialize(QStringLiteral("# 学习中文\n"
                                     "This line has **bold** and *italic* words, and ***both***.\n"
                                     "## Second level\n"
                                     "今天我们读一段**中文**课文。\n"
                                     "### Third level\n"
                                     "Plain text after the headings."),
                      std::nullopt, true, false, QStringLiteral("t"));
  QWidget window;
  window.resize(1000, 640);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new TextFormattingToolbar(service, false);
  auto* view = new TextEditView(options());
  layout->addWidget(bar);
  layout->addWidget(view, 1);
  window.show();
  view->editor()->setFocus();
  // The heading's four characters plus its separator make 5, and "This line has " adds 14. That
  // puts "bold" at 19 to 23, with the markdown stars not counted.
  service->controller().updateSelection({19, 23});  // "bold"
  // Several passes let the formatting listener and the layout settle.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(bar->boldButton()->isChecked());
  // The selection lies in a plain paragraph, so the menu shows Normal.
  EXPECT_EQ(bar->headingMenu()->currentText(), QStringLiteral("Normal"));
  const QTextBlock first = view->editor()->document()->firstBlock();
  ASSERT_FALSE(first.layout()->formats().isEmpty());
  // The first block is heading 1, so its first format run is bold.
  EXPECT_EQ(first.layout()->formats().front().format.fontWeight(), QFont::Bold);
  const int seconds = qEnvironmentVariableIntValue("CORVEL_SHOW_SECONDS");
  // Pumps events every 20 ms for the requested seconds so the window stays live on screen.
  if (seconds > 0) {
    QDeadlineTimer until(seconds * 1000);
    while (!until.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
  }
  const QString grabPath = qEnvironmentVariable("CORVEL_GRAB_PATH");
  // An optional grab of the window, saved to the given path.
  if (!grabPath.isEmpty()) window.grab().save(grabPath);
}

}  // namespace
}  // namespace corvel
