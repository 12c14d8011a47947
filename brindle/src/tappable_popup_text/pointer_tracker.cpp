/*
 * Runs the tap rules as a small state machine. onDown starts following one pointer, and onMove
 * marks the press as moved once it passes the slop. onUp turns a short, unmoved press into a tap
 * at its down position, and turns a long one into a suppression of the next lookup. Both ends of a
 * press, up and cancel, reset the per-press state but keep suppressNextTap_.
 */
#include "brindle/src/tappable_popup_text/pointer_tracker.h"

#include <QLineF>

namespace brindle {

void PointerTracker::reset() {
  activePointer_.reset();
  dismissingPopup_ = false;
  downPosition_.reset();
  downTime_.reset();
  moved_ = false;
}

PointerTracker::Decision PointerTracker::onDown(int pointer, bool accepted, QPointF position,
                                                bool popupOpen, std::int64_t timeMs) {
  // A press that is not accepted leaves any press already being followed untouched.
  if (!accepted) return {};
  activePointer_ = pointer;
  if (popupOpen) {
    dismissingPopup_ = true;
    // A press that closes the popup also spends any pending long-press suppression.
    suppressNextTap_ = false;
    return {Action::clearInteraction, {}};
  }
  downPosition_ = position;
  downTime_ = timeMs;
  moved_ = false;
  return {};
}

PointerTracker::Decision PointerTracker::onMove(int pointer, std::optional<QPointF> position) {
  if (activePointer_ != pointer || dismissingPopup_) return {};
  if (downPosition_ && position && QLineF(*downPosition_, *position).length() > kTapSlop) {
    moved_ = true;
  }
  return {};
}

PointerTracker::Decision PointerTracker::onUp(int pointer, std::int64_t timeMs) {
  if (activePointer_ != pointer) return {};
  Decision d;
  if (!dismissingPopup_ && downPosition_ && downTime_ && !moved_) {
    // E.g. down at 1000 and up at 1499 is a tap; up at 1500 is a long press.
    if (timeMs - *downTime_ < kLongPressMs) {
      d = {Action::tap, *downPosition_};
    } else {
      suppressNextTap_ = true;
    }
  }
  // Resets even when no tap results, so following() is false after every release of the followed
  // pointer.
  reset();
  return d;
}

void PointerTracker::onCancel(int pointer) {
  if (activePointer_ == pointer) reset();
}

bool PointerTracker::tapMayLookUp(bool popupOpen) {
  if (popupOpen || suppressNextTap_) {
    suppressNextTap_ = false;
    return false;
  }
  return true;
}

}  // namespace brindle
