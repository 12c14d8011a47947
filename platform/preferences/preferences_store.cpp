#include "platform/preferences/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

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

JsonFilePreferencesStore::JsonFilePreferencesStore(const QString& filePath) : filePath_(filePath) {
  QFile f(filePath_);
  if (!f.exists()) return;
  if (!f.open(QIODevice::ReadOnly)) {
    log().warning("Preferences file is unreadable; starting with defaults.",
                  f.errorString().toStdString());
    return;
  }
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) {
    const QString reason =
        err.error != QJsonParseError::NoError
            ? err.errorString() + QStringLiteral(" at offset ") + QString::number(err.offset)
            : QStringLiteral("its top level is not a JSON object");
    log().warning("Preferences file is corrupt; starting with defaults.",
                  (filePath_ + ": " + reason).toStdString());
    return;
  }
  const QJsonObject obj = doc.object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (auto v = fromJson(it.value())) {
      values_[it.key()] = *v;
    } else {
      log().warning("Preference \"" + it.key().toStdString() +
                    "\" is not a string, a list of strings or a flag; it is ignored.");
    }
  }
}

JsonFilePreferencesStore::~JsonFilePreferencesStore() = default;

std::optional<QString> JsonFilePreferencesStore::getString(const QString& key) const {
  return typed<QString>(values_, key);
}
std::optional<QStringList> JsonFilePreferencesStore::getStringList(const QString& key) const {
  return typed<QStringList>(values_, key);
}
std::optional<bool> JsonFilePreferencesStore::getBool(const QString& key) const {
  return typed<bool>(values_, key);
}

QFuture<void> JsonFilePreferencesStore::write(const QString& key, std::optional<QVariant> value) {
  auto next = values_;
  if (value) {
    next[key] = *value;
  } else {
    next.erase(key);
  }
  QJsonObject obj;
  for (const auto& [k, v] : next) obj.insert(k, toJson(v));
  QDir().mkpath(QFileInfo(filePath_).absolutePath());
  try {
    files::writeFileAtomically(filePath_, QJsonDocument(obj).toJson(QJsonDocument::Indented));
  } catch (const files::FileWriteError& e) {
    // The file and the values in memory stay as they were.
    return failed(std::string("Could not write preferences: ") + e.what());
  }
  values_ = std::move(next);
  return done();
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
