/*
 * Tests the tracker through a helper that replays one press, one move and one release of pointer
 * 1, moving a fake clock forward by the hold time. The cases cover the 500 ms long-press boundary,
 * the 10-pixel slop, presses that are not followed, and the suppression that comes after a long
 * press or an open popup.
 */
#include "brindle/src/tappable_popup_text/pointer_tracker.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

using Action = PointerTracker::Action;

class Pointer : public ::testing::Test {
 protected:
  // One press and release at `at`, held `heldMs` by the events' timestamps, moved to `to` in
  // between.
  PointerTracker::Decision press(QPointF at, std::int64_t heldMs, QPointF to, bool popupOpen = false,
                                 bool accepted = true) {
    // The clock only moves forward, so each later press starts after the earlier ones.
    tracker.onDown(1, accepted, at, popupOpen, now);
    tracker.onMove(1, to);
    now += heldMs;
    return tracker.onUp(1, now);
  }
  std::int64_t now = 1000;
  PointerTracker tracker;
};

TEST_F(Pointer, TapDragAndLongPress) {
  struct Case {
    const char* name;
    std::int64_t heldMs;
    QPointF to;
    Action expected;
  };
  const std::vector<Case> cases = {
      {"short tap", 120, {10, 10}, Action::tap},
      {"499 ms is still a tap", 499, {10, 10}, Action::tap},
      {"500 ms is a long press", 500, {10, 10}, Action::none},
      {"moved exactly 10 is a tap", 50, {20, 10}, Action::tap},
      {"moved beyond 10 is a drag", 50, {20.5, 10}, Action::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tracker for each case keeps state from carrying over between cases.
    tracker = PointerTracker();
    const auto d = press({10, 10}, c.heldMs, c.to);
    EXPECT_EQ(d.action, c.expected);
    if (d.action == Action::tap) {
      EXPECT_EQ(d.position, QPointF(10, 10));
    }
    EXPECT_FALSE(tracker.following());
  }
}

TEST_F(Pointer, TheTapAfterALongPressOnlyClears) {
  // Held 800 ms without moving is a long press: no tap, and the next tap is marked to only clear.
  EXPECT_EQ(press({5, 5}, 800, {5, 5}).action, Action::none);
  EXPECT_TRUE(tracker.suppressNextTap());
  // The tracker still reports this tap; tapMayLookUp is what refuses the lookup once and spends
  // the flag.
  ASSERT_EQ(press({5, 5}, 50, {5, 5}).action, Action::tap);
  EXPECT_FALSE(tracker.tapMayLookUp(false));  // only clears
  ASSERT_EQ(press({5, 5}, 50, {5, 5}).action, Action::tap);
  EXPECT_TRUE(tracker.tapMayLookUp(false));  // looks up again
}

TEST_F(Pointer, PressesThatAreNotTaken) {
  // Secondary button, outside the root box or covered: never followed.
  EXPECT_EQ(press({5, 5}, 50, {5, 5}, false, false).action, Action::none);
  // Events of another pointer are ignored.
  tracker.onDown(1, true, {5, 5}, false, now);
  // Pointer 2 was never followed, so its far move and its release change nothing, and pointer 1's
  // release still taps.
  tracker.onMove(2, QPointF(300, 300));
  EXPECT_EQ(tracker.onUp(2, now).action, Action::none);
  EXPECT_EQ(tracker.onUp(1, now).action, Action::tap);
  // A cancel ends the press.
  tracker.onDown(1, true, {5, 5}, false, now);
  tracker.onCancel(1);
  // After a cancel no pointer is followed, so this release is ignored.
  EXPECT_EQ(tracker.onUp(1, now).action, Action::none);
}

TEST_F(Pointer, APressWhileThePopupIsOpenOnlyCloses) {
  EXPECT_EQ(tracker.onDown(1, true, {5, 5}, true, now).action, Action::clearInteraction);
  // The release of the press that closed the popup is not a tap, and while the popup is reported
  // open no tap may look up.
  EXPECT_EQ(tracker.onUp(1, now).action, Action::none);
  EXPECT_FALSE(tracker.tapMayLookUp(true));
}

}  // namespace
}  // namespace brindle
