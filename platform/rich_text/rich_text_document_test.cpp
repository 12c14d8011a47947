#include "platform/rich_text/rich_text_document.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>

#include <functional>

#include "platform/rich_text/rich_text_controller.h"
#include "platform/rich_text/saved_delta.h"
#include "platform/rich_text/testing/plain_history.h"
#include "platform/rich_text/testing/test_deltas.h"
#include "platform/rich_text/testing/text_oracle.h"

namespace corvel::rich_text {
namespace {

using namespace test_deltas;
using text_oracle::changedEnd;
using text_oracle::wholeText;

const Delta kStart = ops({{"Title", {}},
                          {"\n", h(1)},
                          {"first ", {}},
                          {"bold", kB},
                          {" line\n", {}},
                          {"second", kI},
                          {"\n", h(2)},
                          {"third line\n\nlast\n", {}}});

using test_history::PlainHistory;

// An edit, and what it is in a plain model of the history.
struct Step {
  std::function<void(RichTextController&)> run;
  std::function<void(PlainHistory&)> model;
  void operator()(RichTextController& c) const { run(c); }
};

Step type(int at, QString text) {
  return {[=](RichTextController& c) {
            c.updateSelection(TextSelection::collapsed(at));
            c.insertText(text);
          },
          [=](PlainHistory& h) { h.edit(at, 0, static_cast<int>(text.size())); }};
}
Step replace(int from, int to, QString text) {
  return {[=](RichTextController& c) {
            c.updateSelection({from, to});
            c.insertText(text);
          },
          [=](PlainHistory& h) { h.edit(from, to - from, static_cast<int>(text.size())); }};
}
Step erase(int from, int to) {
  return {[=](RichTextController& c) { c.replaceText(from, to - from, {}, std::nullopt); },
          [=](PlainHistory& h) { h.edit(from, to - from, 0); }};
}
Step format(int from, int to, QString name, std::optional<AttributeValue> value) {
  return {[=](RichTextController& c) {
            c.updateSelection({from, to});
            c.formatSelection(name, value);
          },
          [](PlainHistory& h) { h.format(); }};
}
Step paste(int at, Delta content) {
  return {[=](RichTextController& c) { c.replaceText(at, 0, content, std::nullopt); },
          [=](PlainHistory& h) { h.edit(at, 0, static_cast<int>(content.length())); }};
}
Step undo() {
  return {[](RichTextController& c) { c.undo(); }, [](PlainHistory& h) { h.undo(); }};
}
Step redo() {
  return {[](RichTextController& c) { c.redo(); }, [](PlainHistory& h) { h.redo(); }};
}
// Edits of the text document made past the controller, as the text edit's own keys make them.
Step backspaceAt(int at) {
  return {[=](RichTextController& c) {
            QTextCursor cursor(c.document()->textDocument());
            cursor.setPosition(at);
            cursor.deletePreviousChar();
          },
          [=](PlainHistory& h) { h.edit(at - 1, 1, 0); }};
}
Step cursorInsert(int at, QString text) {
  return {[=](RichTextController& c) {
            QTextCursor cursor(c.document()->textDocument());
            cursor.setPosition(at);
            cursor.insertText(text);
          },
          [=](PlainHistory& h) { h.edit(at, 0, static_cast<int>(text.size())); }};
}

// A clock on which every typed key comes after a pause: each edit is a step of its own.
RichTextController::Clock pausingClock() {
  return [t = std::int64_t{0}]() mutable { return t += 5000; };
}

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  Delta start = kStart;
};

const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> all = {
      {"typing, deleting and undoing in a line",
       {type(8, "x"), type(9, "y"), backspaceAt(10), erase(2, 4), undo(), undo(), redo(), undo(), undo(), undo()}},
      {"a line break at the end of a heading and inside a styled line",
       {type(5, "\n"), type(3, "\n"), type(29, "\n"), undo(), undo(), undo(), redo(), redo()}},
      {"joining a heading with the line after it and back",
       {backspaceAt(6), backspaceAt(24), undo(), undo(), redo(), erase(4, 9), undo()}},
      {"deleting across lines with different line styles",
       {erase(3, 30), undo(), redo(), erase(0, 10), erase(5, 6), undo(), undo(), undo()}},
      {"bold, italic and headings on and off",
       {format(0, 3, kBold, true), format(2, 14, kItalic, true), format(8, 30, kHeader, std::int64_t{3}),
        format(0, 40, kHeader, std::nullopt), format(0, 40, kBold, std::nullopt), undo(), undo(), undo(), redo(),
        format(6, 10, kBold, true)}},
      {"a paste of several styled lines, undone and redone",
       {paste(9, ops({{"big", kB}, {"\n", h(2)}, {"new\n", {}}, {"end", kI}})), type(12, "\n"), undo(), undo(), redo(),
        redo(), paste(0, ops({{"\n\n", {}}}))}},
      {"typing over a selection of the same length, and the same text",
       {replace(2, 4, "ZZ"), replace(2, 4, "ZZ"), replace(14, 18, "bold"), undo(), undo(), redo()}},
      {"repeated text at the changed place",
       {type(21, " line"), type(33, "\n\n"), erase(33, 35), undo(), undo(), undo(), redo(), redo()}},
      {"edits at the very start and end",
       {type(0, "A"), type(46, "Z"), cursorInsert(0, "a\nb"), backspaceAt(1), undo(), undo(), undo(), undo()}},
      {"characters the text layer keeps as they are",
       {cursorInsert(3, "\u2028\u00A0\uFFFC"), type(1, "😀"), undo(), redo()}},
      // The text put in begins like the lines after it, and goes on past their first line.
      {"lines pasted before lines that begin the same",
       {type(6, "\n\ny"), undo(), redo(), paste(6, ops({{"\n\ny", {}}})), undo(), erase(6, 9), undo()},
       ops({{"ab\nxax\n\ny\nzz\n", {}}})},
      {"deleting some of a run of empty lines",
       {erase(3, 5), undo(), redo(), backspaceAt(7), type(4, "\n\n\n"), undo(), undo(), undo()},
       ops({{"ab\n\n\n\n\n\ncd\n", {}}})},
  };
  return all;
}

// The operations kept from each change equal those built from scratch after every step of
// every sequence; each change report names exactly the stretch that differs, whether its
// text differs and where, in the text after it, the texts stop differing; an image's mark is
// an embedded object.
TEST(RichTextDocumentTest, KeptOperationsEqualOnesBuiltFromScratch) {
  for (const Sequence& sequence : sequences()) {
    RichTextController controller;
    controller.setDocument(sequence.start);
    const std::shared_ptr<RichTextDocument> doc = controller.document();
    Delta last = doc->toDelta();
    QString lastText = wholeText(*doc->textDocument());
    int reports = 0;
    QObject::connect(doc.get(), &RichTextDocument::changed, [&](const DocumentChange& change) {
      ++reports;
      const Delta now = RichTextDocument::deltaOf(*doc->textDocument());
      const Delta head = last.slice(0, change.position);
      const Delta tail = last.slice(change.position + change.charsRemoved, last.length());
      const Delta middle = now.slice(change.position, change.charsAdded);
      Delta rebuilt = head;
      for (const Delta* part : {&middle, &tail})
        for (const Operation& op : part->operations()) rebuilt.append(op);
      EXPECT_EQ(rebuilt, now) << sequence.name << ": change " << change.position << " -" << change.charsRemoved
                              << " +" << change.charsAdded;
      const CommonEnds ends = commonEnds(last, now);
      EXPECT_LE(change.position, ends.prefix) << sequence.name;
      EXPECT_EQ(change.textChanged, last.text() != now.text()) << sequence.name;
      const QString nowText = wholeText(*doc->textDocument());
      EXPECT_EQ(change.textEnd, change.textChanged ? changedEnd(lastText, nowText) : -1)
          << sequence.name << ": change " << change.position << " -" << change.charsRemoved << " +"
          << change.charsAdded;
      EXPECT_NE(last, now) << sequence.name << ": a report without a change";
      last = now;
      lastText = nowText;
    });
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      sequence.steps[i](controller);
      const Delta scratch = RichTextDocument::deltaOf(*doc->textDocument());
      ASSERT_EQ(doc->toDelta(), scratch) << sequence.name << ", step " << i << "\nkept:    "
                                         << toDebugString(doc->toDelta()).toStdString()
                                         << "\nscratch: " << toDebugString(scratch).toStdString();
      EXPECT_EQ(doc->toPlainText(), scratch.text()) << sequence.name << ", step " << i;
      EXPECT_EQ(last, scratch) << sequence.name << ", step " << i << ": a change went unreported";
      for (int from = 0; from <= scratch.length(); from += 3)
        for (int n : {0, 1, 4, 17})
          EXPECT_EQ(doc->slice(from, n), scratch.slice(from, n)) << sequence.name << ", step " << i << " " << from;
    }
    EXPECT_GT(reports, 0) << sequence.name;
  }
}

// After a history step the caret stands where the step's own edit puts it: after an undo at
// the end of what it put back, after a redo where the edit left it; also where the changed
// text repeats the text around it, as in a run of empty lines.
TEST(RichTextDocumentTest, CaretAfterHistoryStepsIsWhereTheEditWas) {
  for (const Sequence& sequence : sequences()) {
    RichTextController controller;
    controller.setClock(pausingClock());
    controller.setDocument(sequence.start);
    PlainHistory model;
    for (const Step& step : sequence.steps) {
      step(controller);
      step.model(model);
    }
    // Back to the start and forward again, one step at a time.
    for (const bool backwards : {true, false}) {
      while (backwards ? controller.canUndo() : controller.canRedo()) {
        ASSERT_TRUE(backwards ? model.canUndo() : model.canRedo()) << sequence.name;
        const TextSelection selection = controller.selection();
        backwards ? controller.undo() : controller.redo();
        const std::optional<int> caret = backwards ? model.undo() : model.redo();
        EXPECT_EQ(controller.selection(), caret ? TextSelection::collapsed(*caret) : selection)
            << sequence.name << (backwards ? " undo" : " redo");
      }
      EXPECT_FALSE(backwards ? model.canUndo() : model.canRedo()) << sequence.name;
    }
  }
}

// Whether the document equals a saved state, kept from the changes, is what comparing the two
// operation lists gives, after every step, with the saved state taken before any step or in
// the middle.
TEST(RichTextDocumentTest, SavedStateComparisonFollowsEveryChange) {
  for (const Sequence& sequence : sequences()) {
    for (std::size_t savedAt = 0; savedAt <= sequence.steps.size(); savedAt += 3) {
      RichTextController controller;
      controller.setDocument(sequence.start);
      const std::shared_ptr<RichTextDocument> doc = controller.document();
      SavedDelta saved;
      saved.reset(doc->toDelta(), true);
      QObject::connect(doc.get(), &RichTextDocument::changed,
                       [&](const DocumentChange& change) { saved.noteChange(change, doc->length()); });
      for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        if (i == savedAt) saved.reset(doc->toDelta(), i % 2 == 0);  // told or not that it is the document
        sequence.steps[i](controller);
        EXPECT_EQ(saved.differs(*doc), doc->toDelta() != saved.delta())
            << sequence.name << ", saved at " << savedAt << ", step " << i;
      }
      // Back to the first state: equal again when it was the saved one.
      while (controller.canUndo()) {
        controller.undo();
        EXPECT_EQ(saved.differs(*doc), doc->toDelta() != saved.delta()) << sequence.name << " undone";
      }
    }
  }
}

// The insert rules read the same around every position of a document as from its operation
// list.
TEST(RichTextDocumentTest, InsertContextAnswersAsTheOperationList) {
  const Delta docs[] = {kStart, ops({{"\n", {}}}), ops({{"a", kB}, {"b", kI}, {"\n\n", h(3)}, {"c\n", {}}})};
  for (const Delta& d : docs) {
    RichTextDocument doc(d);
    const DeltaInsertContext reference(d);
    for (qsizetype i = -1; i <= d.length() + 1; ++i) {
      EXPECT_EQ(doc.lineEnd(i), reference.lineEnd(i)) << i;
      EXPECT_EQ(doc.lineAttributesAt(i), reference.lineAttributesAt(i)) << i;
      EXPECT_EQ(doc.inlineAttributesBefore(i), reference.inlineAttributesBefore(i)) << i;
    }
  }
}

}  // namespace
}  // namespace corvel::rich_text
