#pragma once
// Helpers for tests: where the build put the bundle, and waiting on futures while the
// event loop runs so continuations on the UI thread can fire.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QString>
#include <QThread>

namespace corvel::testing_support {

// The bundle's asset folder: $CORVEL_ASSET_DIR (set by CTest), else the build's default.
QString assetDir();
QString bundleDir();
QString sourceDir();

// Runs the event loop until the condition holds or the timeout passes; returns the condition.
// The whole file, or "<missing>" when it cannot be read.
QByteArray readFile(const QString& path);
// Replaces the file's bytes; throws std::runtime_error when it cannot be written.
void writeFile(const QString& path, const QByteArray& bytes);

template <class Pred>
bool spinUntil(Pred pred, int timeoutMs = 10000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!pred()) QThread::msleep(1);
  }
  return true;
}

template <class T>
bool waitFor(const QFuture<T>& future, int timeoutMs = 10000) {
  return spinUntil([&] { return future.isFinished(); }, timeoutMs);
}

}  // namespace corvel::testing_support
