// The operations that hand work to a thread, on a system that refuses thread starts: each ends
// within the limit, done or failed with the cause, and a refusal is not held against later
// attempts. One process per case (the pool and the PDF worker are the process's), so each
// starts with no thread of the program's own running.

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "brindle/src/brindle_services.h"
#include "brindle/src/dict/cedict_service.h"
#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/pdf/pdf_viewer.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/testing/test_support.h"
#include "platform/threads/thread_start.h"
#include "platform/threads/work_pool.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_save_flow.h"

namespace corvel {
namespace {

using testing_support::spinUntil;

// A bound on failure only: a loaded machine takes long, a dropped job for ever.
constexpr qint64 kLimitMs = 120'000;

enum class Refusal { everyStart, firstStart };

void PrintTo(Refusal r, std::ostream* os) { *os << (r == Refusal::everyStart ? "every start" : "the first start"); }

std::string nameOf(const ::testing::TestParamInfo<Refusal>& info) {
  return info.param == Refusal::everyStart ? "NoThreadCanStart" : "FirstStartRefused";
}

// Runs the event loop until done() holds or the limit has passed; true when it held.
bool within(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  spinUntil([&] { return done() || waited.elapsed() > kLimitMs; });
  return done();
}

// The future's failure text; empty when it succeeded.
template <class T>
std::string failureOf(QFuture<T> f) {
  try {
    f.waitForFinished();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

const std::string kCause = std::strerror(EAGAIN);

class NoDialogs : public dialogs::FileDialogs {
 public:
  QFuture<std::optional<dialogs::PickedFile>> pickFile(const dialogs::OpenFileRequest&) override {
    ADD_FAILURE() << "no dialog is shown";
    return QtFuture::makeReadyFuture(std::optional<dialogs::PickedFile>());
  }
  QFuture<std::optional<QString>> pickSavePath(const dialogs::SaveFileRequest&) override {
    ADD_FAILURE() << "no dialog is shown";
    return QtFuture::makeReadyFuture(std::optional<QString>());
  }
  QFuture<int> ask(const dialogs::QuestionRequest&) override {
    ADD_FAILURE() << "no question is asked";
    return QtFuture::makeReadyFuture(0);
  }
};

class NoThread : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    ASSERT_EQ(threads::WorkPool::shared().threadCount(), 0u) << "one case per process, as CTest runs them";
  }
  bool refuse() {
    ++starts;
    return GetParam() == Refusal::everyStart || starts == 1;
  }
  int starts = 0;
  threads::ScopedThreadStartFaults faults{[this] { return refuse(); }};
  QTemporaryDir dir;
  std::shared_ptr<FileService> files = std::make_shared<FileService>(std::make_shared<NoDialogs>());
};

// A tab's save. Without threads: the tab says why it failed and stays modified, the file keeps
// its text. With the first start refused (that of the check the edit starts, of the markdown a
// save would drop, which then runs on the asking thread), the save lands.
TEST_P(NoThread, TextSave) {
  const QString path = dir.filePath("notes.md");
  testing_support::writeFile(path, "old");
  auto tabs = std::make_shared<TabService>();
  auto service = std::make_shared<TextEditorService>(files, tabs);
  const TabModelPtr tab = tabs->addTab("notes.md", DocumentType::text, path, "old", true);
  service->initialize("old", path, true, false, tab->id);
  service->controller().updateSelection(rich_text::TextSelection::collapsed(3));
  service->controller().insertText("new");

  QFuture<bool> saved = service->save();
  ASSERT_TRUE(within([&] { return saved.isFinished(); })) << "the save neither landed nor failed";
  if (GetParam() == Refusal::everyStart) {
    try {
      saved.waitForFinished();
      ADD_FAILURE() << "the save did not fail";
    } catch (const std::exception& e) {
      EXPECT_EQ(saveFailureMessage(e, "notes.md").toStdString(),
                "Could not save notes.md: no thread could be started for the work: " + kCause + ".");
    }
    EXPECT_TRUE(service->isModified.value());
    EXPECT_TRUE(tab->isModified);
    EXPECT_EQ(testing_support::readFile(path), "old");
  } else {
    ASSERT_EQ(failureOf(saved), "");
    EXPECT_TRUE(saved.result());
    EXPECT_FALSE(tab->isModified);
    EXPECT_EQ(testing_support::readFile(path), "oldnew");
    EXPECT_GE(starts, 2) << "the save had a thread of its own";
  }
  service->dispose();
}

// The file service's write: the first start refused is the write's own; the next write lands.
TEST_P(NoThread, TextWrite) {
  const QString path = dir.filePath("written.md");
  auto write = [&] { return files->saveTextFile("# Notes", true, path, "written.md"); };
  QFuture<std::optional<SavedFile>> first = write();
  ASSERT_TRUE(within([&] { return first.isFinished(); })) << "the write neither landed nor failed";
  const std::string failure = failureOf(first);
  EXPECT_EQ(failure, "no thread could be started for the work: " + kCause);
  EXPECT_FALSE(QFile::exists(path));
  if (GetParam() == Refusal::firstStart) {
    QFuture<std::optional<SavedFile>> again = write();
    ASSERT_TRUE(within([&] { return again.isFinished(); }));
    EXPECT_EQ(failureOf(again), "");
    EXPECT_EQ(testing_support::readFile(path), "# Notes");
  }
}

TEST_P(NoThread, TextRead) {
  const QString path = dir.filePath("read.md");
  testing_support::writeFile(path, "read me");
  QFuture<FileContent<QString>> first = files->readTextFile(path);
  ASSERT_TRUE(within([&] { return first.isFinished(); })) << "the read neither ended nor failed";
  const std::string failure = failureOf(first);
  EXPECT_NE(failure.find(kCause), std::string::npos) << failure;
  if (GetParam() == Refusal::firstStart) {
    QFuture<FileContent<QString>> again = files->readTextFile(path);
    ASSERT_TRUE(within([&] { return again.isFinished(); }));
    ASSERT_EQ(failureOf(again), "");
    EXPECT_EQ(again.result().content, "read me");
  }
}

TEST_P(NoThread, PdfOpen) {
  pdf::testing::TestPage page;
  page.content = pdf::testing::textOp(20, 700, 20, "Page");
  const QByteArray pdf = pdf::testing::writeTestPdf({page});
  pdf::PdfViewer viewer;
  viewer.resize(300, 400);
  viewer.show();
  viewer.openData(pdf, "doc#1");
  ASSERT_TRUE(within([&] { return viewer.isReady() || viewer.error(); })) << "the open neither ended nor failed";
  EXPECT_FALSE(viewer.isReady());
  EXPECT_EQ(viewer.errorText().toStdString(), "the PDF engine's thread could not be started: " + kCause);
  if (GetParam() == Refusal::firstStart) {
    viewer.openData(pdf, "doc#2");  // the screen's Retry: a new name
    ASSERT_TRUE(within([&] { return viewer.isReady() || viewer.error(); }));
    EXPECT_TRUE(viewer.isReady()) << viewer.errorText().toStdString();
  }
}

TEST_P(NoThread, DictionaryStart) {
  brindle::resetBrindleForTesting();
  QFuture<void> first = brindle::ensureBrindleInitialized();
  ASSERT_TRUE(within([&] { return first.isFinished(); })) << "the start neither ended nor failed";
  const std::string failure = failureOf(first);
  EXPECT_EQ(failure, "no thread could be started for the work: " + kCause);
  if (GetParam() == Refusal::firstStart) {
    QFuture<void> again = brindle::ensureBrindleInitialized();  // a later start tries again
    ASSERT_TRUE(within([&] { return again.isFinished(); }));
    EXPECT_EQ(failureOf(again), "");
    EXPECT_GT(brindle::lookupService<brindle::CedictService>()->entryCount(), 100000);
  }
  brindle::resetBrindleForTesting();
}

INSTANTIATE_TEST_SUITE_P(Starts, NoThread, ::testing::Values(Refusal::everyStart, Refusal::firstStart), nameOf);

}  // namespace
}  // namespace corvel
