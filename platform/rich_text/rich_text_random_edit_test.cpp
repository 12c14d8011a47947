// Random edit sequences through the controller (and the text edit's own word deletes), held
// after every change to what the plain texts before and after it say, and to the operations
// read afresh from the text document; after every step no character is split and the caret
// stands on a character boundary; after every history step the caret is where a plain model
// of the recorded edits puts it. Each run is one seed: a failure names it, and
// CORVEL_RICH_TEXT_SEED=<seed> runs only that one again.
#include <gtest/gtest.h>

#include <QTextBoundaryFinder>
#include <QTextCursor>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/rich_text/rich_text_controller.h"
#include "platform/rich_text/rich_text_document.h"
#include "platform/rich_text/testing/plain_history.h"
#include "platform/rich_text/testing/test_deltas.h"
#include "platform/rich_text/testing/text_oracle.h"

namespace corvel::rich_text {
namespace {

using namespace test_deltas;
using text_oracle::changedEnd;
using text_oracle::wholeText;

// Pieces that repeat one another and the line breaks around them, so that what a change puts
// in often goes on like the text after it; characters outside the BMP that share their high
// surrogate; a letter with a combining mark, and the mark alone.
const char16_t* const kAtoms[] = {u"a", u"x", u"xa", u"\n", u"\n\n", u"中", u"文字", u" ", u"哈哈哈",
                                  u"\U00020D71", u"\U00020EA2", u"\U0001F600", u"\U0001F603", u"a\u0304", u"\u0304"};

class Dice {
 public:
  explicit Dice(std::uint64_t seed) : rng_(seed) {}
  // The same numbers from a seed with every standard library.
  int below(int n) { return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  QString piece(int atoms, bool breaks = true) {
    QString out;
    while (atoms-- > 0) {
      const QString atom = QString::fromUtf16(kAtoms[below(std::size(kAtoms))]);
      if (breaks || !atom.contains(u'\n')) out += atom;
    }
    return out;
  }
  Attributes inlineStyle() {
    Attributes a;
    if (chance(25)) a[kBold] = true;
    if (chance(20)) a[kItalic] = true;
    return a;
  }
  Attributes lineStyle() { return chance(30) ? h(1 + below(3)) : Attributes{}; }
  // Styled lines, as a rich paste or a file brings them.
  Delta content(int lines, bool finalBreak) {
    Delta d;
    for (int line = 0; line < lines; ++line) {
      for (int runs = below(4); runs > 0; --runs) d.insert(piece(1 + below(3), chance(20)), inlineStyle());
      if (line + 1 < lines || finalBreak) d.insert(QStringLiteral("\n"), lineStyle());
    }
    return d;
  }

 private:
  std::mt19937_64 rng_;
};

// The character boundary at or before (or after) the index, found over the whole text.
int boundary(const QString& text, int index, bool forward) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(index);
  if (finder.isAtBoundary()) return index;
  return static_cast<int>(forward ? finder.toNextBoundary() : finder.toPreviousBoundary());
}

bool onBoundary(const QString& text, int index) { return boundary(text, index, false) == index; }

bool hasLoneSurrogate(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    else if (text[i].isSurrogate()) return true;
  }
  return false;
}

std::string show(const QString& text) {
  QString out = text;
  out.replace(u'\n', QStringLiteral("\\n"));
  return "\"" + out.toStdString() + "\"";
}

// One run of `steps` random steps; gives the number of changes reported.
int runEdits(std::uint64_t seed, int steps) {
  Dice dice(seed);
  RichTextController controller;
  controller.setDocument(dice.content(1 + dice.below(7), true));
  const std::shared_ptr<RichTextDocument> doc = controller.document();
  QTextDocument& textDocument = *doc->textDocument();
  std::vector<std::string> log{"start " + show(wholeText(textDocument))};
  const auto where = [&] { return "seed " + std::to_string(seed) + ", step " + std::to_string(log.size() - 1); };

  Delta lastDelta = doc->toDelta();
  QString lastText = wholeText(textDocument);
  int changes = 0;
  QObject::connect(doc.get(), &RichTextDocument::changed, [&](const DocumentChange& change) {
    ++changes;
    const Delta now = RichTextDocument::deltaOf(textDocument);
    const QString nowText = wholeText(textDocument);
    const std::string record = " (change at " + std::to_string(change.position) + " -" +
                               std::to_string(change.charsRemoved) + " +" + std::to_string(change.charsAdded) +
                               ", text end " + std::to_string(change.textEnd) + ")";
    // Outside the stretch named the operations are as they were.
    Delta rebuilt = lastDelta.slice(0, change.position);
    for (const Delta& part : {now.slice(change.position, change.charsAdded),
                              lastDelta.slice(change.position + change.charsRemoved, lastDelta.length())})
      for (const Operation& op : part.operations()) rebuilt.append(op);
    EXPECT_EQ(rebuilt, now) << where() << record;
    EXPECT_NE(now, lastDelta) << where() << ": a report without a change";
    EXPECT_LE(change.position, commonEnds(lastDelta, now).prefix) << where() << record;
    EXPECT_EQ(change.textChanged, nowText != lastText) << where() << record;
    EXPECT_EQ(change.textEnd, nowText != lastText ? changedEnd(lastText, nowText) : -1)
        << where() << record << "\nbefore " << show(lastText) << "\nafter  " << show(nowText);
    lastDelta = now;
    lastText = nowText;
  });

  // The test's own clock, and its own account of the history and of the run of typing.
  std::int64_t now = 0;
  controller.setClock([&now] { return now; });
  test_history::PlainHistory model;
  enum class Run { none, typing, backward, forward };
  Run run = Run::none;
  int runCaret = 0;
  std::int64_t runAt = 0;

  for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) {
    const int last = doc->length() - 1;  // the caret's last place, before the final line break
    const QString before = wholeText(textDocument);
    now += dice.chance(15) ? 1500 : 100;  // now and then a pause
    // Edits start and end on character boundaries, as every caret the editor sets does.
    const int from = boundary(before, dice.below(last + 1), false);
    // Mostly a few characters, now and then up to the end.
    const int to = boundary(
        before, dice.chance(15) ? from + dice.below(last - from + 1) : std::min(last, from + dice.below(9)), true);
    std::optional<QString> expected;  // the text an edit leaves
    std::optional<int> expectedCaret;
    bool historyStep = false;
    std::optional<int> modelCaret;
    // Whether an edit of this kind, from the selection there is now, joins the run before it.
    const auto joins = [&](Run kind) {
      const TextSelection sel = controller.selection();
      return run == kind && sel.isCollapsed() && sel.extentOffset == runCaret && now - runAt < 1000;
    };
    // Moves the selection; a move elsewhere ends the run.
    const auto select = [&](TextSelection selection) {
      const TextSelection old = controller.selection();
      controller.updateSelection(selection);
      if (!(controller.selection() == old)) run = Run::none;
    };
    // A text edit of a kind: the plain model takes it as a step or as part of the run.
    const auto record = [&](Run kind, int start, int removed, int inserted, int caret) {
      const bool joined = kind != Run::none && joins(kind);
      if (removed > 0 || inserted > 0) model.edit(start, removed, inserted, joined);
      run = kind;
      runCaret = caret;
      runAt = now;
    };
    const int kind = dice.below(100);
    if (kind < 30) {
      // Typing, at the selection there is (a typing style set there still holds) or elsewhere.
      const QString piece = dice.piece(1 + dice.below(3));
      if (dice.chance(60)) select(dice.chance(50) ? TextSelection{to, from} : TextSelection::collapsed(from));
      const TextSelection at = controller.selection();
      log.push_back("type " + show(piece) + " over " + std::to_string(at.start()) + ".." + std::to_string(at.end()));
      expected = before.left(at.start()) + piece + before.mid(at.end());
      expectedCaret = boundary(*expected, at.start() + static_cast<int>(piece.size()), true);
      // A line break ends a run like Enter.
      record(piece.contains(u'\n') ? Run::none : Run::typing, at.start(), at.end() - at.start(),
             static_cast<int>(piece.size()), *expectedCaret);
      controller.insertText(piece);
    } else if (kind < 40) {
      const Delta content = dice.content(1 + dice.below(3), dice.chance(50));
      log.push_back("paste " + toDebugString(content).toStdString() + " over " + std::to_string(from) + ".." +
                    std::to_string(to));
      record(Run::none, from, to - from, static_cast<int>(content.length()), 0);
      controller.replaceText(from, to - from, content,
                             TextSelection::collapsed(from + static_cast<int>(content.length())));
      expected = before.left(from) + content.text() + before.mid(to);
    } else if (kind < 48) {
      log.push_back("delete " + std::to_string(from) + ".." + std::to_string(to));
      record(Run::none, from, to - from, 0, 0);
      controller.replaceText(from, to - from, {}, std::nullopt);
      expected = before.left(from) + before.mid(to);
    } else if (kind < 54) {
      // Backspace and Delete through the controller, at a caret or over a range.
      const bool back = dice.chance(50);
      if (dice.chance(50)) select(dice.chance(50) ? TextSelection{from, to} : TextSelection::collapsed(from));
      const TextSelection at = controller.selection();
      log.push_back(std::string(back ? "backspace" : "delete key") + " at " + std::to_string(at.start()) + ".." +
                    std::to_string(at.end()));
      int start = at.start();
      int end = at.end();
      if (at.isCollapsed() && back && start > 0) {
        // One code point back: a mark goes without its letter, a pair goes whole.
        start -= before[start - 1].isLowSurrogate() && start > 1 && before[start - 2].isHighSurrogate() ? 2 : 1;
      } else if (at.isCollapsed() && !back && end < last) {
        end = boundary(before, end + 1, true);
      }
      expected = before.left(start) + before.mid(end);
      expectedCaret = boundary(*expected, start, true);
      if (start < end) record(back ? Run::backward : Run::forward, start, end - start, 0, *expectedCaret);
      back ? controller.deleteBackward() : controller.deleteForward();
    } else if (kind < 58) {
      // The text edit's own removals past the controller: a word before or after the caret,
      // or a selection (a cut).
      const bool back = dice.chance(50);
      QTextCursor cursor(&textDocument);
      cursor.setPosition(from);
      if (from != to) cursor.setPosition(to, QTextCursor::KeepAnchor);
      else cursor.movePosition(back ? QTextCursor::PreviousWord : QTextCursor::NextWord, QTextCursor::KeepAnchor);
      const int start = cursor.selectionStart();
      const int end = cursor.selectionEnd();
      log.push_back("text edit removes " + std::to_string(start) + ".." + std::to_string(end));
      record(Run::none, start, end - start, 0, 0);
      cursor.removeSelectedText();
      expected = before.left(start) + before.mid(end);
    } else if (kind < 77) {
      const int commands = textDocument.availableUndoSteps();
      if (kind < 70) {
        const QString name = dice.chance(50) ? kBold : kItalic;
        const std::optional<AttributeValue> value =
            dice.chance(70) ? std::optional<AttributeValue>(true) : std::nullopt;
        log.push_back((value ? "set " : "clear ") + name.toStdString() + " " + std::to_string(from) + ".." +
                      std::to_string(to));
        select({from, to});
        controller.formatSelection(name, value);
      } else {
        const int level = dice.below(4);
        log.push_back("heading " + std::to_string(level) + " " + std::to_string(from) + ".." + std::to_string(to));
        select({from, to});
        controller.formatSelection(kHeader, level ? std::optional<AttributeValue>(std::int64_t{level}) : std::nullopt);
      }
      // Formats that were already so make no step.
      if (textDocument.availableUndoSteps() > commands) model.format();
      run = Run::none;
      expected = before;
    } else {
      const bool undo = kind < 91;
      log.push_back(undo ? "undo" : "redo");
      historyStep = undo ? controller.canUndo() : controller.canRedo();
      EXPECT_EQ(historyStep, undo ? model.canUndo() : model.canRedo()) << where();
      const TextSelection selectionBefore = controller.selection();
      undo ? controller.undo() : controller.redo();
      if (historyStep) {
        modelCaret = undo ? model.undo() : model.redo();
        run = Run::none;
        // A step of formats alone leaves the selection.
        const QString after = wholeText(textDocument);
        const TextSelection caret =
            modelCaret ? TextSelection::collapsed(boundary(after, *modelCaret, true)) : selectionBefore;
        EXPECT_EQ(controller.selection(), caret) << where() << "\nbefore " << show(before) << "\nafter  " << show(after);
      }
    }

    const QString after = wholeText(textDocument);
    if (expected) EXPECT_EQ(after, *expected) << where();
    if (expectedCaret) EXPECT_EQ(controller.selection(), TextSelection::collapsed(*expectedCaret)) << where();
    EXPECT_FALSE(hasLoneSurrogate(after)) << where() << " " << show(after);
    const TextSelection sel = controller.selection();
    EXPECT_TRUE(onBoundary(after, sel.baseOffset) && onBoundary(after, sel.extentOffset))
        << where() << ": selection " << sel.baseOffset << ".." << sel.extentOffset << " in " << show(after);
    const Delta scratch = RichTextDocument::deltaOf(textDocument);
    EXPECT_EQ(doc->toDelta(), scratch) << where() << "\nkept:    " << toDebugString(doc->toDelta()).toStdString()
                                       << "\nscratch: " << toDebugString(scratch).toStdString();
    EXPECT_EQ(doc->toPlainText(), after) << where();
    EXPECT_EQ(lastDelta, scratch) << where() << ": a change went unreported";
  }
  if (::testing::Test::HasFailure()) {
    std::string steps;
    for (const std::string& step : log) steps += "\n  " + step;
    ADD_FAILURE() << "seed " << seed << " failed; CORVEL_RICH_TEXT_SEED=" << seed << " runs it alone. Steps:" << steps;
  }
  return changes;
}

// Runs `runs` seeds from `first`, or only the seed CORVEL_RICH_TEXT_SEED names.
void runSeeds(std::uint64_t first, int runs, int steps) {
  if (const char* given = std::getenv("CORVEL_RICH_TEXT_SEED"); given && *given) {
    first = std::strtoull(given, nullptr, 10);
    runs = 1;
  }
  std::printf("random edits: seeds %llu to %llu, %d steps each\n", static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(first + runs - 1), steps);
  long long changes = 0;
  for (int i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    // Named before it runs, so that a run that aborts is known too.
    std::printf("seed %llu\n", static_cast<unsigned long long>(first + i));
    std::fflush(stdout);
    changes += runEdits(first + i, steps);
  }
  std::printf("random edits: %lld changes checked\n", changes);
}

TEST(RichTextRandomEdits, ChangesAgreeWithThePlainTexts) { runSeeds(1, 120, 100); }

TEST(RichTextRandomEdits, LongRun) { runSeeds(100'000, 1500, 150); }

}  // namespace
}  // namespace corvel::rich_text
