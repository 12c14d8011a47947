#include "platform/files/save_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace corvel::files {

QString resolvedFilePath(const QString& path) {
  const QFileInfo info(path);
  const QString resolved = info.canonicalFilePath();  // empty while the file does not exist
  if (!resolved.isEmpty()) return resolved;
  if (info.isSymLink()) return resolvedFilePath(info.symLinkTarget());  // a link to a file to be made
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') +
                         info.fileName());
}

SaveQueue& SaveQueue::instance() {
  static SaveQueue queue;
  return queue;
}

QObject* SaveQueue::owner() {
  if (!owner_) owner_ = new QObject(QCoreApplication::instance());
  return owner_;
}

QFuture<void> SaveQueue::enter(const QString& key, std::uint64_t id, QFuture<void> ended) {
  auto it = turns_.find(key);
  QFuture<void> before = it == turns_.end() ? QtFuture::makeReadyFuture() : it->second.ended;
  turns_[key] = Turn{id, std::move(ended)};
  return before;
}

void SaveQueue::leave(const QString& key, std::uint64_t id) {
  auto it = turns_.find(key);
  if (it != turns_.end() && it->second.id == id) turns_.erase(it);
}

}  // namespace corvel::files
