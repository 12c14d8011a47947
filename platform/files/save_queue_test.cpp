#include "platform/files/save_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/files/testing/link_trees.h"
#include "platform/testing/test_support.h"

namespace corvel::files {
namespace {

using testing_support::waitFor;

// The queue hands turns on through the event loop of the application.
class SaveQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "corvel_files_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  static QCoreApplication* app_;
};
QCoreApplication* SaveQueueTest::app_ = nullptr;

// A save that goes on until it is told to end.
class HeldSave {
 public:
  QFuture<int> ask(const QString& path) {
    return SaveQueue::instance().whenFree<int>(path, [this] {
      promise_.start();
      return promise_.future();
    });
  }
  void end() {
    promise_.addResult(1);
    promise_.finish();
  }

 private:
  QPromise<int> promise_;
};

// A save that notes whether the one asked for before it had ended when its turn came.
struct NextSave {
  std::function<void()> save = [] {};     // what its turn does
  std::optional<bool> firstEndedAtStart;  // none while its turn has not come
  QFuture<int> ask(const QString& path, const QFuture<int>& first) {
    return SaveQueue::instance().whenFree<int>(path, [this, first] {
      firstEndedAtStart = first.isFinished();
      save();
      return QtFuture::makeReadyFuture(2);
    });
  }
};

// Lets every save asked for so far have its path worked out and get its turn where the file is
// free: saves enter their lines in the order asked, so once a save of an unrelated file asked now
// has run, each of them has had its chance.
void letEarlierSavesStart(const QString& folder) {
  bool ran = false;
  const QFuture<int> done = SaveQueue::instance().whenFree<int>(folder + "/unrelated.md", [&ran] {
    ran = true;
    return QtFuture::makeReadyFuture(0);
  });
  testing_support::spinUntil([&] { return ran; });
  waitFor(done);
}

// A link and the file it names are one file to the queue: a save through one waits for a save
// of the other, also while the file is still to be made.
TEST_F(SaveQueueTest, ALinkAndItsTargetTakeTurnsAsOneFile) {
  struct Case {
    const char* name;
    QStringList folders;
    std::vector<testing::Link> links;
    bool targetExists;
    QString link;    // the path saved through
    QString target;  // the path of the file it names
  } cases[] = {
      {"a link to a file", {}, {{"notes.md", "real.md"}}, true, "notes.md", "real.md"},
      {"a link to a file still to be made",
       {"sync"},
       {{"notes.md", "sync/notes.md"}},
       false,
       "notes.md",
       "sync/notes.md"},
      {"a chain of two links to a file still to be made",
       {"sync"},
       {{"notes.md", "hop.md"}, {"hop.md", "sync/notes.md"}},
       false,
       "notes.md",
       "sync/notes.md"},
      {"a link in a linked folder, its target going up from the real one",
       {"deep/real", "deep/sync", "sync"},
       {{"shelf", "deep/real"}, {"deep/real/notes.md", "../sync/notes.md"}},
       false,
       "shelf/notes.md",
       "deep/sync/notes.md"},
  };
  for (const Case& c : cases) {
    for (const bool linkFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (linkFirst ? ", the link first" : ", the target first"));
      QTemporaryDir dir;
      testing::makeLinks(dir.path(), c.folders, c.links);
      if (c.targetExists) testing_support::writeFile(dir.filePath(c.target), "old");
      const QString link = dir.filePath(c.link);
      const QString target = dir.filePath(c.target);

      HeldSave first;
      NextSave second;
      const QFuture<int> firstDone = first.ask(linkFirst ? link : target);
      const QFuture<int> secondDone = second.ask(linkFirst ? target : link, firstDone);
      letEarlierSavesStart(dir.path());
      EXPECT_FALSE(second.firstEndedAtStart.has_value()) << "the second save ran beside the first";
      first.end();
      waitFor(secondDone);
      EXPECT_EQ(second.firstEndedAtStart, std::optional<bool>(true));
    }
  }
}

// Two files whose names differ only in bytes that do not decode (both show as "\ufffd\ufffd.md")
// are two files: a save of one does not wait for a save of the other.
TEST_F(SaveQueueTest, FilesWhoseNamesDifferOnlyInBytesThatDoNotDecodeDoNotWaitForEachOther) {
  QTemporaryDir dir;
  testing::makeLinks(dir.path(), {}, {{"one.md", "\xb1\xca.md"}, {"two.md", "\xb2\xca.md"}});
  ASSERT_EQ(QFile::decodeName("\xb1\xca.md"), QFile::decodeName("\xb2\xca.md"));

  HeldSave first;
  NextSave second;
  const QFuture<int> firstDone = first.ask(dir.filePath("one.md"));
  second.ask(dir.filePath("two.md"), firstDone);
  letEarlierSavesStart(dir.path());
  EXPECT_EQ(second.firstEndedAtStart, std::optional<bool>(false)) << "the second save waited";
  first.end();
  waitFor(firstDone);
}

// A path that names no file still takes its turn, and its save fails with the reason; the
// queue goes on as before.
TEST_F(SaveQueueTest, APathInALinkLoopWaitsItsTurnAndItsSaveFails) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a.md");
  testing::makeLinks(dir.path(), {}, {{"a.md", "b.md"}, {"b.md", "a.md"}});

  HeldSave first;
  NextSave second;
  second.save = [&] { writeFileAtomically(a, "never written"); };
  const QFuture<int> firstDone = first.ask(a);
  const QFuture<int> secondDone = second.ask(a, firstDone);
  letEarlierSavesStart(dir.path());
  EXPECT_FALSE(second.firstEndedAtStart.has_value()) << "the second save ran beside the first";
  first.end();
  waitFor(secondDone);
  EXPECT_EQ(second.firstEndedAtStart, std::optional<bool>(true));
  try {
    QFuture<int>(secondDone).waitForFinished();
    ADD_FAILURE() << "no error";
  } catch (const FileWriteError& e) {
    EXPECT_EQ(e.osError(), ELOOP);
    EXPECT_EQ(e.path(), a);
  }
  NextSave third;
  const QFuture<int> thirdDone = third.ask(a, firstDone);
  letEarlierSavesStart(dir.path());
  EXPECT_TRUE(thirdDone.isFinished()) << "the file is free again";
  EXPECT_EQ(third.firstEndedAtStart, std::optional<bool>(true));
}

// Saves of one file asked for through different paths (one of them a path whose lookup takes
// longer: many links to follow) run in the order they were asked for, though their paths are
// worked out off the UI thread and may be known in another order; each save gets the path it
// was asked with and the file it stands for.
TEST_F(SaveQueueTest, SavesOfOneFileRunInTheOrderAskedWhateverTheirPathsTakeToWorkOut) {
  QTemporaryDir dir;
  std::vector<testing::Link> links = testing::chainOf(39, "long.md", "notes.md");
  links.push_back({"short.md", "notes.md"});
  testing::makeLinks(dir.path(), {}, links);
  const QStringList paths = {dir.filePath("long.md"), dir.filePath("short.md"),
                             dir.filePath("notes.md")};
  std::vector<int> order;
  std::vector<QFuture<int>> saves;
  std::vector<QByteArray> keys;
  for (int i = 0; i < 30; ++i) {
    const QString asked = paths[i % paths.size()];
    saves.push_back(SaveQueue::instance().whenFree<int>(
        asked, std::function<QFuture<int>(const SavePath&)>([&, i, asked](const SavePath& where) {
          order.push_back(i);
          keys.push_back(where.key);
          EXPECT_EQ(where.given.shown, asked);
          EXPECT_TRUE(where.target.has_value());
          return QtFuture::makeReadyFuture(i);
        })));
  }
  for (const QFuture<int>& f : saves) waitFor(f);
  std::vector<int> asked(30);
  for (int i = 0; i < 30; ++i) asked[size_t(i)] = i;
  EXPECT_EQ(order, asked);
  for (const QByteArray& key : keys) EXPECT_EQ(key, keys.front()) << "one file";
}

}  // namespace
}  // namespace corvel::files
