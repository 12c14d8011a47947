#pragma once
// One save at a time per file. Saves of the same file, from any tab, run one after another in
// the order they were asked for: a save that has to wait starts only once the one before it has
// ended, so it takes its content then, writes the newest, and never overlaps another write of
// the file. UI thread only.

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

#include "platform/async/continue_on_ui.h"

namespace corvel::files {

class SaveQueue {
 public:
  // The process's one queue.
  static SaveQueue& instance();

  // Runs start() at once when no save of the file runs, else once every save asked for before
  // it has ended. The file stays taken until the future start() returns has finished, however
  // it ends (an exception from start() fails the result). The result is that future's outcome;
  // it ends cancelled when the application goes before the turn came.
  template <class T>
  QFuture<T> whenFree(const QString& path, std::function<QFuture<T>()> start);

 private:
  // The file the path stands for (saveTarget), in the file system's bytes: names that differ
  // only in bytes that do not decode are two files. A path that names none (a link loop) waits
  // under itself made absolute, so it still gets its turn and its save fails with the reason.
  static QByteArray keyOf(const QString& path);
  struct Turn {
    std::uint64_t id = 0;
    QFuture<void> ended;
  };
  QObject* owner();
  // Enters a save in the file's line; the future of the save before it (finished when none).
  QFuture<void> enter(const QByteArray& key, std::uint64_t id, QFuture<void> ended);
  void leave(const QByteArray& key, std::uint64_t id);

  std::map<QByteArray, Turn> turns_;  // the last save in each file's line
  std::uint64_t nextId_ = 0;
  QPointer<QObject> owner_;
};

template <class T>
QFuture<T> SaveQueue::whenFree(const QString& path, std::function<QFuture<T>()> start) {
  const QByteArray key = keyOf(path);
  const std::uint64_t id = ++nextId_;
  auto ended = std::make_shared<QPromise<void>>();
  ended->start();
  const QFuture<void> before = enter(key, id, ended->future());
  auto run = [this, key, id, ended, start = std::move(start)]() -> QFuture<T> {
    QFuture<T> running;
    try {
      running = start();
    } catch (...) {
      running = QtFuture::makeExceptionalFuture<T>(std::current_exception());
    }
    const auto release = [this, key, id, ended] {
      ended->finish();
      leave(key, id);
    };
    if (running.isFinished()) {
      release();
    } else {
      continueOnUi(running, owner(), [release](QFuture<T>) { release(); });
    }
    return running;
  };
  if (before.isFinished()) return run();
  return continueOnUi(before, owner(), [run](QFuture<void>) { return run(); }).unwrap();
}

}  // namespace corvel::files
