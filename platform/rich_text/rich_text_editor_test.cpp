#include "platform/rich_text/rich_text_editor.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>
#include <tuple>

#include "platform/rich_text/block_pitch.h"
#include "platform/rich_text/rich_text_clipboard.h"
#include "platform/testing/test_support.h"

namespace corvel::rich_text {
namespace {

void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent event(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &event);
}

struct EditorFixture : ::testing::Test {
  RichTextController controller;
  RichTextEditor editor{&controller};
  // Keys pause only when a test moves this on, however slow the machine.
  std::int64_t now = 0;
  EditorFixture() {
    controller.setClock([this] { return now; });
  }
  void settle() { QCoreApplication::processEvents(); }
};

TEST_F(EditorFixture, TypingAndEnterGoThroughTheController) {
  Delta d;
  d.insert(QStringLiteral("Head"));
  d.insert(QStringLiteral("\n"), {{kHeader, std::int64_t{1}}});
  controller.setDocument(d);
  controller.updateSelection(TextSelection::collapsed(4));
  settle();
  EXPECT_EQ(editor.textCursor().position(), 4);
  press(&editor, Qt::Key_Return);
  press(&editor, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
  settle();
  Delta expected;
  expected.insert(QStringLiteral("Head"));
  expected.insert(QStringLiteral("\n"), {{kHeader, std::int64_t{1}}});
  expected.insert(QStringLiteral("A\n"));
  EXPECT_EQ(controller.delta(), expected) << toDebugString(controller.delta()).toStdString();
  EXPECT_EQ(editor.textCursor().position(), 6);
  press(&editor, Qt::Key_Z, Qt::ControlModifier);
  settle();
  EXPECT_EQ(controller.delta().text(), QStringLiteral("Head\n\n"));
}

// An input method's preedit is only shown; what it commits goes through the controller, with
// the typing style, replacing the range the method names.
TEST_F(EditorFixture, InputMethodCommitsGoThroughTheController) {
  controller.setDocument(Delta().insert(QStringLiteral("ab\n")));
  controller.updateSelection(TextSelection::collapsed(2));
  settle();
  QInputMethodEvent preedit(QStringLiteral("ni"), {});
  QApplication::sendEvent(&editor, &preedit);
  settle();
  EXPECT_EQ(controller.delta().text(), QStringLiteral("ab\n"));
  controller.formatSelection(kBold, true);
  QInputMethodEvent commit(QStringLiteral("hao"), {});
  commit.setCommitString(QStringLiteral("你"));
  QApplication::sendEvent(&editor, &commit);
  settle();
  Delta expected;
  expected.insert(QStringLiteral("ab")).insert(QStringLiteral("你"), {{kBold, true}}).insert(QStringLiteral("\n"));
  EXPECT_EQ(controller.delta(), expected);
  EXPECT_EQ(editor.textCursor().position(), 3);
  EXPECT_EQ(editor.textCursor().block().layout()->preeditAreaText(), QStringLiteral("hao"));
  QInputMethodEvent replace;
  replace.setCommitString(QStringLiteral("好"), -2, 1);  // the "b"
  QApplication::sendEvent(&editor, &replace);
  settle();
  EXPECT_EQ(controller.delta().text(), QStringLiteral("a好你\n"));
  EXPECT_EQ(editor.textCursor().block().layout()->preeditAreaText(), QString());
}

// A suspended editor lets its document lie without layout (a shown one lays out in the
// background until done); taken up again it shows the document, the selection and the
// heading styles as before.
TEST_F(EditorFixture, SuspendedLayoutStopsBackgroundLayoutAndResumesAsBefore) {
  Delta d;
  d.insert(QStringLiteral("Head"));
  d.insert(QStringLiteral("\n"), {{kHeader, std::int64_t{1}}});
  for (int i = 0; i < 3000; ++i) d.insert(QStringLiteral("line %1 of the text\n").arg(i));
  controller.setDocument(d);
  BlockStyles styles;
  styles.paragraph = {18, QFont::Normal};
  styles.headings = {BlockStyle{36, QFont::Bold}, BlockStyle{28.8, QFont::Bold}, BlockStyle{23.4, QFont::Bold}};
  editor.setBlockStyles(styles);
  editor.resize(400, 300);
  editor.show();
  controller.updateSelection(TextSelection::collapsed(7));
  settle();
  QTextDocument* doc = controller.document()->textDocument();
  editor.setLayoutSuspended(true);
  EXPECT_TRUE(editor.layoutSuspended());
  EXPECT_NE(editor.document(), doc);
  testing_support::pumpFor(300);
  EXPECT_EQ(doc->lastBlock().previous().layout()->lineCount(), 0);
  controller.updateSelection(TextSelection::collapsed(9));
  settle();
  editor.setLayoutSuspended(false);
  settle();
  EXPECT_EQ(editor.document(), doc);
  EXPECT_EQ(editor.textCursor().position(), 9);
  ASSERT_FALSE(doc->firstBlock().layout()->formats().isEmpty());
  EXPECT_EQ(doc->firstBlock().layout()->formats().front().format.fontWeight(), QFont::Bold);
  // Laid out in steps again, down to the last line.
  testing_support::spinUntil([&] { return doc->lastBlock().previous().layout()->lineCount() > 0; });
  press(&editor, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  settle();
  EXPECT_EQ(controller.delta().text().mid(5, 6), QStringLiteral("linex "));
}

TEST_F(EditorFixture, BindingsAndPasteHandler) {
  int bound = 0;
  int pasted = 0;
  editor.setKeyBindings({{QKeyCombination(Qt::ControlModifier, Qt::Key_B), [&] { ++bound; }}});
  std::vector<std::optional<ClipboardContent>> given;
  editor.setPasteHandler([&](std::optional<ClipboardContent> content) {
    ++pasted;
    given.push_back(std::move(content));
  });
  press(&editor, Qt::Key_B, Qt::ControlModifier);
  press(&editor, Qt::Key_V, Qt::ControlModifier);
  press(&editor, Qt::Key_Insert, Qt::ShiftModifier);
  QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
  editor.paste();  // the text edit's own paste command
  std::unique_ptr<QMenu> menu(editor.createContextMenu());
  for (QAction* a : menu->actions())
    if (a->objectName() == u"edit-paste") a->trigger();
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(pasted, 4);
  for (const auto& content : given) EXPECT_FALSE(content.has_value()) << "the clipboard's own paste";

  // A drop hands its own data to the same handler.
  QMimeData dropped;
  dropped.setHtml(QStringLiteral("<b>dropped</b>"));
  dropped.setText(QStringLiteral("dropped"));
  editor.resize(200, 100);
  editor.show();
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(editor.viewport(), &enter);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(editor.viewport(), &drop);
  ASSERT_EQ(pasted, 5);
  ASSERT_TRUE(given.back().has_value());
  EXPECT_EQ(given.back()->html, QStringLiteral("<b>dropped</b>"));
  EXPECT_EQ(given.back()->plainText, QStringLiteral("dropped"));
  EXPECT_EQ(controller.delta().text(), QStringLiteral("\n"));
  controller.setReadOnly(true);
  press(&editor, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  EXPECT_EQ(controller.delta().text(), QStringLiteral("\n"));
}

TEST_F(EditorFixture, CopyRecordsTheOperations) {
  Delta d;
  d.insert(QStringLiteral("a\u00A0"));
  d.insert(QStringLiteral("bold"), {{kBold, true}});
  d.insert(QStringLiteral("\n"));
  controller.setDocument(d);
  controller.updateSelection({0, 6});
  settle();
  editor.copy();
  ASSERT_TRUE(RichTextClipboard::lastCopy().has_value());
  EXPECT_EQ(RichTextClipboard::lastCopy()->plainText, QStringLiteral("a\u00A0bold"));
  Delta part;
  part.insert(QStringLiteral("a\u00A0"));
  part.insert(QStringLiteral("bold"), {{kBold, true}});
  EXPECT_EQ(RichTextClipboard::lastCopy()->operations, part);
  EXPECT_EQ(RichTextClipboard::plainText(), QStringLiteral("a\u00A0bold"));
  EXPECT_TRUE(RichTextClipboard::html().has_value());
}

TEST_F(EditorFixture, HeadingStylesAreNoDocumentChange) {
  Delta d;
  d.insert(QStringLiteral("H"));
  d.insert(QStringLiteral("\n"), {{kHeader, std::int64_t{1}}});
  d.insert(QStringLiteral("p\n"));
  controller.setDocument(d);
  BlockStyles styles;
  styles.paragraph = {18, QFont::Normal};
  styles.headings = {BlockStyle{36, QFont::Bold}, BlockStyle{28.8, QFont::Bold}, BlockStyle{23.4, QFont::Bold}};
  editor.setBlockStyles(styles);
  settle();
  EXPECT_FALSE(controller.canUndo());
  EXPECT_EQ(controller.delta(), d);
  const QTextBlock heading = editor.document()->firstBlock();
  ASSERT_FALSE(heading.layout()->formats().isEmpty());
  EXPECT_EQ(heading.layout()->formats().front().format.fontWeight(), QFont::Bold);
}

TEST_F(EditorFixture, MarginIsNoUndoStepAndUndoKeepsTheCaretAtTheUndoneText) {
  Delta d;
  d.insert(QStringLiteral("first line\nsecond line\n"));
  controller.setDocument(d);
  editor.setContentMargin(20);
  editor.resize(300, 200);
  editor.show();
  settle();
  // A fresh document has nothing to undo, whatever the editor's settings.
  EXPECT_FALSE(controller.canUndo());
  press(&editor, Qt::Key_Z, Qt::ControlModifier);
  settle();
  EXPECT_EQ(editor.document()->documentMargin(), 20);

  controller.updateSelection(TextSelection::collapsed(17));  // after "second"
  settle();
  for (const char* k : {"x", "y", "z"}) press(&editor, Qt::Key_X, Qt::NoModifier, QString::fromLatin1(k));
  settle();
  ASSERT_EQ(controller.delta().text(), QStringLiteral("first line\nsecondxyz line\n"));
  // One undo takes the run of typing back; the caret stays where the undone text was, in the
  // controller and in the editor.
  press(&editor, Qt::Key_Z, Qt::ControlModifier);
  settle();
  EXPECT_EQ(controller.selection(), TextSelection::collapsed(17));
  EXPECT_EQ(editor.textCursor().position(), 17);
  EXPECT_EQ(controller.delta().text(), QStringLiteral("first line\nsecond line\n"));
  EXPECT_FALSE(controller.canUndo());
  press(&editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  settle();
  EXPECT_EQ(controller.selection(), TextSelection::collapsed(20));
  // Replacing the document starts a history without a step of its own.
  controller.setDocument(d);
  settle();
  EXPECT_FALSE(controller.canUndo());
}

// Backspace over two of five empty lines takes them away; undo puts the caret at the end of
// the lines it put back and redo where Backspace left it, in the controller and in the
// editor, however alike the lines are; the next character lands there.
TEST_F(EditorFixture, BackspaceOverEmptyLinesAndItsUndo) {
  controller.setDocument(Delta().insert(QStringLiteral("ab\n\n\n\n\n\ncd\n")));
  editor.resize(300, 200);
  editor.show();
  settle();
  controller.updateSelection({3, 5});  // the first two
  settle();
  press(&editor, Qt::Key_Backspace);
  settle();
  EXPECT_EQ(controller.delta().text(), QStringLiteral("ab\n\n\n\ncd\n"));
  EXPECT_EQ(controller.selection(), TextSelection::collapsed(3));
  // Each step, then the text and the caret, in the controller and in the editor.
  const auto expect = [&](Qt::KeyboardModifiers keys, const char* text, int caret, const char* what) {
    if (keys == Qt::NoModifier) {
      press(&editor, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    } else {
      press(&editor, Qt::Key_Z, keys);
    }
    settle();
    EXPECT_EQ(controller.delta().text(), QString::fromLatin1(text)) << what;
    EXPECT_EQ(controller.selection(), TextSelection::collapsed(caret)) << what;
    EXPECT_EQ(editor.textCursor().position(), caret) << what;
  };
  const Qt::KeyboardModifiers undo = Qt::ControlModifier;
  const Qt::KeyboardModifiers redo = Qt::ControlModifier | Qt::ShiftModifier;
  expect(undo, "ab\n\n\n\n\n\ncd\n", 5, "undo");
  expect(redo, "ab\n\n\n\ncd\n", 3, "redo");
  expect(Qt::NoModifier, "ab\nx\n\n\ncd\n", 4, "typed after the redo");
  expect(undo, "ab\n\n\n\ncd\n", 3, "the x undone");
  expect(undo, "ab\n\n\n\n\n\ncd\n", 5, "undo again");
  expect(Qt::NoModifier, "ab\n\n\nx\n\n\ncd\n", 6, "typed after the undo");
}

// Backspace or Delete beside a character outside the BMP (two that share their high
// surrogate) or a letter with a combining mark, then undo (and redo), then a typed character:
// the caret stood on a character boundary, and the text keeps every character whole.
TEST_F(EditorFixture, CharactersStayWholeThroughDeleteUndoAndTyping) {
  struct Case {
    const char16_t* text;
    int caret;
    Qt::Key key;
    bool redo;  // after the undo
    const char16_t* typed;  // with 好 typed at the caret
  };
  const Case cases[] = {
      {u"嘅\U00020D71\U00020EA2。", 3, Qt::Key_Backspace, false, u"嘅\U00020D71好\U00020EA2。"},
      {u"嘅\U00020D71\U00020EA2。", 3, Qt::Key_Backspace, true, u"嘅好\U00020EA2。"},
      {u"嘅\U00020D71\U00020EA2。", 1, Qt::Key_Delete, false, u"嘅\U00020D71好\U00020EA2。"},
      {u"嘅\U00020D71\U00020EA2。", 1, Qt::Key_Delete, true, u"嘅好\U00020EA2。"},
      {u"好\U0001F600\U0001F603", 3, Qt::Key_Backspace, false, u"好\U0001F600好\U0001F603"},
      {u"好\U0001F600\U0001F603", 3, Qt::Key_Backspace, true, u"好好\U0001F603"},
      {u"好\U0001F600\U0001F603", 1, Qt::Key_Delete, false, u"好\U0001F600好\U0001F603"},
      {u"好\U0001F600\U0001F603", 1, Qt::Key_Delete, true, u"好好\U0001F603"},
      // a, then ā as a letter and its mark
      {u"aa\u0304", 1, Qt::Key_Backspace, false, u"a好a\u0304"},
      {u"aa\u0304", 1, Qt::Key_Backspace, true, u"好a\u0304"},
      {u"aa\u0304", 0, Qt::Key_Delete, false, u"a好a\u0304"},
      {u"aa\u0304", 0, Qt::Key_Delete, true, u"好a\u0304"},
  };
  for (const Case& k : cases) {
    const QString text = QString::fromUtf16(k.text);
    const std::string name = text.toStdString() + (k.key == Qt::Key_Delete ? " Delete" : " Backspace") + " at " +
                             std::to_string(k.caret) + (k.redo ? ", undo, redo" : ", undo");
    controller.setDocument(Delta().insert(text));
    controller.updateSelection(TextSelection::collapsed(k.caret));
    settle();
    press(&editor, k.key);
    press(&editor, Qt::Key_Z, Qt::ControlModifier);
    if (k.redo) press(&editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    press(&editor, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("好"));
    settle();
    EXPECT_EQ(controller.delta().text(), QString::fromUtf16(k.typed) + u'\n') << name;
    now += 5000;
  }
}

// Typing "abcdef" in the editor and one Ctrl+Z takes the whole run back.
TEST_F(EditorFixture, OneUndoTakesBackARunOfTyping) {
  controller.setDocument(Delta().insert(QStringLiteral("start ")));
  controller.updateSelection(TextSelection::collapsed(6));
  settle();
  for (const char c : QByteArray("abcdef")) press(&editor, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
  settle();
  ASSERT_EQ(controller.delta().text(), QStringLiteral("start abcdef\n"));
  press(&editor, Qt::Key_Z, Qt::ControlModifier);
  settle();
  EXPECT_EQ(controller.delta().text(), QStringLiteral("start \n"));
  EXPECT_EQ(editor.textCursor().position(), 6);
  EXPECT_FALSE(controller.canUndo());
}

// The context menu's Undo and Redo are the controller's: one step, the caret where it puts it.
TEST_F(EditorFixture, MenuUndoAndRedoGoThroughTheController) {
  controller.setDocument(Delta().insert(QStringLiteral("ab\n\n\n\n\n\ncd")));
  controller.updateSelection(TextSelection::collapsed(4));
  settle();
  press(&editor, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  press(&editor, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
  settle();
  for (const auto& [entry, text, caret] : {std::tuple{u"edit-undo", "ab\n\n\n\n\n\ncd\n", 4},
                                          std::tuple{u"edit-redo", "ab\n\nxy\n\n\n\ncd\n", 6}}) {
    std::unique_ptr<QMenu> menu(editor.createContextMenu());
    int found = 0;
    for (QAction* a : menu->actions()) {
      if (a->objectName() != entry) continue;
      ++found;
      a->trigger();
    }
    settle();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(controller.delta().text(), QString::fromLatin1(text));
    EXPECT_EQ(controller.selection(), TextSelection::collapsed(caret));
    EXPECT_EQ(editor.textCursor().position(), caret);
  }
}

TEST(RichTextEditorTest, OutlivesItsController) {
  auto controller = std::make_unique<RichTextController>();
  RichTextEditor editor(controller.get());
  editor.resize(200, 100);
  editor.show();
  controller->insertText(QStringLiteral("gone soon"));
  QCoreApplication::processEvents();
  controller.reset();
  editor.repaint();
  press(&editor, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_EQ(editor.controller(), nullptr);
}

// The layout asks every block below a change for its direction after each key; a block that
// has none reads its text to find it. The editor gives each block the one its text gives it.
TEST_F(EditorFixture, EveryBlockHoldsTheDirectionItsTextGivesIt) {
  Delta d;
  d.insert(QStringLiteral("abc\n") + QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd\n") + QStringLiteral("123\n") +
           QString::fromUtf16(u"\u4e2d\u6587\n"));
  controller.setDocument(d);
  settle();
  QTextDocument* doc = editor.document();
  auto direction = [&](int n) { return doc->findBlockByNumber(n).blockFormat().layoutDirection(); };
  const struct {
    int block;
    Qt::LayoutDirection direction;
  } cases[] = {{0, Qt::LeftToRight}, {1, Qt::RightToLeft}, {2, Qt::LeftToRight}, {3, Qt::LeftToRight}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(direction(c.block), c.direction);
    EXPECT_TRUE(hasPinnedDirection(doc->findBlockByNumber(c.block)));
  }
  // A strong character before the digits turns their block, and undoing it turns it back.
  QTextCursor c(doc->findBlockByNumber(2));
  editor.setTextCursor(c);
  press(&editor, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf16(u"\u05d0"));
  settle();
  EXPECT_EQ(direction(2), Qt::RightToLeft);
  EXPECT_EQ(doc->findBlockByNumber(2).textDirection(), Qt::RightToLeft);
  EXPECT_EQ(controller.delta().text().mid(9, 4), QString::fromUtf16(u"\u05d0") + QStringLiteral("123"));
  controller.undo();
  settle();
  EXPECT_EQ(controller.delta().text().mid(9, 3), QStringLiteral("123"));
  EXPECT_EQ(direction(2), Qt::LeftToRight);
  // Taken away, it is no longer the block's.
  EXPECT_TRUE(pinBlockDirection(doc->findBlockByNumber(1), false));
  EXPECT_EQ(direction(1), Qt::LayoutDirectionAuto);
  EXPECT_EQ(doc->findBlockByNumber(1).textDirection(), Qt::RightToLeft);
}

// A key's layout work stays with its own lines however long the text: the blocks below keep
// their layouts as they were.
TEST_F(EditorFixture, AKeyLaysOutOnlyItsOwnLines) {
  const QString sentence = QStringLiteral("研究人员发现，适量运动有助于改善睡眠质量。");
  QString text;
  for (int i = 0; i < 3000; ++i) text += sentence.repeated(1 + i % 5) + u'\n';
  Delta d;
  d.insert(text);
  controller.setDocument(d);
  editor.resize(640, 480);
  editor.show();
  settle();
  QTextDocument* doc = editor.document();
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  layout->blockBoundingRect(doc->lastBlock());  // all laid out
  const QTextBlock below = doc->findBlockByNumber(2500);
  const QRectF before = layout->blockBoundingRect(below);
  const QPointF sentinel(-7, -7);
  below.layout()->setPosition(sentinel);
  controller.updateSelection(TextSelection::collapsed(5));
  settle();
  const struct {
    int key;
    const char* text;
  } keys[] = {{Qt::Key_A, "a"}, {Qt::Key_Return, ""}, {Qt::Key_Return, ""}, {Qt::Key_Backspace, ""}, {Qt::Key_B, "b"}};
  for (const auto& k : keys) {
    press(&editor, k.key, Qt::NoModifier, QString::fromLatin1(k.text));
    settle();
  }
  EXPECT_EQ(below.layout()->position(), sentinel);
  EXPECT_TRUE(controller.delta().text().startsWith(QStringLiteral("研究人员发a\nb现"))) << controller.delta().text().left(12).toStdString();
  // Placed where one more line puts it.
  const QRectF after = layout->blockBoundingRect(doc->findBlockByNumber(2501));
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NEAR(after.top() - before.top(), doc->findBlockByNumber(1).layout()->lineAt(0).height(), 1.0);
}

// A word no line can hold makes the document as wide as its line: the editor scrolls to the
// word's end, paints it there and keeps the caret walking into it in view. So too when the
// editor is narrowed to that page width with the text in it (a resized window), where the text
// edit sets the page width itself and does not listen to the layout meanwhile.
TEST(RichTextEditorWideLine, ALineWiderThanThePageCanBeScrolledToItsEnd) {
  for (const int shownAt : {512, 640}) {
    SCOPED_TRACE(shownAt == 512 ? "the text set at the page width" : "the editor narrowed to it");
    RichTextController controller;
    RichTextEditor editor{&controller};
    editor.setContentMargin(20);
    editor.setFrameShape(QFrame::NoFrame);
    editor.resize(shownAt, 300);
    editor.show();
    QCoreApplication::processEvents();
    Delta d;
    d.insert(QStringLiteral("interesting").repeated(6).left(58));
    d.insert(QString(150, u'y'), {{kBold, true}});
    d.insert(QStringLiteral("\n"));
    controller.setDocument(d);
    QCoreApplication::processEvents();
    editor.resize(512, 300);
    QScrollBar* bar = editor.horizontalScrollBar();
    const auto width = [&] { return editor.document()->documentLayout()->documentSize().width(); };
    // The resize is handled, then what is queued behind it (the layout's size told again).
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_GT(width(), 1500);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), qRound(width()) - editor.viewport()->width());

    // The caret walking into the word is scrolled to, and the word's end is painted there.
    controller.updateSelection(TextSelection::collapsed(58 + 150));
    QCoreApplication::processEvents();
    EXPECT_GT(bar->value(), 1000);
    const QRect caret = editor.cursorRect();
    ASSERT_TRUE(editor.viewport()->rect().contains(caret));
    const QImage shown = editor.viewport()->grab().toImage();
    const QColor paper = shown.pixelColor(shown.width() - 2, 2);
    int inked = 0;
    for (int x = caret.left() - 30; x < caret.left() - 2; ++x)
      for (int y = caret.top(); y <= caret.bottom(); ++y) inked += shown.pixelColor(x, y) != paper;
    EXPECT_GT(inked, 20) << "the word's end is not painted";
  }
}

TEST(BlockPitch, IsNoEditOfTheDocument) {
  RichTextController controller;
  Delta d;
  d.insert(QStringLiteral("one\ntwo\nthree\n"));
  controller.setDocument(d);
  controller.insertText(QStringLiteral("x"));  // one step of history
  QTextDocument* doc = controller.document()->textDocument();
  const int commands = doc->availableUndoSteps();
  int changes = 0;
  QObject::connect(controller.document().get(), &RichTextDocument::changed, [&] { ++changes; });
  QObject::connect(doc, &QTextDocument::contentsChange, [&] { ++changes; });
  const QTextBlock second = doc->findBlockByNumber(1);
  EXPECT_TRUE(setBlockPitch(second, 30));
  EXPECT_FALSE(setBlockPitch(second, 30));  // already so
  EXPECT_EQ(blockPitch(doc->findBlockByNumber(1)), 30.0);
  EXPECT_EQ(blockPitch(doc->firstBlock()), 0.0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(doc->availableUndoSteps(), commands);
  EXPECT_EQ(controller.delta().text(), QStringLiteral("xone\ntwo\nthree\n"));
  doc->setTextWidth(200);
  // The block takes 30 pixels of the page, whatever its font's spacing.
  auto topOf = [&](int n) {
    const QTextBlock b = doc->findBlockByNumber(n);
    doc->documentLayout()->blockBoundingRect(b);
    return b.layout()->position().y();
  };
  EXPECT_NEAR(topOf(2) - topOf(1), 30.0, 0.02);
  // The history still holds its step, and undoing it leaves the pitch alone.
  controller.undo();
  EXPECT_EQ(controller.delta().text(), QStringLiteral("one\ntwo\nthree\n"));
  EXPECT_EQ(blockPitch(doc->findBlockByNumber(1)), 30.0);
  // No pitch gives the font's own spacing back.
  EXPECT_TRUE(setBlockPitch(doc->findBlockByNumber(1), 0));
  EXPECT_EQ(doc->findBlockByNumber(1).blockFormat().lineHeightType(), QTextBlockFormat::SingleHeight);
}

}  // namespace
}  // namespace corvel::rich_text
