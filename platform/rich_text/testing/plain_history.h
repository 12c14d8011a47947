#pragma once
// A plain model of an undo history for tests: each step is the stretch of text its edits
// replaced, as the test that made them knows it, and the caret an undo or redo of it leaves.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace corvel::rich_text::test_history {

class PlainHistory {
 public:
  // An edit replaced `removed` characters at `start` by `inserted` others. A joining edit
  // becomes part of the last step (a run of typing) when that step is the newest.
  void edit(int start, int removed, int inserted, bool joins = false) {
    if (joins && done_ == steps_.size() && done_ > 0 && steps_.back().text) {
      Step& step = steps_.back();
      // The step now spans [step.start, step.start + step.inserted); with the edit's stretch
      // it spans the union, and what the union adds of the text around counts as replaced.
      const int from = std::min(step.start, start);
      const int to = std::max(step.start + step.inserted, start + removed);
      step.removed += to - from - step.inserted;
      step.inserted = to - from - removed + inserted;
      step.start = from;
      step.caret = start + inserted;
      return;
    }
    push({true, start, removed, inserted, start + inserted});
  }
  // A step that changed formats alone.
  void format() { push({}); }

  bool canUndo() const { return done_ > 0; }
  bool canRedo() const { return done_ < steps_.size(); }
  // After an undo the caret stands at the end of what the step put back (where it only
  // inserted, where the insertion began); after a redo where its last edit left it. None for a
  // step of formats alone.
  std::optional<int> undo() {
    if (!canUndo()) return std::nullopt;
    const Step& step = steps_[--done_];
    return step.text ? std::optional<int>(step.start + step.removed) : std::nullopt;
  }
  std::optional<int> redo() {
    if (!canRedo()) return std::nullopt;
    const Step& step = steps_[done_++];
    return step.text ? std::optional<int>(step.caret) : std::nullopt;
  }

 private:
  struct Step {
    bool text = false;
    int start = 0;
    int removed = 0;
    int inserted = 0;
    int caret = 0;
  };
  void push(Step step) {
    steps_.resize(done_);
    steps_.push_back(step);
    done_ = steps_.size();
  }

  std::vector<Step> steps_;
  std::size_t done_ = 0;
};

}  // namespace corvel::rich_text::test_history
