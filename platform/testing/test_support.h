#pragma once
// Helpers for tests: where the build put the bundle, and waiting on futures while the
// event loop runs so continuations on the UI thread can fire.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QString>
#include <QThread>

#include <time.h>

#include <cstdio>
#include <source_location>

namespace corvel::testing_support {

// The bundle's asset folder: $CORVEL_ASSET_DIR (set by CTest), else the build's default.
QString assetDir();
QString bundleDir();
QString sourceDir();

// The whole file, or "<missing>" when it cannot be read.
QByteArray readFile(const QString& path);
// Replaces the file's bytes; throws std::runtime_error when it cannot be written.
void writeFile(const QString& path, const QByteArray& bytes);

// Processor time the calling thread has used, in milliseconds: for checks that work stays in
// proportion to its input. Unlike the wall clock it hardly grows with the machine's load.
inline qint64 threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Runs the event loop until the condition holds. A wait has no limit of its own: how long the
// work takes depends on the machine's load, so a wait that never ends is the test runner's
// time-out to report. Every minute it names where it waits, so that report says which wait hung.
template <class Pred>
void spinUntil(Pred pred, std::source_location at = std::source_location::current()) {
  QElapsedTimer waited;
  waited.start();
  qint64 noted = 0;
  while (!pred()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (pred()) return;
    QThread::msleep(1);
    if (waited.elapsed() - noted >= 60'000) {
      noted = waited.elapsed();
      std::fprintf(stderr, "still waiting after %lld s at %s:%u\n",
                   static_cast<long long>(noted / 1000), at.file_name(),
                   static_cast<unsigned>(at.line()));
    }
  }
}

// Runs the event loop for at least the time given: for a check that something does not happen
// meanwhile, or for a delay the code under test must wait out. Never for a result to arrive.
// The last turn comes after the time has passed, so that a timer due within it has fired even
// when one slow event took the whole time.
inline void pumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  QCoreApplication::processEvents();
}

// Runs the event loop until the future has finished (with a value, a failure or cancelled).
template <class T>
void waitFor(const QFuture<T>& future, std::source_location at = std::source_location::current()) {
  spinUntil([&] { return future.isFinished(); }, at);
}

// waitFor(), then the future's failure rethrown, as QFuture::waitForFinished() does, but without
// holding up the event loop that may be the one to finish it.
template <class T>
void waitForFinished(const QFuture<T>& future,
                     std::source_location at = std::source_location::current()) {
  waitFor(future, at);
  QFuture<T>(future).waitForFinished();
}

}  // namespace corvel::testing_support
