/*
 * Tests RichTextDocument's round trip of canonical operations and its line-break normalization,
 * then the controller: insert rules, custom rules, typing and selection style, history, document
 * replacement, undo grouping of runs, and selections on character boundaries. Each test builds its
 * own controller or document from test_deltas helpers (ops, h, kB, kI). The grouping test injects
 * a clock whose time advances only when a case moves it.
 */
#include "platform/rich_text/rich_text_controller.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>

#include <functional>

#include "platform/rich_text/testing/test_deltas.h"

namespace corvel::rich_text {
namespace {

using namespace test_deltas;

// On failure, both deltas are printed through toDebugString next to the plain equality check.
#define EXPECT_DELTA(actual, expected)                                          \
  EXPECT_EQ(actual, expected) << "actual:   " << toDebugString(actual).toStdString() \
                              << "\nexpected: " << toDebugString(expected).toStdString()

TEST(RichTextDocumentTest, CanonicalFormRoundTrips) {
  // Each delta is already in canonical form, so toDelta must give back the same operations.
  const Delta docs[] = {
      ops({{"\n", {}}}),
      ops({{"Title", {}}, {"\n", h(1)}, {"a ", {}}, {"bold", kB}, {" and ", {}}, {"it", kI}, {"\n\n", {}}}),
      ops({{"x", {{kBold, true}, {kItalic, true}}}, {"\n", h(3)}, {"\n", h(2)}}),
      // Characters the text layer would turn into something else stay as they are.
      ops({{"no\u00A0break line\u2028separator 😀\t中文\n", {}}}),
      // U+FDD0 and U+FDD1 mark frames in the text layer; here they are characters, also
      // beside U+FDEF.
      ops({{"a\uFDD0b", {}}, {"\uFDD1", kB}, {"\n", h(2)}, {"\uFDD0\uFDD1\uFDD0\n\uFDEF\uFDD0\uFDEF\n", {}}}),
  };
  for (const Delta& d : docs) {
    RichTextDocument doc(d);
    EXPECT_DELTA(doc.toDelta(), d);
    EXPECT_EQ(doc.length(), d.length());
    EXPECT_EQ(doc.toPlainText(), d.text());
    // One text block per line break, so a document ending in "\n\n" has a block for the empty last
    // line.
    EXPECT_EQ(doc.textDocument()->blockCount(), d.text().count(u'\n'));
  }
}

// The plain text read from the text layer, with no operations built since the last change,
// is the text of the operations, also beside an embedded image and a typed U+FFFC.
TEST(RichTextDocumentTest, PlainTextOfAFreshChangeIsTheOperationsText) {
  // Each string is typed at offset 7, which lies in the "body" line after its first letter.
  const QString kinds[] = {QStringLiteral(""), QStringLiteral("a"), QStringLiteral("x\ny"),
                           QStringLiteral("line\u2028break\n\nend"), QStringLiteral("typed \uFFFC mark")};
  for (const QString& typed : kinds) {
    RichTextDocument doc(ops({{"Title", {}}, {"\n", h(1)}, {"body ", {}}, {"bold", kB}, {"\n\n", {}}}));
    QTextCursor c(doc.textDocument());
    c.setPosition(7);
    c.insertText(typed);  // the change drops the cached operations
    const QString plain = doc.toPlainText();
    EXPECT_EQ(plain, doc.toDelta().text()) << typed.toStdString();
    // An embedded image adds an object character that must not show up as a difference from the
    // operations' text.
    c.insertImage(QStringLiteral("image.png"));
    EXPECT_EQ(doc.toPlainText(), doc.toDelta().text()) << typed.toStdString();
  }
}

TEST(RichTextDocumentTest, LineBreakFormsBecomeLines) {
  struct Case {
    QString input;
    QString text;
  };
  // "\r\n", a lone "\r" and U+2029 each become one "\n", and a final break is added. For example,
  // "a\r\n\r\nb\n" gives "a\n\nb\n", with 3 blocks.
  const Case cases[] = {
      {QStringLiteral("a\r\nb"), QStringLiteral("a\nb\n")},
      {QStringLiteral("a\rb"), QStringLiteral("a\nb\n")},
      {QStringLiteral("a\u2029b"), QStringLiteral("a\nb\n")},
      {QStringLiteral("a\r\n\r\nb\n"), QStringLiteral("a\n\nb\n")},
      {QStringLiteral("no final break"), QStringLiteral("no final break\n")},
  };
  for (const Case& c : cases) {
    // The raw input goes straight into the document, bypassing the controller's
    // normalizeLineBreaks.
    RichTextDocument doc(ops({{c.input, {}}}));
    EXPECT_EQ(doc.toPlainText(), c.text) << c.input.toStdString();
    EXPECT_EQ(doc.textDocument()->blockCount(), c.text.count(u'\n'));
  }
}

// Typed, formatted and undone, U+FDD0 and U+FDD1 stay characters, and text typed beside them
// is only itself.
TEST(RichTextControllerTest, FrameMarkCharactersThroughEdits) {
  RichTextController c;
  c.setDocument(ops({{"ab\n", {}}}));
  c.updateSelection(TextSelection::collapsed(1));
  // Typed between "a" and "b"; the caret ends at 4.
  c.insertText(QStringLiteral("\uFDD0x\uFDD1"));
  EXPECT_DELTA(c.delta(), ops({{"a\uFDD0x\uFDD1b\n", {}}}));
  EXPECT_EQ(c.document()->toPlainText(), QStringLiteral("a\uFDD0x\uFDD1b\n"));
  c.updateSelection(TextSelection::collapsed(2));
  // Moving the caret to 2 ended the run, so this insert is an undo step of its own.
  c.insertText(QStringLiteral("y\uFDEF"));
  EXPECT_DELTA(c.delta(), ops({{"a\uFDD0y\uFDEFx\uFDD1b\n", {}}}));
  // Bolds the first four characters: "a", U+FDD0, "y" and U+FDEF.
  c.formatText(0, 4, kBold, true);
  EXPECT_DELTA(c.delta(), ops({{"a\uFDD0y\uFDEF", kB}, {"x\uFDD1b\n", {}}}));
  EXPECT_EQ(c.document()->textDocument()->blockCount(), 1);
  c.undo();
  c.undo();
  EXPECT_DELTA(c.delta(), ops({{"a\uFDD0x\uFDD1b\n", {}}}));
  // Redo brings back the second insert only, without the bold.
  c.redo();
  EXPECT_DELTA(c.delta(), ops({{"a\uFDD0y\uFDEFx\uFDD1b\n", {}}}));
}

TEST(RichTextControllerTest, ChangeStreamTellsFormatFromText) {
  RichTextController controller;
  controller.setDocument(ops({{"hello world\n", {}}}));
  std::vector<DocumentChange> changes;
  // Listens on the document itself, which reports every change with its textChanged flag.
  QObject::connect(controller.document().get(), &RichTextDocument::changed,
                   [&](const DocumentChange& c) { changes.push_back(c); });
  controller.updateSelection({0, 5});
  controller.formatSelection(kBold, true);
  // A format over "hello" is one change, and it is not a text change.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].textChanged);
  EXPECT_DELTA(controller.delta(), ops({{"hello", kB}, {" world\n", {}}}));
  // Formatting again with the same value changes nothing and reports nothing.
  controller.formatSelection(kBold, true);
  EXPECT_EQ(changes.size(), 1u);
  controller.updateSelection(TextSelection::collapsed(11));
  controller.insertText(QStringLiteral("!"));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[1].textChanged);
  // The "!" went in at 11, so the caret is at 12.
  EXPECT_EQ(controller.selection(), TextSelection::collapsed(12));
}

TEST(RichTextControllerTest, InsertRules) {
  struct Case {
    const char* name;
    Delta start;
    TextSelection selection;
    QString typed;
    Delta expected;
  };
  const Case cases[] = {
      {"enter at the end of a heading starts a plain line", ops({{"Head", {}}, {"\n", h(1)}, {"body\n", {}}}),
       TextSelection::collapsed(4), QStringLiteral("\n"), ops({{"Head", {}}, {"\n", h(1)}, {"\nbody\n", {}}})},
      {"enter inside a heading keeps it on both halves", ops({{"Head", {}}, {"\n", h(2)}}),
       TextSelection::collapsed(2), QStringLiteral("\n"), ops({{"He", {}}, {"\n", h(2)}, {"ad", {}}, {"\n", h(2)}})},
      {"enter at the end of a plain line", ops({{"ab\n", {}}}), TextSelection::collapsed(2),
       QStringLiteral("\n"), ops({{"ab\n\n", {}}})},
      {"lines typed into a heading take its style", ops({{"AB", {}}, {"\n", h(3)}}),
       TextSelection::collapsed(1), QStringLiteral("x\ny"),
       ops({{"Ax", {}}, {"\n", h(3)}, {"yB", {}}, {"\n", h(3)}})},
      {"text takes the inline style before it", ops({{"b", kB}, {"c\n", {}}}), TextSelection::collapsed(1),
       QStringLiteral("X"), ops({{"bX", kB}, {"c\n", {}}})},
      {"at a line start text is plain", ops({{"a\n", {}}, {"b", kB}, {"\n", {}}}),
       TextSelection::collapsed(2), QStringLiteral("X"), ops({{"a\nX", {}}, {"b", kB}, {"\n", {}}})},
      {"typing replaces the selection", ops({{"abcd\n", {}}}), {1, 3}, QStringLiteral("Z"),
       ops({{"aZd\n", {}}})},
  };
  for (const Case& c : cases) {
    RichTextController controller;
    controller.setDocument(c.start);
    controller.updateSelection(c.selection);
    controller.insertText(c.typed);
    EXPECT_DELTA(controller.delta(), c.expected) << c.name;
  }
}

TEST(RichTextControllerTest, CustomRulesComeFirst) {
  // The rule answers every request, so the built-in rules never run while it is set.
  RichTextController::setCustomInsertRules({[](const InsertRequest& r) -> std::optional<Change> {
    Change c;
    c.retain(r.index).remove(r.length).insert(r.text.toUpper());
    return c;
  }});
  RichTextController controller;
  controller.insertText(QStringLiteral("abc"));
  // The rules are process-wide, so they are cleared before they can reach later tests.
  RichTextController::setCustomInsertRules({});
  // A new controller's document is "\n", and the insert lands at 0 before it.
  EXPECT_DELTA(controller.delta(), ops({{"ABC\n", {}}}));
}

TEST(RichTextControllerTest, TypingStyleAndSelectionStyle) {
  RichTextController controller;
  controller.setDocument(ops({{"ab", {}}, {"\n", h(2)}, {"cd", kB}, {"ef\n", {}}}));
  // The caret after "ab" sees plain "b" before it, so only the heading shows.
  controller.updateSelection(TextSelection::collapsed(2));
  EXPECT_EQ(controller.selectionStyle(), h(2));
  controller.formatSelection(kItalic, true);
  EXPECT_EQ(controller.selectionStyle(), (Attributes{{kItalic, true}, {kHeader, std::int64_t{2}}}));
  // The typing style is kept in the controller, so there is nothing to undo.
  EXPECT_FALSE(controller.canUndo());  // the typing style is no document change
  controller.insertText(QStringLiteral("X"));
  // "X" took the italic and used up the typing style.
  EXPECT_DELTA(controller.delta(), ops({{"ab", {}}, {"X", kI}, {"\n", h(2)}, {"cd", kB}, {"ef\n", {}}}));
  // After the insert, "abX\n" fills 0..3, so "cd" is 4..6.
  controller.updateSelection({4, 6});  // "cd"
  EXPECT_EQ(controller.selectionStyle(), kB);
  controller.updateSelection({4, 8});  // "cdef": not all bold
  EXPECT_EQ(controller.selectionStyle(), Attributes{});
  // {0, 6} touches the heading line and the unstyled second line.
  controller.updateSelection({0, 6});  // two lines, only one a heading
  EXPECT_EQ(controller.selectionStyle().count(kHeader), 0u);
}

TEST(RichTextControllerTest, UndoRedoAndHeadings) {
  RichTextController controller;
  controller.setDocument(ops({{"one\ntwo\nthree\n", {}}}));
  EXPECT_FALSE(controller.canUndo());
  // The end 5 falls inside "two", so {1, 5} touches lines one and two.
  controller.updateSelection({1, 5});  // lines one and two
  controller.formatSelection(kHeader, std::int64_t{1});
  EXPECT_DELTA(controller.delta(), ops({{"one", {}}, {"\n", h(1)}, {"two", {}}, {"\n", h(1)}, {"three\n", {}}}));
  EXPECT_TRUE(controller.canUndo());
  controller.undo();
  EXPECT_DELTA(controller.delta(), ops({{"one\ntwo\nthree\n", {}}}));
  EXPECT_TRUE(controller.canRedo());
  controller.redo();
  EXPECT_EQ(controller.delta().operations()[1].attributes, h(1));
  controller.updateSelection(TextSelection::collapsed(0));
  // At the caret, a line attribute formats only the caret's line, here line one.
  controller.formatSelection(kHeader, std::nullopt);
  EXPECT_DELTA(controller.delta(), ops({{"one\ntwo", {}}, {"\n", h(1)}, {"three\n", {}}}));
}

TEST(RichTextControllerTest, ReplaceTextAndNewDocument) {
  RichTextController controller;
  controller.setDocument(ops({{"hello world\n", {}}}));
  const auto first = controller.document();
  // "world" (6..11) becomes "big", a level-2 break and "new". The caret at 13 is just after "new":
  // 6 + 3 + 1 + 3.
  controller.replaceText(6, 5, ops({{"big", kB}, {"\n", h(2)}, {"new", {}}}), TextSelection::collapsed(13));
  EXPECT_DELTA(controller.delta(), ops({{"hello ", {}}, {"big", kB}, {"\n", h(2)}, {"new\n", {}}}));
  EXPECT_EQ(controller.selection(), TextSelection::collapsed(13));
  int replaced = 0;
  QObject::connect(&controller, &RichTextController::documentReplaced, [&] { ++replaced; });
  controller.setDocument(ops({{"x\n", {}}}));
  EXPECT_EQ(replaced, 1);
  EXPECT_NE(controller.document(), first);
  // setDocument closed the replaced document while this test still holds it.
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(controller.canUndo());
  // The new document's cursor starts at 0 with an empty history.
  EXPECT_EQ(controller.selection(), TextSelection::collapsed(0));
}

// Typed characters in a row are one undo step, and so are Backspaces or Deletes in a row,
// until the caret moves otherwise, the formatting changes, a paste or Enter comes, or the
// typing pauses.
TEST(RichTextControllerTest, ARunOfTypingIsOneUndoStep) {
  struct Case {
    const char* name;
    const char* start;
    int caret;
    std::function<void(RichTextController&, std::int64_t& now)> edits;
    const char* afterUndo;  // after one undo
    int caretAfterUndo;
  };
  // One insertText per character, as separate keystrokes would give.
  const auto type = [](RichTextController& c, const char* keys) {
    for (const char* k = keys; *k; ++k) c.insertText(QString(QChar(*k)));
  };
  // Each case makes exactly one undo. The expected text shows what that one step took away: a 1500
  // ms pause, a caret move, Enter, a paste or a format ends the run, and Backspace after typing
  // starts its own run.
  const Case cases[] = {
      {"typing", "", 0, [&](auto& c, auto&) { type(c, "abcdef"); }, "\n", 0},
      {"typing steadily, never a second apart", "", 0,
       [&](auto& c, auto& now) {
         for (const char* k : {"a", "b", "c", "d"}) {
           // 900 ms apart stays under the 1000 ms pause each time, so all four keys join.
           now += 900;
           c.insertText(QString::fromLatin1(k));
         }
       },
       "\n", 0},
      {"a pause", "", 0,
       [&](auto& c, auto& now) {
         type(c, "abc");
         now += 1500;
         type(c, "def");
       },
       "abc\n", 3},
      {"the caret moved", "", 0,
       [&](auto& c, auto&) {
         type(c, "abc");
         c.updateSelection(TextSelection::collapsed(1));
         type(c, "def");
       },
       "abc\n", 1},
      {"the caret moved and came back", "", 0,
       [&](auto& c, auto&) {
         type(c, "abc");
         c.updateSelection(TextSelection::collapsed(0));
         c.updateSelection(TextSelection::collapsed(3));
         type(c, "def");
       },
       "abc\n", 3},
      {"Enter", "", 0,
       [&](auto& c, auto&) {
         // After "abc", Enter is a step of its own and "def" starts a new run. The undo removes
         // "def", leaving "abc\n\n" with the caret at 4.
         type(c, "abc");
         c.insertText(QStringLiteral("\n"));
         type(c, "def");
       },
       "abc\n\n", 4},
      {"a paste", "", 0,
       [&](auto& c, auto&) {
         type(c, "abc");
         c.insertText(QStringLiteral("xyz"), RichTextController::InsertKind::pasted);
         type(c, "def");
       },
       "abcxyz\n", 6},
      {"bold at the caret", "", 0,
       [&](auto& c, auto&) {
         type(c, "abc");
         c.formatSelection(kBold, true);
         type(c, "def");
       },
       "abc\n", 3},
      {"typing then Backspace", "", 0,
       [&](auto& c, auto&) {
         // Backspace is a different run kind from typing, so the undo brings back only the "c".
         type(c, "abc");
         c.deleteBackward();
       },
       "abc\n", 3},
      {"Backspaces", "abcdef", 6,
       [&](auto& c, auto&) {
         for (int i = 0; i < 3; ++i) c.deleteBackward();
       },
       "abcdef\n", 6},
      {"Deletes", "abcdef", 1,
       [&](auto& c, auto&) {
         for (int i = 0; i < 3; ++i) c.deleteForward();
       },
       "abcdef\n", 4},
      {"Backspace then Delete", "abcdef", 3,
       [&](auto& c, auto&) {
         // Backspace and Delete are different kinds, so the undo restores only what Delete
         // removed.
         c.deleteBackward();
         c.deleteForward();
       },
       "abdef\n", 3},
      {"typing over a selection", "abcdef", 1,
       [&](auto& c, auto&) {
         // Typing over "bcd" replaces it in the first keystroke, and all three keys form one run.
         c.updateSelection({1, 4});
         type(c, "xyz");
       },
       "abcdef\n", 4},
  };
  for (const Case& k : cases) {
    RichTextController c;
    std::int64_t now = 0;
    // The clock reads the local now, which starts at 0 and moves only when a case adds to it.
    c.setClock([&now] { return now; });
    // The start string becomes one unstyled operation; the document adds the final line break.
    c.setDocument(ops({{QString::fromLatin1(k.start), {}}}));
    c.updateSelection(TextSelection::collapsed(k.caret));
    k.edits(c, now);
    c.undo();
    EXPECT_EQ(c.delta().text(), QString::fromLatin1(k.afterUndo)) << k.name;
    EXPECT_EQ(c.selection(), TextSelection::collapsed(k.caretAfterUndo)) << k.name;
  }
}

// A selection the controller is given, or one an edit moves, stands on character boundaries:
// a caret at or after its offset, a range widened to whole characters, never inside a
// surrogate pair nor between a letter and its combining mark.
TEST(RichTextControllerTest, SelectionsStandOnCharacterBoundaries) {
  // 嘅 𠵱 𠺢 。 ā b: the pairs at 1 and 3, the mark at 7.
  const QString text = QString::fromUtf16(u"嘅\U00020D71\U00020EA2。a\u0304b");
  struct Case {
    TextSelection given;
    TextSelection set;
  };
  // Offsets: 嘅 at 0, pairs at 1–2 and 3–4, 。 at 5, a at 6, mark at 7, b at 8. Caret 2 moves to 3
  // and caret 7 to 8. For {7, 9}, the start goes back to the letter at 6.
  const Case cases[] = {
      {TextSelection::collapsed(3), TextSelection::collapsed(3)},
      {TextSelection::collapsed(2), TextSelection::collapsed(3)},
      {TextSelection::collapsed(4), TextSelection::collapsed(5)},
      {TextSelection::collapsed(7), TextSelection::collapsed(8)},
      {{2, 4}, {1, 5}},
      {{4, 2}, {5, 1}},
      {{7, 9}, {6, 9}},
      {{0, 7}, {0, 8}},
  };
  for (const Case& k : cases) {
    RichTextController c;
    c.setDocument(ops({{text, {}}}));
    c.updateSelection(k.given);
    EXPECT_EQ(c.selection(), k.set) << k.given.baseOffset << ".." << k.given.extentOffset;
    // A paste that names its own selection is held to the same.
    c.replaceText(0, 0, ops({{"", {}}}), k.given);
    EXPECT_EQ(c.selection(), k.set) << k.given.baseOffset << ".." << k.given.extentOffset;
  }

  // A letter typed before a mark that begins its line takes the mark: the caret goes after both.
  RichTextController typed;
  typed.setDocument(ops({{QString::fromUtf16(u"\u0304x"), {}}}));
  typed.updateSelection(TextSelection::collapsed(0));
  typed.insertText(QStringLiteral("a"));
  EXPECT_EQ(typed.selection(), TextSelection::collapsed(2));
  // Joining lines brings a letter and a mark together around the caret: it moves past the mark.
  RichTextController joined;
  joined.setDocument(ops({{QString::fromUtf16(u"a\n\u0304x"), {}}}));
  joined.updateSelection(TextSelection::collapsed(2));
  // Removing the break at 1 shifts the cursor to 1, between "a" and the mark. The changed handler
  // then moves it to 2.
  joined.replaceText(1, 1, {}, std::nullopt);
  EXPECT_EQ(joined.delta().text(), QString::fromUtf16(u"a\u0304x\n"));
  EXPECT_EQ(joined.selection(), TextSelection::collapsed(2));
}

}  // namespace
}  // namespace corvel::rich_text
