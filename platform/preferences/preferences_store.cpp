#include "platform/preferences/preferences_store.h"

#include <QCoreApplication>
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

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/logging/logging.h"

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

std::optional<Values> readValues(const QString& filePath) {
  QFile f(filePath);
  if (!f.exists()) return std::nullopt;
  if (!f.open(QIODevice::ReadOnly)) {
    log().warning("Preferences file is unreadable; starting with defaults.",
                  f.errorString().toStdString());
    return std::nullopt;
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString reason =
        err.error != QJsonParseError::NoError
            ? err.errorString() + QStringLiteral(" at offset ") + QString::number(err.offset)
            : QStringLiteral("its top level is not a JSON object");
    log().warning("Preferences file is corrupt; starting with defaults.",
                  (filePath + ": " + reason).toStdString());
    return std::nullopt;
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
  return values;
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
  Writer(QString filePath, Values values)
      : filePath_(std::move(filePath)), values_(values), onDisk_(std::move(values)) {}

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
    {
      std::lock_guard lock(mutex_);
      if (value) {
        values_[key] = std::move(*value);
      } else {
        values_.erase(key);
      }
      ++generation_;
      waiting_.push_back(std::move(promise));
      if (finished_) {
        writeHere = true;  // after the last flush at exit: nothing is left to wait for it
      } else if (!thread_.joinable()) {
        thread_ = std::thread([this] { loop(); });
      }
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

  // One write of the newest values for every write that waits now.
  void writePending() {
    std::unique_lock order(writeOrder_);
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
      writeValues(filePath_, snapshot);
    } catch (const files::FileWriteError& e) {
      failure = std::make_exception_ptr(
          PreferencesException(std::string("Could not write preferences: ") + e.what()));
    }
    {
      std::lock_guard lock(mutex_);
      if (!failure) {
        onDisk_ = std::move(snapshot);
      } else if (generation_ == generation) {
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

  void watchExit() {
    if (exitFlush_ || !QCoreApplication::instance() ||
        QCoreApplication::instance()->thread() != QThread::currentThread()) {
      return;
    }
    exitFlush_ = new FlushAtExit([this] { finish(); });
  }

  const QString filePath_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Values values_;
  Values onDisk_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<QPromise<void>>> waiting_;
  bool finished_ = false;
  std::mutex writeOrder_;  // one write at a time, the newer after the older
  std::thread thread_;
  QPointer<FlushAtExit> exitFlush_;  // touched on the application's thread only
};

JsonFilePreferencesStore::JsonFilePreferencesStore(const QString& filePath)
    : filePath_(filePath),
      writer_(std::make_unique<Writer>(filePath, readValues(filePath).value_or(Values{}))) {}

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

QFuture<std::shared_ptr<PreferencesStore>> openPreferencesStore() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  std::shared_ptr<PreferencesStore> store =
      std::make_shared<JsonFilePreferencesStore>(dir + QStringLiteral("/preferences.json"));
  return QtFuture::makeReadyFuture(store);
}

}  // namespace corvel::preferences
