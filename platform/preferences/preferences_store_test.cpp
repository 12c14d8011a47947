#include "platform/preferences/preferences_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/files/testing/small_file_system.h"
#include "platform/files/write_faults.h"
#include "platform/logging/logging.h"
#include "platform/testing/test_support.h"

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

TEST(JsonFilePreferencesStore, CorruptFileGivesDefaultsAndIsKeptUntilTheNextWrite) {
  QTemporaryDir dir;
  const QString path = dir.filePath("preferences.json");
  const QByteArray corrupt = "{\"document_history_entries\": \"[\"";
  writeFile(path, corrupt);

  std::vector<logging::LogRecord> records;
  auto id = logging::addListener([&](const logging::LogRecord& r) { records.push_back(r); });
  JsonFilePreferencesStore store(path);
  logging::removeListener(id);

  EXPECT_FALSE(store.getString("document_history_entries").has_value());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::Level::Warning);
  EXPECT_EQ(readFile(path), corrupt);  // opening never rewrites it

  store.setBool("pdf_highlight_color_none", false).waitForFinished();
  EXPECT_EQ(JsonFilePreferencesStore(path).getBool("pdf_highlight_color_none"), false);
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
