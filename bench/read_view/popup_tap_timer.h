#pragma once
// Times a tap on the read view's text until the popup it opens has been painted.

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <optional>

#include "bench/popup_paint_watch.h"
#include "text_editor/views/read_text_area.h"

namespace corvel::bench {

class PopupTapTimer {
 public:
  // Milliseconds from the press at `at` (viewport point) to the popup's first paint; none
  // when no popup opened there (no word starts at that character) or none was painted.
  std::optional<double> tap(ReadTextArea* area, QPointF at) {
    area->hidePopup();
    QCoreApplication::processEvents();
    paints_.watch(nullptr);
    QElapsedTimer t;
    t.start();
    const QPointF global = area->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area->viewport(), &press);
    QApplication::sendEvent(area->viewport(), &release);
    QWidget* popup = area->popupWidget();
    if (!popup) return std::nullopt;
    paints_.watch(popup);
    while (!paints_.painted() && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!paints_.painted()) return std::nullopt;
    return t.nsecsElapsed() / 1e6;
  }

 private:
  PopupPaintWatch paints_;
};

}  // namespace corvel::bench
