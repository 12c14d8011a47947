#include "brindle/src/tappable_popup_text/pointer_tracker.h"

#include <QLineF>

#include <chrono>

namespace brindle {

namespace {
class SteadyClock final : public Clock {
 public:
  std::int64_t nowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};
}  // namespace

const Clock& steadyClock() {
  static const SteadyClock clock;
  return clock;
}

void PointerTracker::reset() {
  activePointer_.reset();
  dismissingPopup_ = false;
  downPosition_.reset();
  downTime_.reset();
  moved_ = false;
}

PointerTracker::Decision PointerTracker::onDown(int pointer, bool accepted, QPointF position,
                                                bool popupOpen) {
  if (!accepted) return {};
  activePointer_ = pointer;
  if (popupOpen) {
    dismissingPopup_ = true;
    suppressNextTap_ = false;
    return {Action::clearInteraction, {}};
  }
  downPosition_ = position;
  downTime_ = clock_->nowMs();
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

PointerTracker::Decision PointerTracker::onUp(int pointer) {
  if (activePointer_ != pointer) return {};
  Decision d;
  if (!dismissingPopup_ && downPosition_ && downTime_ && !moved_) {
    if (clock_->nowMs() - *downTime_ < kLongPressMs) {
      d = {Action::tap, *downPosition_};
    } else {
      suppressNextTap_ = true;
    }
  }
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
