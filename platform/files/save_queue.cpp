/*
 * Serializes saves per file: ask starts resolving the path on another thread and queues the
 * request in arrival order, admit moves resolved requests in that order into their file's line,
 * and enter hands each the previous save's end as its wait. The turn promise finishes once that
 * wait is over, and leave clears the line's entry when the last save ends.
 */
#include "platform/files/save_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/files/atomic_file.h"
#include "platform/files/save_target.h"
#include "platform/registry/run_async.h"

namespace corvel::files {

SaveQueue& SaveQueue::instance() {
  static SaveQueue queue;
  return queue;
}

QObject* SaveQueue::owner() {
  // Parented to the application object, so it dies with it and the QPointer then reads null.
  if (!owner_) owner_ = new QObject(QCoreApplication::instance());
  return owner_;
}

QFuture<void> SaveQueue::ask(const QString& path, std::uint64_t id, QFuture<void> ended,
                             std::shared_ptr<std::optional<SavePath>> where) {
  auto turn = std::make_shared<QPromise<void>>();
  turn->start();
  QFuture<SavePath> resolving = runAsync([path] { return resolveSavePath(path); });
  asked_.push_back({id, resolving, std::move(ended), turn, std::move(where)});
  continueOnUi(resolving, owner(), [this](QFuture<SavePath>) { admit(); });
  return turn->future();
}

void SaveQueue::admit() {
  // Stops at the first unresolved path, so a later path resolved sooner still waits its order.
  while (!asked_.empty() && asked_.front().path.isFinished()) {
    Asked a = std::move(asked_.front());
    asked_.pop_front();
    try {
      *a.where = a.path.result();
    } catch (...) {
      a.turn->setException(std::current_exception());  // not even the path could be worked out
      a.turn->finish();
      continue;
    }
    const QFuture<void> before = enter((*a.where)->key, a.id, a.ended);
    if (before.isFinished()) {
      a.turn->finish();
    } else {
      continueOnUi(before, owner(), [turn = a.turn](QFuture<void>) { turn->finish(); });
    }
  }
}

QFuture<void> SaveQueue::enter(const QByteArray& key, std::uint64_t id, QFuture<void> ended) {
  auto it = turns_.find(key);
  QFuture<void> before = it == turns_.end() ? QtFuture::makeReadyFuture() : it->second.ended;
  // Replaces the entry: the next save of this key now waits for this one's end.
  turns_[key] = Turn{id, std::move(ended)};
  return before;
}

void SaveQueue::leave(const QByteArray& key, std::uint64_t id) {
  auto it = turns_.find(key);
  // The id check keeps a later save's entry when an earlier save leaves after it entered.
  if (it != turns_.end() && it->second.id == id) turns_.erase(it);
}

}  // namespace corvel::files
