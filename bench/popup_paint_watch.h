#pragma once
// Tells when a popup has been painted for the first time: the end of a tap-to-popup timing.

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace corvel::bench {

class PopupPaintWatch : public QObject {
 public:
  PopupPaintWatch() { qApp->installEventFilter(this); }
  ~PopupPaintWatch() override { qApp->removeEventFilter(this); }

  // Forgets what was painted before: the next paint of `popup` (or of a widget inside it) counts.
  void watch(QWidget* popup) {
    popup_ = popup;
    painted_ = false;
  }
  bool painted() const { return painted_; }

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
