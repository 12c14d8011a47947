#include "platform/preferences/preferences_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/logging/logging.h"
#include "platform/threads/thread_start.h"

namespace corvel::preferences {
namespace {

const logging::Logger& log() {
  static const logging::Logger l("PreferencesStore");
  return l;
}

QFuture<void> done() { return QtFuture::makeReadyFuture(); }

QFuture<void> failed(const std::string& message) {
  QPromise<void> p;
  p.start();
  p.setException(std::make_exception_ptr(PreferencesException(message)));
  p.finish();
  return p.future();
}

template <class T>
std::optional<T> typed(const std::map<QString, QVariant>& values, const QString& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->second.typeId() != QMetaType::Bool) return std::nullopt;
    return it->second.toBool();
  } else if constexpr (std::is_same_v<T, QString>) {
    if (it->second.typeId() != QMetaType::QString) return std::nullopt;
    return it->second.toString();
  } else {
    if (it->second.typeId() != QMetaType::QStringList) return std::nullopt;
    return it->second.toStringList();
  }
}

QJsonValue toJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::QStringList:
      return QJsonArray::fromStringList(v.toStringList());
    default:
      return v.toString();
  }
}

std::optional<QVariant> fromJson(const QJsonValue& v) {
  if (v.isBool()) return QVariant(v.toBool());
  if (v.isString()) return QVariant(v.toString());
  if (v.isArray()) {
    QStringList list;
    for (const auto& item : v.toArray()) {
      if (!item.isString()) return std::nullopt;
      list << item.toString();
    }
    return QVariant(list);
  }
  return std::nullopt;
}

}  // namespace

// --- memory store

std::optional<QString> MemoryPreferencesStore::getString(const QString& key) const {
  return typed<QString>(values_, key);
}
std::optional<QStringList> MemoryPreferencesStore::getStringList(const QString& key) const {
  return typed<QStringList>(values_, key);
}
std::optional<bool> MemoryPreferencesStore::getBool(const QString& key) const {
  return typed<bool>(values_, key);
}
QFuture<void> MemoryPreferencesStore::put(const QString& key, QVariant value) {
  ++writeCount;
  if (failWrites) return failed("preferences write refused");
  values_[key] = std::move(value);
  return done();
}
QFuture<void> MemoryPreferencesStore::setString(const QString& key, const QString& value) {
  return put(key, value);
}
QFuture<void> MemoryPreferencesStore::setStringList(const QString& key, const QStringList& value) {
  return put(key, value);
}
QFuture<void> MemoryPreferencesStore::setBool(const QString& key, bool value) {
  return put(key, value);
}
QFuture<void> MemoryPreferencesStore::remove(const QString& key) {
  ++writeCount;
  if (failWrites) return failed("preferences write refused");
  values_.erase(key);
  return done();
}

// --- file store

namespace {

using Values = std::map<QString, QVariant>;

// What a look at the file finds: its values; or bytes that are no state file (damage); or no
// bytes at all, the read having failed (a transient failure such as too many open files or an
// I/O error, or a permission): the file itself may be whole.
struct ReadOutcome {
  Values values;
  std::optional<std::string> damage;
  std::optional<std::string> failedRead;
};

ReadOutcome readValues(const QString& filePath) {
  QFile f(filePath);
  if (!f.exists()) return {};
  if (!f.open(QIODevice::ReadOnly)) return {{}, std::nullopt, f.errorString().toStdString()};
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) return {{}, std::nullopt, f.errorString().toStdString()};
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString reason =
        err.error != QJsonParseError::NoError
            ? err.errorString() + QStringLiteral(" at offset ") + QString::number(err.offset)
            : QStringLiteral("its top level is not a JSON object");
    return {{}, "corrupt: " + reason.toStdString(), std::nullopt};
  }
  Values values;
  const QJsonObject obj = doc.object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (auto v = fromJson(it.value())) {
      values[it.key()] = *v;
    } else {
      log().warning("Preference \"" + it.key().toStdString() +
                    "\" is not a string, a list of strings or a flag; it is ignored.");
    }
  }
  return {std::move(values), std::nullopt, std::nullopt};
}

// Moves a file that cannot be read out of the way, to "<name>.damaged-<time>", never over another
// file; the name it got, or none with the reason in `why`.
std::optional<QString> setAside(const QString& filePath, std::string* why) {
  if (!QFileInfo(filePath).isFile()) {
    *why = "it is not a file";
    return std::nullopt;
  }
  const QByteArray from = QFile::encodeName(filePath);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 1; n <= 100; ++n) {
    const QString aside = filePath + QStringLiteral(".damaged-") + stamp +
                          (n > 1 ? QStringLiteral("-") + QString::number(n) : QString());
    const QByteArray to = QFile::encodeName(aside);
    int result =
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    int error = result == 0 ? 0 : errno;
    if (error == EINVAL && !QFileInfo::exists(aside)) {
      result = ::rename(from.constData(), to.constData());  // a file system without the flag
      error = result == 0 ? 0 : errno;
    }
    if (result == 0) return aside;
    if (error != EEXIST) {
      *why = files::osReason(error);
      return std::nullopt;
    }
  }
  *why = "every name for it is taken";
  return std::nullopt;
}

// What a start begins with: the file's values; defaults when it holds damage, which is set
// aside, or when that fails (a read-only folder) the reason every write is refused; defaults
// when it could not be read, with the reason kept: the file stays as it is and is read again
// at the next write.
struct OpenedValues {
  Values values;
  std::optional<std::string> refusal;
  std::optional<std::string> unread;
};

// A file that holds damage goes aside; false with the refusal set when it cannot.
void setDamageAside(const QString& filePath, const std::string& damage,
                    std::optional<std::string>* refusal) {
  std::string why;
  if (const std::optional<QString> aside = setAside(filePath, &why)) {
    log().warning("Preferences file is " + damage + "; starting with defaults.",
                  (filePath + QStringLiteral(" is kept as ") + *aside).toStdString());
  } else {
    *refusal = filePath.toStdString() + " cannot be read and cannot be set aside (" + why +
               "); it is left as it is";
    log().warning("Preferences file is " + damage +
                      "; starting with defaults, and nothing is written over it.",
                  *refusal);
  }
}

OpenedValues openValues(const QString& filePath) {
  // Temporary files of writes that a kill cut short are left only by earlier runs.
  files::removeLeftoversOf(filePath);
  ReadOutcome read = readValues(filePath);
  OpenedValues opened;
  if (read.failedRead) {
    opened.unread = *read.failedRead;
    log().warning("Preferences file could not be read; starting with defaults, keeping the file "
                  "and reading it again at the next write.",
                  filePath.toStdString() + ": " + *read.failedRead);
  } else if (read.damage) {
    setDamageAside(filePath, *read.damage, &opened.refusal);
  } else {
    opened.values = std::move(read.values);
  }
  return opened;
}

void writeValues(const QString& filePath, const Values& values) {
  QJsonObject obj;
  for (const auto& [k, v] : values) obj.insert(k, toJson(v));
  QDir().mkpath(QFileInfo(filePath).absolutePath());
  files::writeFileAtomically(filePath, QJsonDocument(obj).toJson(QJsonDocument::Indented));
}

// Finishes the writes still pending while the application object goes, before the process
// ends: the registry that holds the store is never torn down itself.
class FlushAtExit : public QObject {
 public:
  explicit FlushAtExit(std::function<void()> flush) : QObject(QCoreApplication::instance()), flush_(std::move(flush)) {}
  ~FlushAtExit() override {
    if (flush_) flush_();
  }
  void release() { flush_ = nullptr; }

 private:
  std::function<void()> flush_;
};

}  // namespace

// The values as the callers see them, and the thread that puts them on disk. Each write takes
// the newest values, so a write that lands carries every change started before it.
class JsonFilePreferencesStore::Writer {
 public:
  Writer(QString filePath, OpenedValues opened)
      : filePath_(std::move(filePath)),
        refusal_(std::move(opened.refusal)),
        unread_(std::move(opened.unread)),
        values_(opened.values),
        onDisk_(std::move(opened.values)) {}

  ~Writer() {
    finish();
    if (exitFlush_) {
      exitFlush_->release();
      if (exitFlush_->thread() == QThread::currentThread()) {
        delete exitFlush_.data();
      } else {
        exitFlush_->deleteLater();
      }
    }
  }

  std::optional<QFuture<QVariantMap>> whenReadAgain() {
    std::lock_guard lock(mutex_);
    if (!unread_ && !readAgain_) return std::nullopt;
    return readAgainPromise().future();
  }

  template <class T>
  std::optional<T> get(const QString& key) const {
    std::lock_guard lock(mutex_);
    return typed<T>(values_, key);
  }

  QFuture<void> change(const QString& key, std::optional<QVariant> value) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    bool writeHere = false;
    std::vector<std::shared_ptr<QPromise<void>>> unwritten;
    std::exception_ptr noThread;
    {
      std::lock_guard lock(mutex_);
      if (value) {
        values_[key] = std::move(*value);
      } else {
        values_.erase(key);
      }
      if (unread_) changedWhileUnread_.insert(key);
      ++generation_;
      waiting_.push_back(std::move(promise));
      if (finished_) {
        writeHere = true;  // after the last flush at exit: nothing is left to wait for it
      } else if (!thread_.joinable()) {
        try {
          thread_ = threads::startThread([this] { loop(); });
        } catch (const std::system_error& e) {
          // The change stays in memory; the next write starts the thread again and carries it.
          noThread = std::make_exception_ptr(PreferencesException(
              "Could not write preferences: no thread could start to write " + filePath_.toStdString() +
              " (" + e.what() + "); the change is kept for the next write"));
          unwritten.swap(waiting_);
        }
      }
    }
    if (noThread) {
      for (const auto& p : unwritten) {
        p->setException(noThread);
        p->finish();
      }
      return future;
    }
    if (writeHere) {
      writePending();
    } else {
      wake_.notify_one();
      watchExit();
    }
    return future;
  }

  // Lands what is pending and ends the thread; later writes are made by their callers.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return finished_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
      }
      writePending();
    }
  }

  // A file that could not be read at the start is read again before it is written: its values
  // join those changed since. For a key changed since that the file holds with another value,
  // the file's value is kept: the change was made without the file's value at hand (a list
  // built from defaults would write over the file's), so it is given up, said once, and the
  // key's owner joins it through whenReadAgain. Damage found now is set aside as at a start.
  // None, or why the file still cannot be read.
  std::optional<std::string> readAgainIfUnread() {
    {
      std::lock_guard lock(mutex_);
      if (!unread_) return std::nullopt;
    }
    ReadOutcome read = readValues(filePath_);
    if (read.failedRead) return read.failedRead;
    std::optional<std::string> refusal;
    if (read.damage) setDamageAside(filePath_, *read.damage, &refusal);
    QVariantMap fileValues;
    QStringList givenUp;
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, value] : read.values) {
        fileValues.insert(key, value);
        if (changedWhileUnread_.count(key)) {
          const auto now = values_.find(key);
          if (now != values_.end() && now->second == value) continue;
          givenUp << key;
        }
        values_[key] = value;
      }
      onDisk_ = std::move(read.values);
      unread_.reset();
      changedWhileUnread_.clear();
      if (refusal) refusal_ = std::move(refusal);
    }
    log().info("Preferences file could be read again: " + filePath_.toStdString());
    if (!givenUp.isEmpty()) {
      log().warning("Preferences changed while the file could not be read keep the file's values.",
                    filePath_.toStdString() + ": " +
                        givenUp.join(QStringLiteral(", ")).toStdString());
    }
    std::lock_guard lock(mutex_);
    readAgainPromise().addResult(std::move(fileValues));
    readAgain_->finish();
    return std::nullopt;
  }

  // One write of the newest values for every write that waits now.
  void writePending() {
    std::unique_lock order(writeOrder_);
    const std::optional<std::string> stillUnread = readAgainIfUnread();
    Values snapshot;
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<QPromise<void>>> batch;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      snapshot = values_;
      generation = generation_;
      batch.swap(waiting_);
    }
    std::exception_ptr failure;
    try {
      if (stillUnread) {
        // Written over, the values it holds would be lost: the changes wait in memory.
        failure = std::make_exception_ptr(PreferencesException(
            "Could not write preferences: " + filePath_.toStdString() + " could not be read (" +
            *stillUnread + "); it is kept and read again at the next write"));
      } else if (refusal_) {
        failure = std::make_exception_ptr(
            PreferencesException("Could not write preferences: " + *refusal_));
      } else {
        writeValues(filePath_, snapshot);
      }
    } catch (const std::exception& e) {
      // Any failure fails this write only: nothing may escape the writer's thread.
      failure = std::make_exception_ptr(
          PreferencesException(std::string("Could not write preferences: ") + e.what()));
    }
    {
      std::lock_guard lock(mutex_);
      if (!failure) {
        onDisk_ = std::move(snapshot);
      } else if (generation_ == generation && !stillUnread) {
        values_ = onDisk_;  // nothing newer will carry the failed values: they are taken back
      }
    }
    order.unlock();
    // Outside the locks: a continuation may start the next write.
    for (const auto& p : batch) {
      if (failure) p->setException(failure);
      p->finish();
    }
  }

  // Made when first asked for, not at the start: a start may have no file descriptor to spare.
  QPromise<QVariantMap>& readAgainPromise() {
    if (!readAgain_) {
      readAgain_.emplace();
      readAgain_->start();
    }
    return *readAgain_;
  }

  void watchExit() {
    if (exitFlush_ || !QCoreApplication::instance() ||
        QCoreApplication::instance()->thread() != QThread::currentThread()) {
      return;
    }
    exitFlush_ = new FlushAtExit([this] { finish(); });
  }

  const QString filePath_;
  std::optional<std::string> refusal_;  // why no write may touch the file, if none may
  std::optional<std::string> unread_;   // why the file could not be read yet, if it could not
  std::set<QString> changedWhileUnread_;
  std::optional<QPromise<QVariantMap>> readAgain_;  // for a file unread at the start
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Values values_;
  Values onDisk_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<QPromise<void>>> waiting_;
  bool finished_ = false;
  std::mutex writeOrder_;  // one write at a time, the newer after the older
  std::jthread thread_;
  QPointer<FlushAtExit> exitFlush_;  // touched on the application's thread only
};

JsonFilePreferencesStore::JsonFilePreferencesStore(const QString& filePath) : filePath_(filePath) {
  writer_ = std::make_unique<Writer>(filePath, openValues(filePath));
}

JsonFilePreferencesStore::~JsonFilePreferencesStore() = default;

std::optional<QString> JsonFilePreferencesStore::getString(const QString& key) const {
  return writer_->get<QString>(key);
}
std::optional<QStringList> JsonFilePreferencesStore::getStringList(const QString& key) const {
  return writer_->get<QStringList>(key);
}
std::optional<bool> JsonFilePreferencesStore::getBool(const QString& key) const {
  return writer_->get<bool>(key);
}

QFuture<void> JsonFilePreferencesStore::write(const QString& key, std::optional<QVariant> value) {
  return writer_->change(key, std::move(value));
}

QFuture<void> JsonFilePreferencesStore::setString(const QString& key, const QString& value) {
  return write(key, QVariant(value));
}
QFuture<void> JsonFilePreferencesStore::setStringList(const QString& key,
                                                      const QStringList& value) {
  return write(key, QVariant(value));
}
QFuture<void> JsonFilePreferencesStore::setBool(const QString& key, bool value) {
  return write(key, QVariant(value));
}
QFuture<void> JsonFilePreferencesStore::remove(const QString& key) {
  return write(key, std::nullopt);
}
std::optional<QFuture<QVariantMap>> JsonFilePreferencesStore::whenReadAgain() const {
  return writer_->whenReadAgain();
}

QFuture<std::shared_ptr<PreferencesStore>> openPreferencesStore() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  std::shared_ptr<PreferencesStore> store =
      std::make_shared<JsonFilePreferencesStore>(dir + QStringLiteral("/preferences.json"));
  return QtFuture::makeReadyFuture(store);
}

}  // namespace corvel::preferences
