/*
 * Puts a built widget over a whole top-level window as its child, raised above its siblings, and
 * later hides it and schedules its deletion. The entry holds only a `QPointer`, so it reads as
 * unmounted once the widget is gone, whoever deleted it.
 */
#include "brindle/src/popup_tooltip/overlay_entry.h"


namespace brindle {


std::shared_ptr<OverlayEntry> OverlayEntry::insert(
    QWidget* context, const std::function<QWidget*(QWidget* layer)>& build) {
  if (!context) return nullptr;
  QWidget* layer = context->window();
  auto entry = std::shared_ptr<OverlayEntry>(new OverlayEntry);
  QWidget* w = build(layer);
  // A null from `build` gives a null result; the entry allocated above is then discarded.
  if (!w) return nullptr;
  if (w->parentWidget() != layer) w->setParent(layer);
  w->setGeometry(layer->rect());
  w->show();
  w->raise();
  entry->widget_ = w;
  return entry;
}

OverlayEntry::~OverlayEntry() = default;

void OverlayEntry::remove() {
  if (QWidget* w = widget_.data()) {
    // The pointer is cleared before hiding, so `mounted()` turns false at once and a second
    // `remove` finds nothing to do.
    widget_.clear();
    w->hide();
    w->deleteLater();  // may be removing itself from inside its own event handler
  }
}

}  // namespace brindle
