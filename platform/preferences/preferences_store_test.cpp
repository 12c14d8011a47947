#include "platform/preferences/preferences_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files/testing/killed_writes.h"
#include "platform/files/testing/no_more_file_descriptors.h"
#include "platform/files/testing/small_file_system.h"
#include "platform/files/write_faults.h"
#include "platform/logging/logging.h"
#include "platform/testing/test_support.h"
#include "platform/threads/thread_start.h"

namespace corvel::preferences {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

TEST(JsonFilePreferencesStore, ValuesSurviveReopening) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs/preferences.json");
  {
    JsonFilePreferencesStore store(path);
    store.setString("document_history_entries", "[]").waitForFinished();
    store.setStringList("pdf_highlight_colors", {"4294967040", "4278255360"}).waitForFinished();
    store.setBool("pdf_highlight_color_none", true).waitForFinished();
  }
  JsonFilePreferencesStore again(path);
  EXPECT_EQ(again.getString("document_history_entries"), QString("[]"));
  EXPECT_EQ(again.getStringList("pdf_highlight_colors"),
            QStringList({"4294967040", "4278255360"}));
  EXPECT_EQ(again.getBool("pdf_highlight_color_none"), true);
  // A value read as another kind is absent, not converted.
  EXPECT_FALSE(again.getBool("document_history_entries").has_value());
  again.remove("pdf_highlight_color_none").waitForFinished();
  EXPECT_FALSE(JsonFilePreferencesStore(path).getBool("pdf_highlight_color_none").has_value());
}

struct CapturedWarnings {
  std::vector<logging::LogRecord> records;
  logging::ListenerId id = logging::addListener([this](const logging::LogRecord& r) {
    if (r.loggerName == "PreferencesStore") records.push_back(r);
  });
  ~CapturedWarnings() { logging::removeListener(id); }
  std::string text(size_t i) const {
    return records[i].message + " | " + records[i].error.value_or("");
  }
};

QStringList damagedBeside(const QTemporaryDir& dir) {
  return QDir(dir.path()).entryList({"preferences.json.damaged-*"}, QDir::Files | QDir::Hidden);
}

// A state file that cannot be read gives defaults and is kept beside, never written over: the
// next write starts a new file.
TEST(JsonFilePreferencesStore, AFileThatCannotBeReadIsKeptAside) {
  const QByteArray whole = R"({"document_history_entries": "[\"fifty entries\"]", "a": "b"})";
  const QByteArray torn = QByteArray(R"({"document_history_entries": "[2]"})") + whole.mid(35);
  const std::pair<const char*, QByteArray> cases[] = {
      {"a new text followed by the old tail", torn},
      {"a top level that is not an object", R"(["a"])"},
      {"an empty file", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    writeFile(path, bytes);

    std::vector<logging::LogRecord> records;
    auto id = logging::addListener([&](const logging::LogRecord& r) { records.push_back(r); });
    JsonFilePreferencesStore store(path);
    logging::removeListener(id);

    EXPECT_FALSE(store.getString("document_history_entries").has_value());
    const QStringList aside = damagedBeside(dir);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(dir.filePath(aside[0])), bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Warning);
    EXPECT_NE(records[0].error.value_or("").find(aside[0].toStdString()), std::string::npos)
        << "the log names the kept file";

    store.setBool("pdf_highlight_color_none", false).waitForFinished();
    EXPECT_EQ(JsonFilePreferencesStore(path).getBool("pdf_highlight_color_none"), false);
    EXPECT_EQ(readFile(dir.filePath(aside[0])), bytes);
  }
}

using files::testing::NoMoreFileDescriptors;

// A read that fails for a moment is no damage: the file stays where it is, the store says so
// once and reads it again at the next write, which keeps its values beside the new one.
TEST(JsonFilePreferencesStore, AFileThatCouldNotBeReadForAMomentIsKeptAndReadAgain) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  writeFile(path, R"({"document_history_entries": "[\"fifty entries\"]", "a": "b"})");
  CapturedWarnings warnings;
  std::unique_ptr<JsonFilePreferencesStore> store;
  {
    const NoMoreFileDescriptors none;
    store = std::make_unique<JsonFilePreferencesStore>(path);
  }
  EXPECT_TRUE(damagedBeside(dir).isEmpty());
  ASSERT_EQ(warnings.records.size(), 1u);
  EXPECT_NE(warnings.text(0).find("Too many open files"), std::string::npos) << warnings.text(0);
  EXPECT_FALSE(store->getString("a").has_value()) << "defaults until it is read";

  store->setBool("pdf_highlight_color_none", true).waitForFinished();
  EXPECT_EQ(store->getString("a"), QString("b"));
  const JsonFilePreferencesStore reopened(path);
  EXPECT_EQ(reopened.getString("document_history_entries"), QString("[\"fifty entries\"]"));
  EXPECT_EQ(reopened.getBool("pdf_highlight_color_none"), true);
  EXPECT_EQ(std::count_if(warnings.records.begin(), warnings.records.end(),
                          [](const logging::LogRecord& r) { return r.level == logging::Level::Warning; }),
            1)
      << "nothing more to warn of";
}

// Changes made while the file could not be read were made without its values: where the file
// holds another value for such a key, the file's value is kept (a list built from defaults
// would write over a whole history), said once, and given to the key's owner to join.
TEST(JsonFilePreferencesStore, AKeyChangedWhileTheFileWasUnreadKeepsTheFilesValue) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  writeFile(path, R"({"document_history_entries": "[\"fifty entries\"]", "flag": true,
                     "colors": ["red", "blue"], "same": "s", "untouched": "u"})");
  {
    // The writes made under the limit below, one that lands and one that fails, met before it.
    JsonFilePreferencesStore met(dir.filePath("other.json"));
    met.setBool("met", true).waitForFinished();
    const files::ScopedWriteFaults refused({.fsync = [](int) { return errno = EIO, -1; }});
    EXPECT_THROW(met.setBool("met", false).waitForFinished(), PreferencesException);
  }
  CapturedWarnings warnings;
  std::unique_ptr<JsonFilePreferencesStore> store;
  {
    const NoMoreFileDescriptors none;
    store = std::make_unique<JsonFilePreferencesStore>(path);
    const QFuture<void> whileUnread[] = {
        store->setString("document_history_entries", "[\"one entry\"]"),
        store->setBool("flag", false),
        store->remove("colors"),
        store->setString("same", "s"),
        store->setString("new", "n"),
    };
    for (const QFuture<void>& w : whileUnread) {
      testing_support::waitFor(w);
      EXPECT_THROW(QFuture<void>(w).waitForFinished(), PreferencesException) << "still unread";
    }
  }
  store->setBool("other", true).waitForFinished();
  const JsonFilePreferencesStore reopened(path);
  for (const PreferencesStore* s : {static_cast<const PreferencesStore*>(store.get()),
                                    static_cast<const PreferencesStore*>(&reopened)}) {
    EXPECT_EQ(s->getString("document_history_entries"), QString("[\"fifty entries\"]"));
    EXPECT_EQ(s->getBool("flag"), true);
    EXPECT_EQ(s->getStringList("colors"), QStringList({"red", "blue"}));
    EXPECT_EQ(s->getString("same"), QString("s"));
    EXPECT_EQ(s->getString("untouched"), QString("u"));
    EXPECT_EQ(s->getString("new"), QString("n")) << "a key the file lacks keeps its change";
    EXPECT_EQ(s->getBool("other"), true);
  }

  const std::optional<QFuture<QVariantMap>> readAgain = store->whenReadAgain();
  ASSERT_TRUE(readAgain.has_value()) << "the owners of the keys are told";
  testing_support::waitFor(*readAgain);
  ASSERT_EQ(readAgain->resultCount(), 1);
  const QVariantMap fileValues = readAgain->result();
  EXPECT_EQ(fileValues.value("document_history_entries").toString(), "[\"fifty entries\"]");
  EXPECT_EQ(fileValues.value("colors").toStringList(), QStringList({"red", "blue"}));
  EXPECT_FALSE(fileValues.contains("new"));

  std::vector<std::string> given;
  for (size_t i = 0; i < warnings.records.size(); ++i) {
    if (warnings.records[i].level == logging::Level::Warning) given.push_back(warnings.text(i));
  }
  ASSERT_EQ(given.size(), 2u) << "the failed read, then the values given up, once";
  EXPECT_NE(given[1].find("colors, document_history_entries, flag"), std::string::npos) << given[1];
  EXPECT_EQ(given[1].find("same"), std::string::npos) << given[1];
}

// Runs `work` in a child process as an ordinary user (the tests may run as root, for whom no
// folder is read-only); its exit code, -1 when it did not exit.
int exitCodeAsUser(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(work());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A state folder that the user may not write to, holding a file the user may write.
struct ReadOnlyStateFolder {
  QTemporaryDir dir;
  QString path = dir.filePath("preferences.json");

  explicit ReadOnlyStateFolder(const QByteArray& bytes) {
    writeFile(path, bytes);
    ::chmod(QFile::encodeName(path).constData(), 0666);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0555);
  }
  ~ReadOnlyStateFolder() { ::chmod(QFile::encodeName(dir.path()).constData(), 0755); }
};

TEST(JsonFilePreferencesStore, AFileThatCannotBeReadInAReadOnlyFolderIsNeverWrittenOver) {
  const QByteArray torn = R"({"document_history_entries": "[2]"}ies": "[50]"})";
  ReadOnlyStateFolder folder(torn);
  const int code = exitCodeAsUser([&] {
    JsonFilePreferencesStore store(folder.path);
    try {
      store.setString("document_history_entries", "[]").waitForFinished();
      return 1;
    } catch (const PreferencesException& e) {
      return std::string(e.what()).find("cannot be set aside") != std::string::npos ? 0 : 2;
    }
  });
  EXPECT_EQ(code, 0) << "1: the write went through; 2: it failed for another reason";
  EXPECT_EQ(readFile(folder.path), torn);
}

// A kill after any step of a write in a read-only folder (written in place) leaves a file that
// reads as the old or the new values; it is never taken for a damaged one.
TEST(JsonFilePreferencesStore, AKillDuringAnInPlaceWriteLeavesTheOldOrTheNewValues) {
  const QString history = QString(R"([{"path": "/d/%1.pdf"}])").repeated(50);
  QJsonObject before{{"document_history_entries", history}, {"view", "page 7"}};
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    ReadOnlyStateFolder folder(QJsonDocument(before).toJson());
    const files::testing::ChildEnd end = files::testing::runKilledAfterStep(step, [&] {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) throw 0;
      JsonFilePreferencesStore store(folder.path);
      store.setString("document_history_entries", "[2]").waitForFinished();
    });
    ASSERT_NE(end, files::testing::ChildEnd::failed);
    CapturedWarnings warnings;
    JsonFilePreferencesStore again(folder.path);
    EXPECT_TRUE(warnings.records.empty()) << warnings.text(0);
    const std::optional<QString> read = again.getString("document_history_entries");
    EXPECT_TRUE(read == history || read == QString("[2]")) << read.value_or("<none>").toStdString();
    EXPECT_EQ(again.getString("view"), QString("page 7"));
    EXPECT_TRUE(damagedBeside(folder.dir).isEmpty());
    if (end == files::testing::ChildEnd::finished) {
      EXPECT_EQ(read, QString("[2]"));
      break;
    }
    ASSERT_LT(step, 20) << "the write never ends";
  }
}

// A write killed before its rename leaves a temporary file beside the state file; the next start
// removes it, even when it writes nothing.
TEST(JsonFilePreferencesStore, TheNextStartRemovesWhatKilledWritesLeft) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  writeFile(path, R"({"k": "kept"})");
  writeFile(dir.filePath("preferences.json.bak"), "the user's");
  // Killed after the flush of the temporary file, before its rename.
  ASSERT_EQ(files::testing::runKilledAfterStep(2,
                                               [&] {
                                                 JsonFilePreferencesStore store(path);
                                                 store.setString("k", "lost").waitForFinished();
                                               }),
            files::testing::ChildEnd::killed);
  const auto all = [&] {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  };
  ASSERT_EQ(all().size(), 3) << all().join(", ").toStdString();

  JsonFilePreferencesStore store(path);
  EXPECT_EQ(store.getString("k"), QString("kept"));
  EXPECT_EQ(all(), (QStringList{"preferences.json", "preferences.json.bak"}));
}

TEST(JsonFilePreferencesStore, FailedWriteKeepsTheValues) {
  QTemporaryDir dir;
  // The parent "folder" is a plain file, so no write can succeed.
  writeFile(dir.filePath("blocker"), "x");
  JsonFilePreferencesStore store(dir.filePath("blocker/preferences.json"));
  QFuture<void> w = store.setString("k", "new");
  EXPECT_THROW(w.waitForFinished(), PreferencesException);
  EXPECT_FALSE(store.getString("k").has_value());
  EXPECT_EQ(readFile(dir.filePath("blocker")), QByteArray("x"));
}

TEST(JsonFilePreferencesStore, WhatCannotBeReadIsWarnedAboutWithItsKeyOrReason) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  writeFile(path, R"({"number": 5, "mixed": ["a", 1], "kept": "yes"})");
  {
    CapturedWarnings warnings;
    JsonFilePreferencesStore store(path);
    EXPECT_EQ(store.getString("kept"), QString("yes"));
    ASSERT_EQ(warnings.records.size(), 2u);
    EXPECT_NE(warnings.text(0).find("\"mixed\""), std::string::npos) << warnings.text(0);
    EXPECT_NE(warnings.text(1).find("\"number\""), std::string::npos) << warnings.text(1);
  }
  writeFile(path, R"(["not", "an", "object"])");
  CapturedWarnings warnings;
  JsonFilePreferencesStore store(path);
  ASSERT_EQ(warnings.records.size(), 1u);
  EXPECT_NE(warnings.text(0).find("top level is not a JSON object"), std::string::npos)
      << warnings.text(0);
  EXPECT_EQ(warnings.text(0).find("no error occurred"), std::string::npos) << warnings.text(0);
}

// The history lives in this file: a write that cannot land must leave the old file and the
// values in memory as they were, and say why.
void expectFullDiskKeepsEverything(JsonFilePreferencesStore& store, const QString& path,
                                   const QByteArray& before) {
  QFuture<void> w = store.setString("document_history_entries", QString(200000, u'x'));
  try {
    w.waitForFinished();
    ADD_FAILURE() << "the write did not fail";
  } catch (const PreferencesException& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(store.getString("document_history_entries"), QString("[]"));
  EXPECT_EQ(JsonFilePreferencesStore(path).getString("document_history_entries"), QString("[]"));
}

TEST(JsonFilePreferencesStore, AFullFileSystemKeepsTheOldFile) {
  QTemporaryDir dir;
  std::string whyNot;
  auto small = files::testing::SmallFileSystem::mount(dir.path(), 64 * 1024, &whyNot);
  if (!small) {
    GTEST_SKIP() << "no small file system to fill (" << whyNot
                 << "); AFullDiskKeepsTheOldFile covers the same path";
  }
  const QString path = dir.filePath("preferences.json");
  JsonFilePreferencesStore store(path);
  store.setString("document_history_entries", "[]").waitForFinished();
  const QByteArray before = readFile(path);
  EXPECT_GT(small->fill(16 * 1024), 0);
  expectFullDiskKeepsEverything(store, path, before);
}

TEST(JsonFilePreferencesStore, AFullDiskKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  JsonFilePreferencesStore store(path);
  store.setString("document_history_entries", "[]").waitForFinished();
  const QByteArray before = readFile(path);
  const files::ScopedWriteFaults full({.write = files::testing::writeFullAt(4096)});
  expectFullDiskKeepsEverything(store, path, before);
}

// These tests run without an application object (one of them makes its own): conditions are
// polled, not waited for through an event loop.
// There is no limit of its own: the test runner's time-out ends a wait that never ends.
template <class Pred>
void eventually(Pred pred) {
  while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// What the writer puts on disk, seen through its system calls: each file it syncs, whole, in
// the order synced, and the threads that synced. `hold` keeps every sync off the test's own
// thread waiting until release(); a sync on the test's thread is never held, so a store that
// syncs in its caller fails the checks instead of hanging.
class SyncWatch {
 public:
  explicit SyncWatch(bool hold = false, int failSync = 0) : hold_(hold), failSync_(failSync) {}
  ~SyncWatch() { release(); }

  void release() {
    std::call_once(released_, [this] { go_.set_value(); });
  }
  std::vector<QJsonObject> landed() const {
    std::lock_guard lock(mutex_);
    return landed_;
  }
  std::vector<std::thread::id> syncThreads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  bool waiting() const { return waiting_; }

 private:
  files::WriteFaults faults() {
    return {.write =
                [this](int fd, const void* data, size_t size) -> ssize_t {
                  const ssize_t n = ::write(fd, data, size);
                  std::lock_guard lock(mutex_);
                  if (n > 0) pending_[fd].append(static_cast<const char*>(data), n);
                  return n;
                },
            .fsync = [this](int fd) -> int {
              int number;
              {
                std::lock_guard lock(mutex_);
                threads_.push_back(std::this_thread::get_id());
                number = int(threads_.size());
              }
              if (hold_ && std::this_thread::get_id() != caller_) {
                waiting_ = true;
                gate_.wait();  // until release()
                waiting_ = false;
              }
              if (number == failSync_) {
                std::lock_guard lock(mutex_);
                pending_.erase(fd);
                errno = EIO;
                return -1;
              }
              std::lock_guard lock(mutex_);
              landed_.push_back(QJsonDocument::fromJson(pending_[fd]).object());
              pending_.erase(fd);
              return ::fsync(fd);
            }};
  }

  const bool hold_;
  const int failSync_;  // the number of the sync that fails (from 1), 0 for none
  const std::thread::id caller_ = std::this_thread::get_id();
  std::promise<void> go_;
  std::shared_future<void> gate_ = go_.get_future().share();
  std::once_flag released_;
  std::atomic<bool> waiting_{false};
  mutable std::mutex mutex_;
  std::map<int, QByteArray> pending_;
  std::vector<QJsonObject> landed_;
  std::vector<std::thread::id> threads_;
  files::ScopedWriteFaults installed_{faults()};
};

TEST(JsonFilePreferencesStore, AWriteReturnsBeforeItsBytesAreSyncedAndIsReadAtOnce) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  SyncWatch disk(/*hold=*/true);
  JsonFilePreferencesStore store(path);
  QFuture<void> w = store.setString("document_history_entries", "[1]");
  EXPECT_FALSE(w.isFinished()) << "the write waited for the disk";
  EXPECT_EQ(store.getString("document_history_entries"), QString("[1]"));
  disk.release();
  w.waitForFinished();
  ASSERT_FALSE(disk.syncThreads().empty());
  for (std::thread::id id : disk.syncThreads()) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(JsonFilePreferencesStore(path).getString("document_history_entries"), QString("[1]"));
}

// While one write is on its way, the ones started after it land as one write of the newest
// values: the last value of each key, removals included; every future succeeds. Only one write
// goes before the held sync: a second one may or may not join it.
TEST(JsonFilePreferencesStore, ABurstOfWritesLandsAsItsNewestValues) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  SyncWatch disk(/*hold=*/true);
  JsonFilePreferencesStore store(path);
  std::vector<QFuture<void>> writes;
  writes.push_back(store.setString("gone", "soon"));
  eventually([&] { return disk.waiting(); });
  for (int i = 0; i <= 20; ++i) {
    writes.push_back(store.setString("k", QString::number(i)));
    if (i == 5) writes.push_back(store.remove("gone"));
    if (i == 7) writes.push_back(store.setBool("flag", true));
    EXPECT_EQ(store.getString("k"), QString::number(i));
  }
  disk.release();
  for (QFuture<void>& w : writes) EXPECT_NO_THROW(w.waitForFinished());

  const std::vector<QJsonObject> landed = disk.landed();
  ASSERT_EQ(landed.size(), 2u);
  EXPECT_FALSE(landed[0].contains("k"));
  EXPECT_EQ(landed[0].value("gone").toString(), "soon");
  EXPECT_EQ(landed[1].value("k").toString(), "20");
  EXPECT_FALSE(landed[1].contains("gone"));
  EXPECT_TRUE(landed[1].value("flag").toBool());
  JsonFilePreferencesStore again(path);
  EXPECT_EQ(again.getString("k"), QString("20"));
  EXPECT_FALSE(again.getString("gone").has_value());
}

// Writes of two keys, one after another with no pause: the file only ever moves forward for
// each key and ends at the last value of each.
TEST(JsonFilePreferencesStore, WritesLandInTheOrderTheyStart) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  SyncWatch disk;
  {
    JsonFilePreferencesStore store(path);
    for (int i = 0; i < 200; ++i) store.setString(i % 2 ? "b" : "a", QString::number(i));
  }
  int a = -1;
  int b = -1;
  for (const QJsonObject& file : disk.landed()) {
    const int nextA = file.value("a").toString("-1").toInt();
    const int nextB = file.value("b").toString("-1").toInt();
    EXPECT_GE(nextA, a);
    EXPECT_GE(nextB, b);
    a = nextA;
    b = nextB;
  }
  EXPECT_EQ(a, 198);
  EXPECT_EQ(b, 199);
  EXPECT_EQ(JsonFilePreferencesStore(path).getString("a"), QString("198"));
}

// A write that fails while a later one waits keeps its value for that one, which lands it; the
// failed write still reports its failure.
// Without a thread to spare for the store's writer, a write fails with the reason and keeps its
// value for the next write, which lands it; without one for the write's digest the write lands.
TEST(JsonFilePreferencesStore, AWriteWithoutAThreadToSpareFailsAloneAndTheNextCarriesIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  {
    JsonFilePreferencesStore store(path);
    {
      const threads::ScopedThreadStartFaults noThread([] { return true; });
      QFuture<void> refused = store.setString("a", "1");
      try {
        refused.waitForFinished();
        ADD_FAILURE() << "the write needed a thread";
      } catch (const PreferencesException& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("no thread could start"), std::string::npos) << message;
        EXPECT_NE(message.find(std::strerror(EAGAIN)), std::string::npos) << message;
        EXPECT_NE(message.find(path.toStdString()), std::string::npos) << message;
      }
      EXPECT_EQ(store.getString("a"), QString("1"));
      EXPECT_FALSE(QFile::exists(path));
    }
    store.setString("b", "2").waitForFinished();
    {
      int starts = 0;
      const threads::ScopedThreadStartFaults writerOnly([&] { return ++starts > 1; });
      JsonFilePreferencesStore second(dir.filePath("second.json"));
      EXPECT_NO_THROW(second.setString("c", "3").waitForFinished());
      EXPECT_GT(starts, 1) << "the write's digest asked for a thread too";
    }
  }
  JsonFilePreferencesStore again(path);
  EXPECT_EQ(again.getString("a"), QString("1"));
  EXPECT_EQ(again.getString("b"), QString("2"));
  EXPECT_EQ(JsonFilePreferencesStore(dir.filePath("second.json")).getString("c"), QString("3"));
}

TEST(JsonFilePreferencesStore, AFailedWriteIsTakenBackUnlessALaterOneCarriesIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  SyncWatch disk(/*hold=*/true, /*failSync=*/1);
  JsonFilePreferencesStore store(path);
  QFuture<void> first = store.setString("a", "1");
  eventually([&] { return disk.waiting(); });
  QFuture<void> second = store.setString("b", "2");
  disk.release();
  EXPECT_THROW(first.waitForFinished(), PreferencesException);
  EXPECT_NO_THROW(second.waitForFinished());
  EXPECT_EQ(store.getString("a"), QString("1"));
  JsonFilePreferencesStore again(path);
  EXPECT_EQ(again.getString("a"), QString("1"));
  EXPECT_EQ(again.getString("b"), QString("2"));
}

// A slow disk: the writes started are on disk once the store is gone, and once the application
// object is gone while the store lives on (the registry that holds it is never torn down).
TEST(JsonFilePreferencesStore, PendingWritesAreOnDiskWhenTheStoreOrTheApplicationGoes) {
  QTemporaryDir dir;
  files::ScopedWriteFaults slowDisk({.fsync = [](int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ::fsync(fd);
  }});
  const QString storePath = dir.filePath("store/preferences.json");
  {
    JsonFilePreferencesStore store(storePath);
    for (int i = 0; i < 10; ++i) store.setString("k", QString::number(i));
    store.setStringList("list", {"x", "y"});
  }
  JsonFilePreferencesStore reopened(storePath);
  EXPECT_EQ(reopened.getString("k"), QString("9"));
  EXPECT_EQ(reopened.getStringList("list"), QStringList({"x", "y"}));

  const QString appPath = dir.filePath("app/preferences.json");
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  auto store = std::make_unique<JsonFilePreferencesStore>(appPath);
  {
    int argc = 1;
    char name[] = "preferences_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    for (int i = 0; i < 10; ++i) store->setString("k", QString::number(i));
  }
  EXPECT_EQ(JsonFilePreferencesStore(appPath).getString("k"), QString("9"));
  // Still written after that, by the caller.
  EXPECT_TRUE(store->setString("k", "late").isFinished());
  EXPECT_EQ(JsonFilePreferencesStore(appPath).getString("k"), QString("late"));
}

TEST(MemoryPreferencesStore, FailingWritesChangeNothing) {
  MemoryPreferencesStore store;
  store.setString("a", "1").waitForFinished();
  store.failWrites = true;
  EXPECT_THROW(store.setString("a", "2").waitForFinished(), PreferencesException);
  EXPECT_EQ(store.getString("a"), QString("1"));
  EXPECT_EQ(store.writeCount, 2);
}

}  // namespace
}  // namespace corvel::preferences
