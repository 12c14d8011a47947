// Random edit sequences through the controller (and the text edit's own delete keys), held
// after every change to what the plain texts before and after it say, and to the operations
// read afresh from the text document. Each run is one seed: a failure names it, and
// CORVEL_RICH_TEXT_SEED=<seed> runs only that one again.
#include <gtest/gtest.h>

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
#include "platform/rich_text/testing/test_deltas.h"
#include "platform/rich_text/testing/text_oracle.h"

namespace corvel::rich_text {
namespace {

using namespace test_deltas;
using text_oracle::changedEnd;
using text_oracle::wholeText;

// Pieces that repeat one another and the line breaks around them, so that what a change puts
// in often goes on like the text after it.
const char16_t* const kAtoms[] = {u"a", u"x", u"xa", u"\n", u"\n\n", u"中", u"文字", u" "};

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

  for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) {
    const int last = doc->length() - 1;  // the caret's last place, before the final line break
    const QString before = wholeText(textDocument);
    const TextSelection selectionBefore = controller.selection();
    const int from = dice.below(last + 1);
    // Mostly a few characters, now and then up to the end.
    const int to = dice.chance(15) ? from + dice.below(last - from + 1) : std::min(last, from + dice.below(9));
    std::optional<QString> expected;  // the text an edit leaves
    bool historyStep = false;
    const int kind = dice.below(100);
    if (kind < 30) {
      // Typing, at the selection there is (a typing style set there still holds) or elsewhere.
      const QString piece = dice.piece(1 + dice.below(3));
      if (dice.chance(60)) controller.updateSelection(dice.chance(50) ? TextSelection{to, from} : TextSelection::collapsed(from));
      const TextSelection at = controller.selection();
      log.push_back("type " + show(piece) + " over " + std::to_string(at.start()) + ".." + std::to_string(at.end()));
      controller.insertText(piece);
      expected = before.left(at.start()) + piece + before.mid(at.end());
    } else if (kind < 40) {
      const Delta content = dice.content(1 + dice.below(3), dice.chance(50));
      log.push_back("paste " + toDebugString(content).toStdString() + " over " + std::to_string(from) + ".." +
                    std::to_string(to));
      controller.replaceText(from, to - from, content,
                             TextSelection::collapsed(from + static_cast<int>(content.length())));
      expected = before.left(from) + content.text() + before.mid(to);
    } else if (kind < 48) {
      log.push_back("delete " + std::to_string(from) + ".." + std::to_string(to));
      controller.replaceText(from, to - from, {}, std::nullopt);
      expected = before.left(from) + before.mid(to);
    } else if (kind < 58) {
      // Backspace and Delete as the text edit makes them, past the controller.
      const bool back = dice.chance(50);
      const bool range = dice.chance(50);
      log.push_back(std::string(back ? "backspace" : "delete key") + " at " + std::to_string(from) +
                    (range ? ".." + std::to_string(to) : std::string()));
      QTextCursor cursor(&textDocument);
      cursor.setPosition(from);
      if (range) cursor.setPosition(to, QTextCursor::KeepAnchor);
      back ? cursor.deletePreviousChar() : cursor.deleteChar();
      if (range && from != to) expected = before.left(from) + before.mid(to);
      else if (back) expected = from > 0 ? before.left(from - 1) + before.mid(from) : before;
      else expected = from < last ? before.left(from) + before.mid(from + 1) : before;
    } else if (kind < 70) {
      const QString name = dice.chance(50) ? kBold : kItalic;
      const std::optional<AttributeValue> value =
          dice.chance(70) ? std::optional<AttributeValue>(true) : std::nullopt;
      log.push_back((value ? "set " : "clear ") + name.toStdString() + " " + std::to_string(from) + ".." +
                    std::to_string(to));
      controller.updateSelection({from, to});
      controller.formatSelection(name, value);
      expected = before;
    } else if (kind < 77) {
      const int level = dice.below(4);
      log.push_back("heading " + std::to_string(level) + " " + std::to_string(from) + ".." + std::to_string(to));
      controller.updateSelection({from, to});
      controller.formatSelection(kHeader, level ? std::optional<AttributeValue>(std::int64_t{level}) : std::nullopt);
      expected = before;
    } else {
      const bool undo = kind < 91;
      log.push_back(undo ? "undo" : "redo");
      historyStep = undo ? controller.canUndo() : controller.canRedo();
      undo ? controller.undo() : controller.redo();
    }

    const QString after = wholeText(textDocument);
    if (expected) EXPECT_EQ(after, *expected) << where();
    const Delta scratch = RichTextDocument::deltaOf(textDocument);
    EXPECT_EQ(doc->toDelta(), scratch) << where() << "\nkept:    " << toDebugString(doc->toDelta()).toStdString()
                                       << "\nscratch: " << toDebugString(scratch).toStdString();
    EXPECT_EQ(doc->toPlainText(), after) << where();
    EXPECT_EQ(lastDelta, scratch) << where() << ": a change went unreported";
    if (historyStep) {
      // The caret goes where the text changed; a step of formats alone leaves the selection.
      const TextSelection caret =
          before == after ? selectionBefore
                          : TextSelection::collapsed(std::min(changedEnd(before, after), doc->length() - 1));
      EXPECT_EQ(controller.selection(), caret) << where() << "\nbefore " << show(before) << "\nafter  " << show(after);
    }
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
