#include "platform/preferences/preferences_store.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
