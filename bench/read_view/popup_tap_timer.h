#pragma once
// Times a tap on the read view's text until the popup it opens has been painted.

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <optional>

#include "text_editor/views/read_text_area.h"

namespace corvel::bench {

class PopupTapTimer : public QObject {
 public:
  PopupTapTimer() { qApp->installEventFilter(this); }
  ~PopupTapTimer() override { qApp->removeEventFilter(this); }

  // Milliseconds from the press at `at` (viewport point) to the popup's first paint; none
  // when no popup opened there (no word starts at that character) or none was painted.
  std::optional<double> tap(ReadTextArea* area, QPointF at) {
    area->hidePopup();
    QCoreApplication::processEvents();
    painted_ = false;
    popup_ = nullptr;
    QElapsedTimer t;
    t.start();
    const QPointF global = area->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area->viewport(), &press);
    QApplication::sendEvent(area->viewport(), &release);
    popup_ = area->popupWidget();
    if (!popup_) return std::nullopt;
    while (!painted_ && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!painted_) return std::nullopt;
    return t.nsecsElapsed() / 1e6;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && popup_) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && (w == popup_ || popup_->isAncestorOf(w))) painted_ = true;
    }
    return false;
  }

 private:
  QWidget* popup_ = nullptr;
  bool painted_ = false;
};

}  // namespace corvel::bench
