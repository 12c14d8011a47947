#pragma once
// The preferences store: string, string-list and boolean values by key. Reads are
// immediate and see every write started before them; writes complete asynchronously and are
// applied in the order they start.

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvel::preferences {

class PreferencesException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  virtual std::optional<QString> getString(const QString& key) const = 0;
  virtual std::optional<QStringList> getStringList(const QString& key) const = 0;
  virtual std::optional<bool> getBool(const QString& key) const = 0;

  virtual QFuture<void> setString(const QString& key, const QString& value) = 0;
  virtual QFuture<void> setStringList(const QString& key, const QStringList& value) = 0;
  virtual QFuture<void> setBool(const QString& key, bool value) = 0;
  virtual QFuture<void> remove(const QString& key) = 0;

  // Where the file could not be read at the start: a future that gives, once it has been read
  // again, the values it holds; for a key changed meanwhile that it holds with another value,
  // its value is the store's again, and the key's owner joins its own changes to it. It ends
  // cancelled when the file is never read again. None where the values were read at the start.
  virtual std::optional<QFuture<QVariantMap>> whenReadAgain() const { return std::nullopt; }
};

// Keeps values in memory only (tests); `failWrites` makes every write fail.
class MemoryPreferencesStore : public PreferencesStore {
 public:
  std::optional<QString> getString(const QString& key) const override;
  std::optional<QStringList> getStringList(const QString& key) const override;
  std::optional<bool> getBool(const QString& key) const override;
  QFuture<void> setString(const QString& key, const QString& value) override;
  QFuture<void> setStringList(const QString& key, const QStringList& value) override;
  QFuture<void> setBool(const QString& key, bool value) override;
  QFuture<void> remove(const QString& key) override;

  bool failWrites = false;
  int writeCount = 0;

 private:
  QFuture<void> put(const QString& key, QVariant value);
  std::map<QString, QVariant> values_;
};

// Values in a JSON file, written whole through the atomic writer on a thread of the store's own,
// so that no caller waits for the disk. Writes land in the order they start: a burst of them
// while one is on its way lands as one write of the newest values. A failed write leaves the file
// as it was and fails with the system's reason; its values are taken back unless a later write,
// which carries them too, is still to come. A file whose bytes are no state file gives defaults
// and a warning, and is never written over: it is kept beside as "<name>.damaged-<time>", or,
// where it cannot be moved (a read-only folder), it stays and every write fails. A file that
// could not be read (too many open files, an I/O error) is no damage: it stays as it is, the
// store starts with defaults and says so once, and reads it again before the next write; its
// values then join those changed meanwhile, where it holds another value for a key changed
// meanwhile its value is kept and the change given up (said once, and told through
// whenReadAgain), and until it can be read every write fails and keeps its change for the next.
// A start removes the temporary files that killed writes left. Every write started is on disk
// before the store or the application object is destroyed.
class JsonFilePreferencesStore : public PreferencesStore {
 public:
  explicit JsonFilePreferencesStore(const QString& filePath);
  ~JsonFilePreferencesStore() override;
  JsonFilePreferencesStore(const JsonFilePreferencesStore&) = delete;
  JsonFilePreferencesStore& operator=(const JsonFilePreferencesStore&) = delete;

  std::optional<QString> getString(const QString& key) const override;
  std::optional<QStringList> getStringList(const QString& key) const override;
  std::optional<bool> getBool(const QString& key) const override;
  QFuture<void> setString(const QString& key, const QString& value) override;
  QFuture<void> setStringList(const QString& key, const QStringList& value) override;
  QFuture<void> setBool(const QString& key, bool value) override;
  QFuture<void> remove(const QString& key) override;
  std::optional<QFuture<QVariantMap>> whenReadAgain() const override;

  QString filePath() const { return filePath_; }

 private:
  class Writer;
  QFuture<void> write(const QString& key, std::optional<QVariant> value);

  QString filePath_;
  std::unique_ptr<Writer> writer_;
};

// Opens the user's store in the application-support folder ("preferences.json").
QFuture<std::shared_ptr<PreferencesStore>> openPreferencesStore();

}  // namespace corvel::preferences
