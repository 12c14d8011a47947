#include "core/history/document_history_service.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/testing/no_more_file_descriptors.h"
#include "platform/files/write_faults.h"
#include "platform/testing/test_support.h"

namespace corvel {
namespace {

using preferences::MemoryPreferencesStore;
using Json = nlohmann::json;

struct Fixture {
  std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
  DocumentHistoryService history{store};
  int told = 0;
  qint64 clockMs = 1'700'000'000'000;
  std::vector<logging::LogRecord> warnings;
  logging::ListenerId listener;

  Fixture() {
    history.addListener([this] { ++told; });
    history.now = [this] { return QDateTime::fromMSecsSinceEpoch(clockMs += 1000); };
    listener = logging::addListener([this](const logging::LogRecord& r) {
      if (r.level == logging::Level::Warning) warnings.push_back(r);
    });
  }
  ~Fixture() { logging::removeListener(listener); }

  Json stored() const {
    return Json::parse(store->getString(kDocumentHistoryKey).value_or("null").toStdString());
  }
  void loadText(const std::string& text) {
    testing_support::waitForFinished(
        store->setString(kDocumentHistoryKey, QString::fromStdString(text)));
    testing_support::waitForFinished(history.load());
  }
};

TEST(DocumentHistory, KeepsTheFiftyMostRecent) {
  Fixture f;
  for (int i = 0; i < 51; ++i) {
    testing_support::waitForFinished(
        f.history.noteDocumentOpened(QString("/d/%1.md").arg(i), "", DocumentType::text));
  }
  const auto docs = f.history.recentDocuments();
  ASSERT_EQ(docs.size(), 50u);
  EXPECT_EQ(docs.front().path, "/d/50.md");
  EXPECT_EQ(docs.back().path, "/d/1.md");
  EXPECT_EQ(f.stored().size(), 50u);
  EXPECT_EQ(f.told, 51);
}

TEST(DocumentHistory, ReopeningMovesToFrontAndKeepsTheView) {
  Fixture f;
  testing_support::waitForFinished(f.history.noteDocumentOpened("/a.pdf", "A", DocumentType::pdf));
  testing_support::waitForFinished(f.history.savePdfViewState({10, 20}, 3, "/a.pdf", "A", 1.5));
  testing_support::waitForFinished(f.history.noteDocumentOpened("/b.md", "B", DocumentType::text));
  const QDateTime before = f.history.recentDocuments()[1].lastOpenedAt;
  testing_support::waitForFinished(f.history.noteDocumentOpened("/a.pdf", "A2", DocumentType::pdf));
  const auto docs = f.history.recentDocuments();
  EXPECT_EQ(docs[0].path, "/a.pdf");
  EXPECT_EQ(docs[0].title, "A2");
  EXPECT_GT(docs[0].lastOpenedAt, before);
  ASSERT_TRUE(docs[0].pdfViewState.has_value());
  EXPECT_EQ(docs[0].pdfViewState->pageNumber, 3);
}

TEST(DocumentHistory, DisplayTitles) {
  EXPECT_EQ(DocumentHistoryService::displayTitleFor("/home/u/notes.md", ""), "notes.md");
  EXPECT_EQ(DocumentHistoryService::displayTitleFor("C:\\docs\\a.pdf", ""), "a.pdf");
  EXPECT_EQ(DocumentHistoryService::displayTitleFor("/home/u/", ""), "");
  EXPECT_EQ(DocumentHistoryService::displayTitleFor("/x/y.md", "Given"), "Given");
}

TEST(DocumentHistory, SavingAViewKeepsPlaceAndTimeOrAddsAtFront) {
  Fixture f;
  testing_support::waitForFinished(f.history.noteDocumentOpened("/a.pdf", "A", DocumentType::pdf));
  testing_support::waitForFinished(f.history.noteDocumentOpened("/b.md", "B", DocumentType::text));
  const int toldBefore = f.told;
  const QDateTime aTime = f.history.recentDocuments()[1].lastOpenedAt;
  testing_support::waitForFinished(f.history.savePdfViewState({1, 2}, 2, "/a.pdf", "A", 2.0));
  auto docs = f.history.recentDocuments();
  EXPECT_EQ(docs[1].path, "/a.pdf");
  EXPECT_EQ(docs[1].lastOpenedAt, aTime);
  testing_support::waitForFinished(f.history.savePdfViewState({0, 0}, 1, "/new.pdf", "", 1.0));
  docs = f.history.recentDocuments();
  EXPECT_EQ(docs[0].path, "/new.pdf");
  EXPECT_EQ(docs[0].title, "new.pdf");
  EXPECT_EQ(docs[0].type, DocumentType::pdf);
  EXPECT_EQ(f.told, toldBefore);  // view saves tell nobody
  EXPECT_EQ(f.history.getPdfViewState("/a.pdf")->zoom, 2.0);
  EXPECT_FALSE(f.history.getPdfViewState("/b.md").has_value());
  EXPECT_FALSE(f.history.getPdfViewState("/none").has_value());
}

TEST(DocumentHistory, ReadingRules) {
  Fixture f;
  f.loadText(R"([
    {"path": "/p1", "title": "t", "type": "weird", "lastOpenedAt": "yesterday"},
    {"path": null, "type": "pdf", "lastOpenedAt": 86400000, "pdfViewState": {"centerDx": 4}},
    {"path": "/p3", "pdfViewState": {"pageNumber": 7, "zoom": 2, "centerDx": "x"}},
    42,
    {"path": "/p5", "pdfViewState": "not a view"}
  ])");
  const auto docs = f.history.recentDocuments();
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(docs[0].type, DocumentType::text);
  EXPECT_EQ(docs[0].lastOpenedAt.toMSecsSinceEpoch(), 0);
  EXPECT_FALSE(docs[0].pdfViewState.has_value());
  EXPECT_EQ(docs[1].path, "");
  EXPECT_EQ(docs[1].type, DocumentType::pdf);
  EXPECT_EQ(docs[1].lastOpenedAt.toMSecsSinceEpoch(), 86400000);
  ASSERT_TRUE(docs[1].pdfViewState.has_value());
  EXPECT_EQ(docs[1].pdfViewState->pageNumber, 1);
  EXPECT_EQ(docs[1].pdfViewState->zoom, 0.0);
  EXPECT_EQ(docs[1].pdfViewState->centerDx, 4.0);
  EXPECT_EQ(docs[2].pdfViewState->pageNumber, 7);
  EXPECT_EQ(docs[2].pdfViewState->zoom, 2.0);
  EXPECT_EQ(docs[2].pdfViewState->centerDx, 0.0);
  EXPECT_FALSE(docs[3].pdfViewState.has_value());
  EXPECT_EQ(f.told, 1);
  EXPECT_TRUE(f.warnings.empty());
}

TEST(DocumentHistory, AMalformedItemSkipsOnlyItself) {
  Fixture f;
  f.loadText(R"([
    {"path": "/ok1"},
    {"path": 5},
    {"path": "/bad-page", "pdfViewState": {"pageNumber": 3.0}},
    {"path": "/bad-time", "lastOpenedAt": 8640000000000001},
    {"path": "/ok2"}
  ])");
  const auto docs = f.history.recentDocuments();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].path, "/ok1");
  EXPECT_EQ(docs[1].path, "/ok2");
  EXPECT_EQ(f.warnings.size(), 3u);
  EXPECT_EQ(f.warnings[0].message, "Failed to load document history.");
}

TEST(DocumentHistory, NonArrayOrUndecodableTextLeavesTheList) {
  Fixture f;
  testing_support::waitForFinished(
      f.history.noteDocumentOpened("/keep.md", "", DocumentType::text));
  const int told = f.told;
  f.loadText(R"({"path": "/x"})");
  EXPECT_EQ(f.history.recentDocuments().size(), 1u);
  EXPECT_TRUE(f.warnings.empty());  // an object instead of an array is not logged
  f.loadText("[{not json");
  EXPECT_EQ(f.history.recentDocuments().size(), 1u);
  EXPECT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.told, told);
}

TEST(DocumentHistory, WrittenFormAndNonFiniteValues) {
  Fixture f;
  testing_support::waitForFinished(
      f.history.savePdfViewState({std::nan(""), 5}, 3, "/a.pdf", "A", 1.5));
  const Json stored = f.stored();
  const Json& view = stored[0]["pdfViewState"];
  EXPECT_TRUE(view["pageNumber"].is_number_integer());
  EXPECT_EQ(view["pageNumber"], 3);
  EXPECT_TRUE(view["zoom"].is_number_float());
  EXPECT_EQ(view["zoom"], 1.5);
  EXPECT_TRUE(view["centerDx"].is_null());
  EXPECT_EQ(stored[0]["type"], "pdf");
  EXPECT_TRUE(stored[0]["lastOpenedAt"].is_number_integer());
  // Key order of the stored objects.
  const std::string text = f.store->getString(kDocumentHistoryKey)->toStdString();
  EXPECT_LT(text.find("\"path\""), text.find("\"title\""));
  EXPECT_LT(text.find("\"lastOpenedAt\""), text.find("\"pdfViewState\""));

  // The poisoned value did not spoil later writes, and reads back as 0.0.
  testing_support::waitForFinished(f.history.noteDocumentOpened("/b.md", "", DocumentType::text));
  DocumentHistoryService reread(f.store);
  testing_support::waitForFinished(reread.load());
  ASSERT_EQ(reread.recentDocuments().size(), 2u);
  EXPECT_EQ(reread.getPdfViewState("/a.pdf")->centerDx, 0.0);
  EXPECT_EQ(reread.getPdfViewState("/a.pdf")->centerDy, 5.0);
}

TEST(DocumentHistory, FailedWritesKeepTheChangeInMemory) {
  Fixture f;
  f.store->failWrites = true;
  testing_support::waitForFinished(f.history.noteDocumentOpened("/a.md", "", DocumentType::text));
  EXPECT_EQ(f.history.recentDocuments().size(), 1u);
  EXPECT_EQ(f.told, 1);
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0].message, "Failed to persist document history.");

  // A store that refuses every write is said so once, not at every view change; a write that
  // went through in between makes the next failure worth saying again.
  for (int page = 1; page <= 5; ++page)
    testing_support::waitForFinished(f.history.savePdfViewState({0, 0}, page, "/b.pdf", "", 1.0));
  EXPECT_EQ(f.warnings.size(), 1u);
  f.store->failWrites = false;
  testing_support::waitForFinished(f.history.savePdfViewState({0, 0}, 6, "/b.pdf", "", 1.0));
  f.store->failWrites = true;
  testing_support::waitForFinished(f.history.savePdfViewState({0, 0}, 7, "/b.pdf", "", 1.0));
  EXPECT_EQ(f.warnings.size(), 2u);
}

// Opening a document and settling a PDF view write the history; neither waits for the disk on
// the calling (UI) thread: the call returns while the file's sync is held elsewhere, with the
// list already changed, and the file has the change once the write lands.
TEST(DocumentHistory, StateWritesDoNotWaitForTheDisk) {
  struct Case {
    const char* name;
    std::function<QFuture<void>(DocumentHistoryService&)> write;
    bool tellsListeners;
  };
  const Case cases[] = {
      {"document opened",
       [](DocumentHistoryService& h) { return h.noteDocumentOpened("/d/a.pdf", "A", DocumentType::pdf); }, true},
      {"view settled",
       [](DocumentHistoryService& h) { return h.savePdfViewState({10, 20}, 3, "/d/a.pdf", "A", 1.5); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    const std::thread::id caller = std::this_thread::get_id();
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    std::mutex m;
    std::vector<std::thread::id> syncs;
    files::ScopedWriteFaults disk({.fsync = [&](int fd) {
      {
        std::lock_guard lock(m);
        syncs.push_back(std::this_thread::get_id());
      }
      if (std::this_thread::get_id() != caller) gate.wait_for(std::chrono::seconds(60));
      return ::fsync(fd);
    }});
    QFuture<void> written;
    {
      auto store = std::make_shared<preferences::JsonFilePreferencesStore>(path);
      DocumentHistoryService history(store);
      int told = 0;
      history.addListener([&] { ++told; });
      written = c.write(history);
      EXPECT_FALSE(written.isFinished()) << "the write waited for the disk";
      ASSERT_EQ(history.recentDocuments().size(), 1u);
      EXPECT_EQ(history.recentDocuments()[0].path, "/d/a.pdf");
      EXPECT_EQ(told, c.tellsListeners ? 1 : 0);
      go.set_value();
      // The report of the write comes through the UI thread's loop.
      testing_support::waitFor(written);
    }
    std::lock_guard lock(m);
    ASSERT_FALSE(syncs.empty());
    for (std::thread::id id : syncs) EXPECT_NE(id, caller);
    auto reread = std::make_shared<preferences::JsonFilePreferencesStore>(path);
    DocumentHistoryService again(reread);
    testing_support::waitForFinished(again.load());
    ASSERT_EQ(again.recentDocuments().size(), 1u);
    EXPECT_EQ(again.recentDocuments()[0].title, "A");
  }
}

// A state file that could not be read at the start gives an empty history; documents opened
// then come first once it is read again, and none of the file's entries is lost: neither when
// the documents were opened while it was unread, nor when their opening is the write that
// reads it again.
TEST(DocumentHistory, AFileUnreadAtTheStartKeepsItsEntriesBehindThoseOpenedSince) {
  const std::vector<RecentDocumentEntry> earlier = {
      {"/d/a.md", "A", DocumentType::text, QDateTime::fromMSecsSinceEpoch(3000), std::nullopt},
      {"/d/b.pdf", "B", DocumentType::pdf, QDateTime::fromMSecsSinceEpoch(2000),
       PdfDocumentViewState{7, 1.5, 10, 20}},
      {"/d/c.md", "C", DocumentType::text, QDateTime::fromMSecsSinceEpoch(1000), std::nullopt},
  };
  struct Case {
    const char* name;
    bool openWhileUnread;
  };
  for (const Case c : {Case{"opened while the file was unread", true},
                       Case{"opening is the write that reads it again", false}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    testing_support::writeFile(
        path, QJsonDocument(QJsonObject{{kDocumentHistoryKey, QString::fromStdString(
                                                                 DocumentHistoryService::encodeEntries(earlier))}})
                  .toJson());
    {
      // The writes made under the limit below, one that lands and one that fails, met before it:
      // the sanitizer's first check of a type there would need a file descriptor. Also a write
      // asked for while the one before is still under way, as happens below on a loaded machine;
      // held here, not left to the store's speed.
      DocumentHistoryService met(
          std::make_shared<preferences::JsonFilePreferencesStore>(dir.filePath("other.json")));
      testing_support::waitForFinished(met.noteDocumentOpened("/d/x.md", "", DocumentType::text));
      {
        const files::ScopedWriteFaults refused({.fsync = [](int) { return errno = EIO, -1; }});
        testing_support::waitFor(met.noteDocumentOpened("/d/y.md", "", DocumentType::text));
      }
      std::promise<void> release;
      const std::shared_future<void> released = release.get_future().share();
      const files::ScopedWriteFaults held({.fsync = [released](int fd) {
        released.wait();
        return ::fsync(fd);
      }});
      const QFuture<void> first = met.noteDocumentOpened("/d/z.md", "", DocumentType::text);
      const QFuture<void> second = met.noteDocumentOpened("/d/x.md", "", DocumentType::text);
      EXPECT_FALSE(first.isFinished()) << "the first write is held";
      release.set_value();
      testing_support::waitFor(first);
      testing_support::waitFor(second);
    }
    std::shared_ptr<preferences::JsonFilePreferencesStore> store;
    {
      const files::testing::NoMoreFileDescriptors none;
      store = std::make_shared<preferences::JsonFilePreferencesStore>(path);
    }
    // Unread until its next write, which reads it again.
    auto history = std::make_unique<DocumentHistoryService>(store);
    int told = 0;
    history->addListener([&] { ++told; });
    testing_support::waitForFinished(history->load());
    EXPECT_TRUE(history->recentDocuments().empty());
    if (c.openWhileUnread) {
      {
        const files::testing::NoMoreFileDescriptors none;
        for (const QFuture<void>& w :
             {history->noteDocumentOpened("/d/new.md", "New", DocumentType::text),
              history->noteDocumentOpened("/d/b.pdf", "B", DocumentType::pdf)}) {
          testing_support::waitFor(w);
        }
      }
      store->setBool("pdf_highlight_color_none", true);  // some other write reads the file again
    } else {
      history->noteDocumentOpened("/d/new.md", "New", DocumentType::text);
      history->noteDocumentOpened("/d/b.pdf", "B", DocumentType::pdf);
    }

    const QStringList expected = {"/d/b.pdf", "/d/new.md", "/d/a.md", "/d/c.md"};
    auto pathsOf = [](const std::vector<RecentDocumentEntry>& entries) {
      QStringList paths;
      for (const auto& e : entries) paths << e.path;
      return paths;
    };
    std::vector<RecentDocumentEntry> onDisk;
    testing_support::spinUntil([&] {
      DocumentHistoryService reread(std::make_shared<preferences::JsonFilePreferencesStore>(path));
      reread.load();
      onDisk = reread.recentDocuments();
      return pathsOf(onDisk) == expected;
    });
    EXPECT_EQ(pathsOf(history->recentDocuments()), expected) << "the home screen lists the joined list";
    EXPECT_EQ(told, 3) << "its listeners were told of the joined list";
    EXPECT_EQ(onDisk[0].title, "B");
    EXPECT_EQ(onDisk[0].pdfViewState, earlier[1].pdfViewState) << "the file's view of a reopened PDF";
    EXPECT_EQ(onDisk[2].title, "A");
    EXPECT_EQ(onDisk[2].lastOpenedAt, earlier[0].lastOpenedAt);
    EXPECT_EQ(onDisk[3].title, "C");
    history.reset();
    store.reset();
  }
}

// A store whose writes a thread of its own finishes the moment they are handed to it (it spins
// instead of sleeping), so that they finish while the UI thread is still attaching to them; every
// `failEvery`-th write fails.
class PromptlyFinishingStore : public MemoryPreferencesStore {
 public:
  explicit PromptlyFinishingStore(int failEvery) : failEvery_(failEvery) {}
  ~PromptlyFinishingStore() override {
    stop_ = true;
    finisher_.join();
  }

  QFuture<void> setString(const QString& key, const QString& value) override {
    MemoryPreferencesStore::setString(key, value);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    const bool fail = ++count_ % failEvery_ == 0;
    {
      std::lock_guard lock(mutex_);
      handed_.emplace_back(std::move(promise), fail);
    }
    waiting_ = true;
    return future;
  }

 private:
  void finish() {
    while (!stop_) {
      if (!waiting_.exchange(false)) continue;
      std::vector<std::pair<std::shared_ptr<QPromise<void>>, bool>> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(handed_);
      }
      for (auto& [promise, fail] : batch) {
        if (fail) {
          promise->setException(
              std::make_exception_ptr(preferences::PreferencesException("disk gone")));
        }
        promise->finish();
      }
    }
  }

  const int failEvery_;
  int count_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> waiting_{false};
  std::mutex mutex_;
  std::vector<std::pair<std::shared_ptr<QPromise<void>>, bool>> handed_;
  std::thread finisher_{[this] { finish(); }};
};

// The store finishes the history's writes on its own thread while the UI thread goes on making
// more: a long run of them, every one reported on the UI thread, its failures logged.
TEST(DocumentHistory, WritesFinishedOnTheStoresThreadWhileTheyAreMadeAreEachReported) {
  constexpr int kWrites = 100000;
  constexpr int kFailEvery = 1000;
  auto store = std::make_shared<PromptlyFinishingStore>(kFailEvery);
  DocumentHistoryService history(store);
  int failures = 0;
  const logging::ListenerId listener = logging::addListener([&](const logging::LogRecord& r) {
    if (r.message == "Failed to persist document history.") ++failures;
  });
  std::vector<QFuture<void>> writes;
  writes.reserve(kWrites);
  for (int i = 0; i < kWrites; ++i) {
    writes.push_back(i % 2 ? history.noteDocumentOpened("/d/a.pdf", "", DocumentType::pdf)
                           : history.savePdfViewState({1.0 * i, 2.0}, i, "/d/a.pdf", "", 1.5));
    if (i % 256 == 0) QCoreApplication::processEvents();
  }
  for (const QFuture<void>& w : writes) {
    testing_support::waitFor(w);
    EXPECT_FALSE(w.isCanceled());
  }
  logging::removeListener(listener);
  EXPECT_EQ(failures, kWrites / kFailEvery);
  EXPECT_EQ(history.getPdfViewState("/d/a.pdf")->pageNumber, kWrites - 2);
}

}  // namespace
}  // namespace corvel
