#include "platform/files/save_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/files/atomic_file.h"
#include "platform/files/save_target.h"

namespace corvel::files {

QByteArray SaveQueue::keyOf(const QString& path) {
  try {
    return resolveSaveTarget(NativePath::fromText(path)).key();
  } catch (const FileWriteError&) {
    return QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  }
}

SaveQueue& SaveQueue::instance() {
  static SaveQueue queue;
  return queue;
}

QObject* SaveQueue::owner() {
  if (!owner_) owner_ = new QObject(QCoreApplication::instance());
  return owner_;
}

QFuture<void> SaveQueue::enter(const QByteArray& key, std::uint64_t id, QFuture<void> ended) {
  auto it = turns_.find(key);
  QFuture<void> before = it == turns_.end() ? QtFuture::makeReadyFuture() : it->second.ended;
  turns_[key] = Turn{id, std::move(ended)};
  return before;
}

void SaveQueue::leave(const QByteArray& key, std::uint64_t id) {
  auto it = turns_.find(key);
  if (it != turns_.end() && it->second.id == id) turns_.erase(it);
}

}  // namespace corvel::files
