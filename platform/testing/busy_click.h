#pragma once
// A click as a busy machine delivers it, for tests of what counts as a tap.

#include <QApplication>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "platform/testing/test_support.h"

namespace corvel::testing_support {

// The press now; then the UI thread blocked for stallMs; then the release, heldMs after the
// press by the events' own timestamps. The release is handed over by a timer that falls due
// during the block, so it comes after every other timer that fell due meanwhile, as a window
// system's queued input follows an overdue timer. Posted events are delivered once more
// afterwards, so that what the widget deferred has run when this returns.
inline void clickThroughBusyThread(QWidget* target, QPointF pos, int heldMs, int stallMs = 700) {
  static qint64 clock = 1'000'000;
  clock += 10'000;  // far from the previous click: never a double click
  const qint64 pressTime = clock;
  QMouseEvent press(QEvent::MouseButtonPress, pos, target->mapToGlobal(pos), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  press.setTimestamp(pressTime);
  QApplication::sendEvent(target, &press);
  QThread::msleep(stallMs);  // the busy UI thread
  bool released = false;
  QTimer deliver;
  deliver.setSingleShot(true);
  QObject::connect(&deliver, &QTimer::timeout, [&] {
    QMouseEvent release(QEvent::MouseButtonRelease, pos, target->mapToGlobal(pos), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(pressTime + heldMs);
    QApplication::sendEvent(target, &release);
    released = true;
  });
  deliver.start(0);
  spinUntil([&] { return released; });
  QCoreApplication::sendPostedEvents();
}

}  // namespace corvel::testing_support
