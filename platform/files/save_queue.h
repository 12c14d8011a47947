#pragma once
// One save at a time per file. Saves of the same file, from any tab, run one after another in
// the order they were asked for: a save starts only once the one before it has ended, so it
// takes its content then, writes the newest, and never overlaps another write of the file.
// Which file a path stands for is worked out once per save, off the UI thread, and handed to
// the save. UI thread only.

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/async/continue_on_ui.h"
#include "platform/files/save_target.h"

namespace corvel::files {

class SaveQueue {
 public:
  // The process's one queue.
  static SaveQueue& instance();

  // Works out the path once, off the UI thread (resolveSavePath: a folder that hangs does not
  // hold up the window), and runs start() with it as soon as no save of that file runs, else
  // once every save of it asked for before has ended. Saves enter their file's line in the order
  // they were asked for, whatever order their paths are worked out in. The file stays taken
  // until the future start() returns has finished, however it ends (an exception from start()
  // fails the result). The result is that future's outcome; it ends cancelled when the
  // application goes before the turn came.
  template <class T>
  QFuture<T> whenFree(const QString& path, std::function<QFuture<T>(const SavePath&)> start);
  // The same for a save that looks its path up itself.
  template <class T>
  QFuture<T> whenFree(const QString& path, std::function<QFuture<T>()> start) {
    return whenFree<T>(path, std::function<QFuture<T>(const SavePath&)>(
                                 [start = std::move(start)](const SavePath&) { return start(); }));
  }

 private:
  struct Turn {
    std::uint64_t id = 0;
    QFuture<void> ended;
  };
  // A save asked for whose path is still being worked out.
  struct Asked {
    std::uint64_t id = 0;
    QFuture<SavePath> path;
    QFuture<void> ended;
    std::shared_ptr<QPromise<void>> turn;  // finished when its turn comes
    std::shared_ptr<std::optional<SavePath>> where;
  };
  QObject* owner();
  // Starts working out the path; the future finishes when the save's turn has come, `where`
  // holding the path by then.
  QFuture<void> ask(const QString& path, std::uint64_t id, QFuture<void> ended,
                    std::shared_ptr<std::optional<SavePath>> where);
  // Enters the saves whose paths are known, in the order asked, up to the first still unknown.
  void admit();
  // Enters a save in the file's line; the future of the save before it (finished when none).
  QFuture<void> enter(const QByteArray& key, std::uint64_t id, QFuture<void> ended);
  void leave(const QByteArray& key, std::uint64_t id);

  std::deque<Asked> asked_;
  std::map<QByteArray, Turn> turns_;  // the last save in each file's line
  std::uint64_t nextId_ = 0;
  QPointer<QObject> owner_;
};

template <class T>
QFuture<T> SaveQueue::whenFree(const QString& path,
                               std::function<QFuture<T>(const SavePath&)> start) {
  const std::uint64_t id = ++nextId_;
  auto ended = std::make_shared<QPromise<void>>();
  ended->start();
  auto where = std::make_shared<std::optional<SavePath>>();
  const QFuture<void> turn = ask(path, id, ended->future(), where);
  auto run = [this, id, ended, where, start = std::move(start)]() -> QFuture<T> {
    const QByteArray key = (*where)->key;
    QFuture<T> running;
    try {
      running = start(**where);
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
  return continueOnUi(turn, owner(),
                      [run](QFuture<void> came) {
                        came.waitForFinished();  // rethrows why the path could not be worked out
                        return run();
                      })
      .unwrap();
}

}  // namespace corvel::files
