#pragma once
// The pointer rules of a tappable text, without widgets: which press is taken, when a
// press becomes a drag, and when a release is a tap. A press is timed by its events' own
// timestamps (ms), never by when a busy UI thread gets to them.

#include <QPointF>

#include <cstdint>
#include <functional>
#include <optional>

namespace brindle {

class PointerTracker {
 public:
  static constexpr double kTapSlop = 10.0;
  static constexpr std::int64_t kLongPressMs = 500;

  enum class Action { none, clearInteraction, tap };
  struct Decision {
    Action action = Action::none;
    QPointF position;  // root-box coordinates, for a tap
  };

  // A press at `timeMs`, its event's timestamp; `accepted` when it is with the primary button
  // alone, inside the root box and not covered by anything above the text.
  Decision onDown(int pointer, bool accepted, QPointF position, bool popupOpen,
                  std::int64_t timeMs);
  Decision onMove(int pointer, std::optional<QPointF> position);
  // A release at `timeMs`, its event's timestamp.
  Decision onUp(int pointer, std::int64_t timeMs);
  void onCancel(int pointer);

  // Called before a tap is looked up: false (and the suppression spent) when the tap only
  // closes (a popup is open, or it follows a long press).
  bool tapMayLookUp(bool popupOpen);
  void clearSuppression() { suppressNextTap_ = false; }

  bool following() const { return activePointer_.has_value(); }
  bool suppressNextTap() const { return suppressNextTap_; }

 private:
  void reset();

  std::optional<int> activePointer_;
  bool dismissingPopup_ = false;
  std::optional<QPointF> downPosition_;
  std::optional<std::int64_t> downTime_;
  bool moved_ = false;
  bool suppressNextTap_ = false;
};

}  // namespace brindle
