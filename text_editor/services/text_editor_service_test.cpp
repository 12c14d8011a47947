#include "text_editor/services/text_editor_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>

#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_version.h"
#include "platform/files/save_queue.h"
#include "platform/files/testing/held_writes.h"
#include "platform/files/testing/link_trees.h"
#include "platform/files/testing/small_file_system.h"
#include "platform/files/write_faults.h"
#include "platform/testing/test_support.h"
#include "text_editor/services/text_editor_service_registry.h"

namespace corvel {
namespace {

using rich_text::TextSelection;
using testing_support::readFile;
using testing_support::spinUntil;
using testing_support::waitFor;
using testing_support::writeFile;

// A save dialog that answers when the test says so.
struct SlowDialogs : dialogs::FileDialogs {
  std::shared_ptr<QPromise<std::optional<QString>>> promise;
  QFuture<std::optional<dialogs::PickedFile>> pickFile(const dialogs::OpenFileRequest&) override { return {}; }
  QFuture<std::optional<QString>> pickSavePath(const dialogs::SaveFileRequest&) override {
    promise->start();
    return promise->future();
  }
  QFuture<int> ask(const dialogs::QuestionRequest& request) override {
    return QtFuture::makeReadyFuture(request.cancelButton);
  }
};

struct ServiceFixture : ::testing::Test {
  QTemporaryDir dir;
  std::shared_ptr<dialogs::ScriptedFileDialogs> dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  std::shared_ptr<FileService> files = std::make_shared<FileService>(dialogs);
  std::shared_ptr<TabService> tabs = std::make_shared<TabService>();
  std::shared_ptr<TextEditorService> service = std::make_shared<TextEditorService>(files, tabs);
  TabModelPtr tab;

  QString path(const QString& name) const { return dir.filePath(name); }

  void open(const QString& content, std::optional<QString> filePath, bool markdown) {
    tab = tabs->addTab(filePath ? lastPathComponent(*filePath) : QStringLiteral("Untitled"), DocumentType::text,
                       filePath, content, markdown);
    service->initialize(content, filePath, markdown, false, tab->id);
  }

  std::optional<bool> save(bool saveAs = false) {
    QFuture<bool> f = service->save(saveAs);
    waitFor(f);
    f.waitForFinished();                            // rethrows a failed save
    if (f.resultCount() == 0) return std::nullopt;  // cancelled
    return f.result();
  }

  void typeAt(int offset, const QString& text) {
    service->controller().updateSelection(TextSelection::collapsed(offset));
    service->controller().insertText(text);
  }
};

TEST_F(ServiceFixture, NewDocumentSavesAsMarkdownWithSuggestedName) {
  open(QString(), std::nullopt, false);
  typeAt(0, QStringLiteral("plain words"));
  dialogs->saveAnswers.push_back(path(QStringLiteral("chosen.md")));
  EXPECT_EQ(save(), true);
  ASSERT_EQ(dialogs->saveRequests.size(), 1u);
  EXPECT_EQ(dialogs->saveRequests[0].suggestedName, QStringLiteral("document.md"));
  EXPECT_EQ(dialogs->saveRequests[0].typeGroups[0].label, QStringLiteral("Markdown"));
  EXPECT_EQ(readFile(path(QStringLiteral("chosen.md"))), QByteArray("plain&#32;words"));
  EXPECT_EQ(service->filePath(), path(QStringLiteral("chosen.md")));
  EXPECT_EQ(tab->filePath, path(QStringLiteral("chosen.md")));
  EXPECT_EQ(tab->title, QStringLiteral("chosen.md"));
  EXPECT_FALSE(service->isModified.value());
  EXPECT_FALSE(tab->isModified);
}

TEST_F(ServiceFixture, PlainTextFileStaysPlainUntilItGainsFormatting) {
  const QString notes = path(QStringLiteral("notes.TXT"));
  writeFile(notes, "hello world");
  open(QStringLiteral("hello world"), notes, false);
  typeAt(11, QStringLiteral("!"));
  EXPECT_EQ(save(), true);
  EXPECT_TRUE(dialogs->saveRequests.empty());
  EXPECT_EQ(readFile(notes), QByteArray("hello world!"));
  EXPECT_FALSE(tab->textIsMarkdown);
  EXPECT_EQ(tab->textContent, QStringLiteral("hello world!"));

  service->controller().updateSelection({0, 5});
  service->toggleBold();
  const QString chosen = path(QStringLiteral("notes.md"));
  dialogs->saveAnswers.push_back(chosen);
  EXPECT_EQ(save(), true);
  ASSERT_EQ(dialogs->saveRequests.size(), 1u);
  EXPECT_EQ(dialogs->saveRequests[0].suggestedName, QStringLiteral("notes.md"));
  EXPECT_EQ(dialogs->saveRequests[0].typeGroups[0].label, QStringLiteral("Markdown"));
  EXPECT_EQ(readFile(chosen), QByteArray("<strong>hello</strong>&#32;world&#33;"));
  EXPECT_EQ(readFile(notes), QByteArray("hello world!"));
  EXPECT_EQ(tab->filePath, chosen);
  EXPECT_EQ(tab->title, QStringLiteral("notes.md"));
  EXPECT_TRUE(tab->textIsMarkdown);
}

TEST_F(ServiceFixture, MarkdownFileSavesAsMarkdownInPlace) {
  const QString file = path(QStringLiteral("a.markdown"));
  open(QStringLiteral("x y"), file, true);
  typeAt(3, QStringLiteral("z"));
  EXPECT_EQ(save(), true);
  EXPECT_TRUE(dialogs->saveRequests.empty());
  EXPECT_EQ(readFile(file), QByteArray("x&#32;yz"));
  // Save as always asks.
  dialogs->saveAnswers.push_back(std::nullopt);
  EXPECT_EQ(save(true), false);
  EXPECT_EQ(dialogs->saveRequests.size(), 1u);
  EXPECT_EQ(dialogs->saveRequests[0].suggestedName, QStringLiteral("a.markdown"));
}

TEST_F(ServiceFixture, ModifiedFollowsTheRealState) {
  open(QStringLiteral("# Title\nbody"), path(QStringLiteral("t.md")), true);
  EXPECT_FALSE(service->isModified.value());
  EXPECT_EQ(service->plainText.value(), QStringLiteral("Title\nbody"));
  typeAt(10, QStringLiteral("XY"));
  EXPECT_TRUE(service->isModified.value());
  EXPECT_TRUE(tab->isModified);
  EXPECT_EQ(service->plainText.value(), QStringLiteral("Title\nbodyXY"));
  service->undo();
  EXPECT_FALSE(service->isModified.value());
  EXPECT_FALSE(tab->isModified);
  EXPECT_EQ(service->plainText.value(), QStringLiteral("Title\nbody"));

  // A bold-only change: the text stays, the revision grows, the document is modified.
  const int revision = service->revision.value();
  int plainTextChanges = 0;
  service->plainText.addListener([&] { ++plainTextChanges; });
  service->controller().updateSelection({6, 10});
  service->toggleBold();
  EXPECT_TRUE(service->isBold());
  EXPECT_TRUE(service->isModified.value());
  EXPECT_TRUE(tab->isModified);
  EXPECT_GT(service->revision.value(), revision);
  EXPECT_EQ(plainTextChanges, 0);
  service->toggleBold();
  EXPECT_FALSE(service->isBold());
  EXPECT_FALSE(service->isModified.value());
}

// Through a run of edits (typing, deleting, formatting, a paste, history steps, a save in the
// middle), the plain text, its notifications and the modified flag are what the whole
// document gives after every step.
TEST_F(ServiceFixture, PlainTextAndModifiedFollowEveryEdit) {
  open(QStringLiteral("# Title\nsome **bold** text\n\n## Part\nend"), path(QStringLiteral("s.md")), true);
  rich_text::RichTextController& c = service->controller();
  using Step = std::function<void()>;
  auto typing = [&](int at, const QString& text) {
    return Step([&c, at, text] {
      c.updateSelection(TextSelection::collapsed(at));
      c.insertText(text);
    });
  };
  auto select = [&](int from, int to, Step then) {
    return Step([&c, from, to, then] {
      c.updateSelection({from, to});
      then();
    });
  };
  const Step steps[] = {
      typing(3, QStringLiteral("x")),
      typing(4, QStringLiteral("y")),
      Step([&] { c.replaceText(3, 2, {}, std::nullopt); }),  // back to the loaded text
      select(6, 10, [&] { service->toggleBold(); }),
      select(6, 10, [&] { service->toggleBold(); }),  // and back
      typing(5, QStringLiteral("\n")),
      Step([&] { service->undo(); }),
      Step([&] { service->redo(); }),
      Step([&] { save(); }),
      select(0, 3, [&] { service->setHeading(2); }),
      Step([&] { c.replaceText(7, 0, rich_text::Delta().insert(QStringLiteral("pasted\nlines")), std::nullopt); }),
      Step([&] { service->undo(); }),
      Step([&] { service->undo(); }),
      Step([&] { service->redo(); }),
      typing(0, QStringLiteral("A")),
      Step([&] { c.replaceText(0, 1, {}, std::nullopt); }),
  };
  rich_text::Delta saved = c.delta();
  int told = 0;
  service->plainText.addListener([&] { ++told; });
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const QString before = c.delta().text();
    const int toldBefore = told;
    steps[i]();
    if (i == 8) saved = c.delta();
    QString text = c.delta().text();
    text.chop(1);
    EXPECT_EQ(service->plainText.value(), text) << "step " << i;
    EXPECT_EQ(told - toldBefore, before == c.delta().text() ? 0 : 1) << "step " << i;
    EXPECT_EQ(service->isModified.value(), c.delta() != saved) << "step " << i;
    EXPECT_EQ(tab->isModified, service->isModified.value()) << "step " << i;
  }
}

// A run of typed keys is one undo step: one undo goes back to the loaded text, which is not
// modified.
TEST_F(ServiceFixture, UndoingARunOfTypingBackToTheLoadedTextIsNotModified) {
  open(QStringLiteral("body"), path(QStringLiteral("r.md")), true);
  rich_text::RichTextController& c = service->controller();
  c.setClock([] { return std::int64_t{0}; });  // no pause between the keys
  c.updateSelection(TextSelection::collapsed(4));
  for (const char* key : {"a", "b", "c"}) c.insertText(QString::fromLatin1(key));
  EXPECT_TRUE(service->isModified.value());
  EXPECT_TRUE(tab->isModified);
  service->undo();
  EXPECT_EQ(service->plainText.value(), QStringLiteral("body"));
  EXPECT_FALSE(service->isModified.value());
  EXPECT_FALSE(tab->isModified);
  EXPECT_FALSE(service->canUndo());
}

TEST_F(ServiceFixture, HeadingsAndBadLevel) {
  open(QStringLiteral("line"), std::nullopt, false);
  service->setHeading(2);
  EXPECT_EQ(service->serializedContent(), QStringLiteral("## line"));
  EXPECT_THROW(service->setHeading(4), std::invalid_argument);
  EXPECT_THROW(service->setHeading(0), std::invalid_argument);
  EXPECT_EQ(service->serializedContent(), QStringLiteral("## line"));
  service->setHeading(std::nullopt);
  EXPECT_EQ(service->serializedContent(), QStringLiteral("line"));
  service->toggleItalic();  // at a caret: the typing style only
  EXPECT_TRUE(service->isItalic());
}

TEST_F(ServiceFixture, EditsDuringTheDialogKeepTheTabModified) {
  open(QStringLiteral("a"), std::nullopt, false);
  typeAt(1, QStringLiteral("b"));
  // The dialog answers only after the user typed on.
  auto pending = std::make_shared<QPromise<std::optional<QString>>>();
  auto slow = std::make_shared<SlowDialogs>();
  slow->promise = pending;
  service = std::make_shared<TextEditorService>(std::make_shared<FileService>(slow), tabs);
  open(QStringLiteral("a"), std::nullopt, false);
  typeAt(1, QStringLiteral("b"));
  QFuture<bool> saving = service->save();
  typeAt(2, QStringLiteral("c"));
  pending->addResult(path(QStringLiteral("during.md")));
  pending->finish();
  waitFor(saving);
  EXPECT_TRUE(saving.result());
  EXPECT_EQ(readFile(path(QStringLiteral("during.md"))), QByteArray("ab"));
  EXPECT_TRUE(service->isModified.value());
  EXPECT_TRUE(tab->isModified);
  service->undo();
  EXPECT_FALSE(service->isModified.value());  // back to what was written
}

TEST_F(ServiceFixture, FailedSaveChangesNothing) {
  const QString file = path(QStringLiteral("keep.md"));
  writeFile(file, "old");
  open(QStringLiteral("old"), file, true);
  typeAt(3, QStringLiteral("new"));
  // The destination became a folder: the write fails.
  QFile::remove(file);
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("keep.md")));
  std::vector<logging::LogRecord> records;
  const auto listener = logging::addListener([&](const logging::LogRecord& r) { records.push_back(r); });
  QFuture<bool> f = service->save();
  waitFor(f);
  try {
    f.waitForFinished();
    ADD_FAILURE() << "the save did not fail";
  } catch (const files::FileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write " + file.toStdString() + ": Is a directory");
  }
  logging::removeListener(listener);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().level, logging::Level::Severe);
  EXPECT_EQ(records.back().loggerName, "TextEditorService");
  EXPECT_EQ(records.back().message, "Could not save document");
  EXPECT_EQ(records.back().error, "Cannot write " + file.toStdString() + ": Is a directory");
  EXPECT_TRUE(service->isModified.value());
  EXPECT_TRUE(tab->isModified);
  EXPECT_EQ(service->filePath(), file);
  EXPECT_TRUE(QFileInfo(file).isDir());
}

// A tab of a file read from the disk, as the home screen opens one: the tab holds the version
// of the file it read.
struct OpenedFile {
  TabModelPtr tab;
  std::shared_ptr<TextEditorService> service;
};

OpenedFile openFromDisk(const std::shared_ptr<FileService>& files,
                        const std::shared_ptr<TabService>& tabs, const QString& file,
                        bool markdown = true) {
  QFuture<FileContent<QString>> reading = files->readTextFile(file);
  waitFor(reading);
  const FileContent<QString> read = reading.result();
  OpenedFile opened{
      tabs->addTab(lastPathComponent(file), DocumentType::text, file, read.content, markdown),
      std::make_shared<TextEditorService>(files, tabs)};
  opened.tab->fileVersion = read.version;
  opened.service->initialize(read.content, file, markdown, false, opened.tab->id);
  return opened;
}

void typeAtEnd(TextEditorService& service, const QString& text) {
  service.controller().updateSelection(
      TextSelection::collapsed(int(service.plainText.value().size())));
  service.controller().insertText(text);
}

// The file of a tab is written elsewhere after the tab read it: by a save in a second tab of
// the same file, or by another program. The tab's save then leaves that version in place and
// fails naming the file, the tab stays modified, and Save As still writes the tab's text.
// Saves of a file nobody else wrote go through, one after another, also when the file is
// written in place (no temporary file can be made beside it).
TEST_F(ServiceFixture, ASaveDoesNotReplaceAFileWrittenElsewhere) {
  enum class Other { none, noneInPlace, secondTab, program };
  for (const Other other : {Other::none, Other::noneInPlace, Other::secondTab, Other::program}) {
    SCOPED_TRACE(int(other));
    const QString file = path(QStringLiteral("shared.md"));
    writeFile(file, "first");
    std::optional<files::ScopedWriteFaults> inPlace;
    if (other == Other::noneInPlace)
      inPlace.emplace(files::WriteFaults{.createTemporary = [](const char*, int, mode_t) {
        errno = EACCES;
        return -1;
      }});
    OpenedFile one = openFromDisk(files, tabs, file);
    OpenedFile two = openFromDisk(files, tabs, file);
    typeAtEnd(*one.service, QStringLiteral("One"));
    QByteArray elsewhere;
    if (other == Other::secondTab) {
      typeAtEnd(*two.service, QStringLiteral("Two"));
      QFuture<bool> saved = two.service->save();
      waitFor(saved);
      ASSERT_TRUE(saved.result());
      elsewhere = readFile(file);
    } else if (other == Other::program) {
      writeFile(path(QStringLiteral("theirs.md")), "theirs");
      ASSERT_EQ(std::rename(QFile::encodeName(path(QStringLiteral("theirs.md"))).constData(),
                            QFile::encodeName(file).constData()),
                0);
      elsewhere = "theirs";
    }

    QFuture<bool> f = one.service->save();
    waitFor(f);
    if (other == Other::none || other == Other::noneInPlace) {
      ASSERT_TRUE(f.result());
      EXPECT_EQ(readFile(file), "firstOne");
      typeAtEnd(*one.service, QStringLiteral("Again"));
      QFuture<bool> again = one.service->save();
      waitFor(again);
      EXPECT_TRUE(again.result()) << "the tab's own write is the version it holds";
      EXPECT_EQ(readFile(file), "firstOneAgain");
      EXPECT_FALSE(one.tab->isModified);
      continue;
    }
    try {
      f.waitForFinished();
      ADD_FAILURE() << "the save did not fail";
    } catch (const files::FileChangedError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot save " + file.toStdString() +
                    ": it was changed elsewhere since this tab read or saved it. "
                    "Use Save As to keep both versions");
    }
    EXPECT_EQ(readFile(file), elsewhere);
    EXPECT_TRUE(one.service->isModified.value());
    EXPECT_TRUE(one.tab->isModified);
    EXPECT_EQ(one.tab->filePath, file);

    const QString copy = path(QStringLiteral("tab 1.md"));
    dialogs->saveAnswers.push_back(copy);
    QFuture<bool> savedAs = one.service->save(true);
    waitFor(savedAs);
    EXPECT_TRUE(savedAs.result());
    EXPECT_EQ(readFile(copy), "firstOne");
    EXPECT_EQ(readFile(file), elsewhere);
    EXPECT_FALSE(one.tab->isModified);
    EXPECT_EQ(one.tab->filePath, copy);
    QFile::remove(copy);
  }
}

// Holds the first write of a file at one point until open() (on the writing thread), with the
// rest of the writer's calls real; in a folder where no temporary file can be made, when asked.
class FirstWriteHeld {
 public:
  enum class At { nowhere, inTheWrite, afterItLanded };
  FirstWriteHeld(At at, bool noTemporaryBeside)
      : faults_(files::WriteFaults{
            .write = [this](int fd, const void* data, size_t size) {
              if (at_ == At::inTheWrite && writes_++ == 0) hold();
              return ::write(fd, data, size);
            },
            .ftruncate = [this](int fd, off_t length) {
              const int cut = ::ftruncate(fd, length);
              if (at_ == At::afterItLanded && landed_++ == 0) hold();
              return cut;
            },
            .rename = [this](const char* from, const char* to) {
              const int renamed = ::rename(from, to);
              if (at_ == At::afterItLanded && landed_++ == 0) hold();
              return renamed;
            },
            .createTemporary = [noTemporaryBeside](const char* path, int flags, mode_t mode) {
              if (!noTemporaryBeside) return ::open(path, flags, mode);
              errno = EACCES;
              return -1;
            }}),
        at_(at) {}
  ~FirstWriteHeld() { open(); }
  bool holding() const { return holding_; }
  void open() {
    if (!opened_) gate_.set_value();
    opened_ = true;
  }

 private:
  void hold() {
    holding_ = true;
    gateOpen_.wait();
  }
  files::ScopedWriteFaults faults_;
  At at_;
  std::atomic<int> writes_{0};
  std::atomic<int> landed_{0};
  std::atomic<bool> holding_{false};
  std::promise<void> gate_;
  std::shared_future<void> gateOpen_ = gate_.get_future().share();
  bool opened_ = false;
};

// Two saves of one tab: asked for together, or the second while the first is writing or has
// landed but is not yet reported. The second waits for the first, then writes the newest text:
// the file holds it, the tab is saved and unmodified, and the next save goes through. Also for
// a document of 4 MB, and where the file is written in place.
TEST_F(ServiceFixture, TwoSavesOfOneTabWriteTheNewestTextOneAfterTheOther) {
  using At = FirstWriteHeld::At;
  for (const qsizetype size : {qsizetype(1024), qsizetype(4 * 1024 * 1024)}) {
    for (const bool inPlace : {false, true}) {
      for (const At at : {At::nowhere, At::inTheWrite, At::afterItLanded}) {
        SCOPED_TRACE(std::to_string(size) + " bytes" + (inPlace ? ", in place" : "") + ", held at " +
                     std::to_string(int(at)));
        const QString file = path(QStringLiteral("notes.txt"));
        QByteArray text;
        while (text.size() < size) text += QByteArray(63, 'a') + '\n';
        writeFile(file, text);
        OpenedFile opened = openFromDisk(files, tabs, file, false);
        FirstWriteHeld held(at, inPlace);
        typeAtEnd(*opened.service, QStringLiteral("B"));
        QFuture<bool> first = opened.service->save();
        if (at != At::nowhere) spinUntil([&] { return held.holding(); });
        typeAtEnd(*opened.service, QStringLiteral("C"));
        QFuture<bool> second = opened.service->save();
        held.open();
        waitFor(first);
        waitFor(second);
        EXPECT_TRUE(first.result());
        EXPECT_TRUE(second.result());
        const QByteArray newest = text + "BC";
        EXPECT_EQ(readFile(file).size(), newest.size());
        EXPECT_TRUE(readFile(file) == newest) << "the newest text is on disk";
        EXPECT_FALSE(opened.service->isModified.value());
        EXPECT_FALSE(opened.tab->isModified);
        typeAtEnd(*opened.service, QStringLiteral("D"));
        QFuture<bool> third = opened.service->save();
        waitFor(third);
        EXPECT_TRUE(third.result()) << "the tab holds the version on disk";
      }
    }
  }
}

// Plain saves asked for while one runs wait as one; a Save As asked for then (to the same file)
// is a save of its own. A save of the same file in another tab waits too, and then finds the
// file changed.
TEST_F(ServiceFixture, SavesOfOneFileWaitForEachOtherAcrossTabs) {
  const QString file = path(QStringLiteral("shared.md"));
  writeFile(file, "first");
  OpenedFile one = openFromDisk(files, tabs, file);
  OpenedFile two = openFromDisk(files, tabs, file);
  std::atomic<int> landed{0};
  std::promise<void> gate;
  std::shared_future<void> gateOpen = gate.get_future().share();
  std::atomic<bool> holding{false};
  std::optional<files::ScopedWriteFaults> faults(files::WriteFaults{.rename = [&](const char* from, const char* to) {
    const int renamed = ::rename(from, to);
    if (landed++ == 0) {
      holding = true;
      gateOpen.wait();
    }
    return renamed;
  }});
  typeAtEnd(*one.service, QStringLiteral("One"));
  QFuture<bool> running = one.service->save();
  spinUntil([&] { return holding.load(); });
  typeAtEnd(*one.service, QStringLiteral("Two"));
  QFuture<bool> waiting = one.service->save();
  typeAtEnd(*one.service, QStringLiteral("Three"));
  QFuture<bool> merged = one.service->save();
  dialogs->saveAnswers.push_back(file);
  QFuture<bool> savedAs = one.service->save(true);
  typeAtEnd(*two.service, QStringLiteral("Other tab"));
  QFuture<bool> otherTab = two.service->save();
  gate.set_value();
  for (const auto& f : {running, waiting, merged, savedAs}) {
    waitFor(f);
    EXPECT_TRUE(f.result());
  }
  waitFor(otherTab);
  EXPECT_THROW(otherTab.waitForFinished(), files::FileChangedError);
  faults.reset();
  EXPECT_EQ(landed.load(), 3) << "the first save, the two waiting as one, the Save As";
  EXPECT_EQ(readFile(file), "firstOneTwoThree");
  EXPECT_FALSE(one.service->isModified.value());
  EXPECT_TRUE(two.service->isModified.value());
}

// A plain save waits for its turn at the file while another tab's save of it writes; its tab
// is closed meanwhile. Without the tab there is no version to check the file against: the save
// writes nothing and says so, and the other tab's newer text stays on disk.
TEST_F(ServiceFixture, ASaveWhoseTabIsGoneWhenItsTurnComesWritesNothing) {
  const QString file = path(QStringLiteral("shared.md"));
  writeFile(file, "first");
  OpenedFile one = openFromDisk(files, tabs, file);
  OpenedFile two = openFromDisk(files, tabs, file);
  std::promise<void> gate;
  std::shared_future<void> gateOpen = gate.get_future().share();
  std::atomic<bool> holding{false};
  std::atomic<int> renames{0};
  std::optional<files::ScopedWriteFaults> faults(
      files::WriteFaults{.rename = [&](const char* from, const char* to) {
        if (renames++ == 0) {
          holding = true;
          gateOpen.wait();
        }
        return ::rename(from, to);
      }});
  typeAtEnd(*two.service, QStringLiteral("Two"));
  QFuture<bool> newer = two.service->save();
  spinUntil([&] { return holding.load(); });
  typeAtEnd(*one.service, QStringLiteral("One"));
  QFuture<bool> waiting = one.service->save();
  const auto& open = tabs->currentTabs();
  tabs->closeTab(int(std::find(open.begin(), open.end(), one.tab) - open.begin()));
  gate.set_value();
  waitFor(newer);
  waitFor(waiting);
  faults.reset();
  EXPECT_TRUE(newer.result());
  EXPECT_FALSE(waiting.result());
  EXPECT_EQ(renames.load(), 1) << "only the other tab's save wrote";
  EXPECT_EQ(readFile(file), "firstTwo");
  EXPECT_TRUE(one.service->isModified.value());
}

// A Save As to a name that is a link to a file still to be made (a synced folder's file): the
// link stays and the file it names is made; the tab keeps the name chosen and saves there again.
TEST_F(ServiceFixture, ASaveThroughALinkToAFileStillToBeMadeMakesItAndKeepsTheLink) {
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sync")));
  const QString link = path(QStringLiteral("notes.md"));
  const QString target = path(QStringLiteral("sync/notes.md"));
  ASSERT_TRUE(QFile::link(QStringLiteral("sync/notes.md"), link));
  open(QString(), std::nullopt, true);
  typeAt(0, QStringLiteral("字"));
  dialogs->saveAnswers.push_back(link);
  EXPECT_EQ(save(), true);
  typeAt(1, QStringLiteral("又"));
  EXPECT_EQ(save(), true);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readFile(target), "字又");
  EXPECT_EQ(service->filePath(), link);
}

// A tab opened through a link to a file named on another system (its name GBK bytes) saves into
// that file, again and again, and the version check looks at it: another program's change there
// is seen. Nothing else appears in the folder.
TEST_F(ServiceFixture, ASaveThroughALinkToANameThatDoesNotDecodeWritesThatFile) {
  const QByteArray name = corvel::files::testing::kGbkNotes + ".txt";
  const QByteArray real = QFile::encodeName(dir.path()) + '/' + name;
  const auto writeReal = [&](const QByteArray& bytes) {
    std::ofstream out(real.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
    ASSERT_TRUE(out.good());
  };
  const auto readReal = [&] {
    std::ifstream in(real.toStdString(), std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
  };
  writeReal("old line\n");
  const QString link = path(QStringLiteral("notes.txt"));
  ASSERT_EQ(::symlink(name.constData(), QFile::encodeName(link).constData()), 0);

  OpenedFile opened = openFromDisk(files, tabs, link, false);
  typeAtEnd(*opened.service, QStringLiteral("新的"));
  QFuture<bool> first = opened.service->save();
  waitFor(first);
  ASSERT_TRUE(first.result());
  EXPECT_EQ(readReal(), QStringLiteral("old line\n新的").toUtf8());
  typeAtEnd(*opened.service, QStringLiteral("一行"));
  QFuture<bool> second = opened.service->save();
  waitFor(second);
  ASSERT_TRUE(second.result());
  EXPECT_EQ(readReal(), QStringLiteral("old line\n新的一行").toUtf8());
  EXPECT_EQ(corvel::files::testing::treeOf(dir.path()),
            (corvel::files::testing::Tree{{"notes.txt", "<link to " + name + ">"},
                                  {name, QStringLiteral("old line\n新的一行").toUtf8()}}));

  writeReal("theirs\n");
  typeAtEnd(*opened.service, QStringLiteral("。"));
  QFuture<bool> third = opened.service->save();
  waitFor(third);
  EXPECT_THROW(third.waitForFinished(), corvel::files::FileChangedError);
  EXPECT_EQ(readReal(), "theirs\n");
  EXPECT_TRUE(opened.tab->isModified);
}

TEST_F(ServiceFixture, CancelledReinitialisedAndDisposedSavesGiveFalse) {
  open(QStringLiteral("a"), std::nullopt, false);
  typeAt(1, QStringLiteral("b"));
  dialogs->saveAnswers.push_back(std::nullopt);
  EXPECT_EQ(save(), false);
  EXPECT_TRUE(service->isModified.value());
  EXPECT_EQ(service->filePath(), std::nullopt);

  // The dialog is still open when the service is re-initialised, then when it is disposed.
  auto slow = std::make_shared<SlowDialogs>();
  service = std::make_shared<TextEditorService>(std::make_shared<FileService>(slow), tabs);
  open(QStringLiteral("a"), std::nullopt, false);
  for (const bool dispose : {false, true}) {
    slow->promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<bool> f = service->save();
    if (dispose) service->dispose();
    else service->initialize(QStringLiteral("other"), std::nullopt, false, false, tab->id);
    slow->promise->addResult(path(QStringLiteral("x.md")));
    slow->promise->finish();
    waitFor(f);
    EXPECT_FALSE(f.result()) << "dispose " << dispose;
    EXPECT_EQ(service->filePath(), std::nullopt);
  }
}

// The tab's screen lets go of its service while the file is still being written: nothing
// touches the service afterwards, the save ends cancelled, and its failure is still logged.
TEST_F(ServiceFixture, ServiceGoneWhileItsWriteRuns) {
  const QString file = path(QStringLiteral("doc.md"));
  writeFile(file, "old");
  open(QStringLiteral("old"), file, true);
  typeAt(3, QStringLiteral(" and new"));
  std::vector<logging::LogRecord> records;
  std::mutex recordsMutex;
  const auto listener = logging::addListener([&](const logging::LogRecord& r) {
    std::lock_guard lock(recordsMutex);
    if (r.loggerName == "TextEditorService") records.push_back(r);
  });
  files::testing::HeldWrites held(files::testing::writeFullAt(4));
  QFuture<bool> f = service->save();
  testing_support::spinUntil([&] { return held.started(); });
  service->dispose();
  service.reset();
  held.release();
  waitFor(f);
  EXPECT_TRUE(f.isCanceled());
  // The write itself ends on its own thread a moment later.
  testing_support::spinUntil([&] {
    std::lock_guard lock(recordsMutex);
    return !records.empty();
  });
  logging::removeListener(listener);
  EXPECT_EQ(readFile(file), "old");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Could not save document");
  EXPECT_EQ(records[0].error, "Cannot write " + file.toStdString() + ": No space left on device");
}

// A tab closed while its save (or Save As) over a file is still writing: the file stays taken
// until the write has ended, so the next save of the file (from another tab of it) cannot
// overlap the write and be overtaken by it.
TEST_F(ServiceFixture, AGoneServiceHoldsTheFileUntilItsWriteEnds) {
  for (const bool saveAs : {false, true}) {
    SCOPED_TRACE(saveAs ? "Save As" : "save");
    const QString file = path(QStringLiteral("doc.md"));
    writeFile(file, "old");
    service = std::make_shared<TextEditorService>(files, tabs);
    open(QStringLiteral("old"), file, true);
    typeAt(3, QStringLiteral("New"));
    if (saveAs) dialogs->saveAnswers.push_back(file);
    std::promise<void> gate;
    std::shared_future<void> gateOpen = gate.get_future().share();
    std::atomic<bool> holding{false};
    std::atomic<bool> renamed{false};
    std::optional<files::ScopedWriteFaults> faults(files::WriteFaults{.rename = [&](const char* from, const char* to) {
      holding = true;
      gateOpen.wait();
      const int done = ::rename(from, to);
      renamed = true;
      return done;
    }});
    QFuture<bool> saving = service->save(saveAs);
    spinUntil([&] { return holding.load(); });
    service->dispose();
    service.reset();
    std::optional<bool> writeEndedAtTurn;  // none while the next turn has not come
    QFuture<bool> next = files::SaveQueue::instance().whenFree<bool>(file, [&] {
      writeEndedAtTurn = renamed.load();
      return QtFuture::makeReadyFuture(true);
    });
    testing_support::pumpFor(50);
    EXPECT_FALSE(writeEndedAtTurn.has_value()) << "the next save's turn came while the write was held";
    gate.set_value();
    waitFor(next);
    faults.reset();
    ASSERT_TRUE(writeEndedAtTurn.has_value());
    EXPECT_TRUE(*writeEndedAtTurn) << "the next save's turn comes once the write has ended";
    EXPECT_TRUE(saving.isCanceled());
    EXPECT_TRUE(readFile(file).startsWith("oldNew")) << "the gone tab's write still lands";
  }
}

TEST_F(ServiceFixture, DisposeStoresTheTextInTheTab) {
  open(QStringLiteral("plain"), std::nullopt, false);
  typeAt(5, QStringLiteral("!"));
  service->dispose();
  EXPECT_TRUE(tab->isModified);
  EXPECT_EQ(tab->textContent, QStringLiteral("plain!"));
  EXPECT_FALSE(tab->textIsMarkdown);

  service = std::make_shared<TextEditorService>(files, tabs);
  open(QStringLiteral("word"), std::nullopt, false);
  service->controller().updateSelection({0, 4});
  service->toggleBold();
  service->dispose();
  EXPECT_TRUE(tab->isModified);
  EXPECT_EQ(tab->textContent, QStringLiteral("<strong>word</strong>"));
  EXPECT_TRUE(tab->textIsMarkdown);
}

TEST_F(ServiceFixture, ReadModeFollowsTheController) {
  open(QStringLiteral("a"), std::nullopt, false);
  service->toggleReadMode();
  EXPECT_TRUE(service->readMode.value());
  EXPECT_TRUE(service->controller().readOnly());
  service->toggleReadMode();
  EXPECT_FALSE(service->controller().readOnly());
  service->initialize(QStringLiteral("b"), std::nullopt, false, true, tab->id);
  EXPECT_TRUE(service->controller().readOnly());
}

TEST_F(ServiceFixture, LongLineAndBrokenMarkupOpen) {
  const QString line = QStringLiteral("<b>&#;\u0000") + QString(u'x').repeated(2 * 1024 * 1024);
  open(line, path(QStringLiteral("big.md")), true);
  EXPECT_FALSE(service->isModified.value());
  EXPECT_GT(service->plainText.value().size(), 2 * 1024 * 1024);
  typeAt(0, QStringLiteral("a"));
  EXPECT_TRUE(service->isModified.value());
  service->undo();
  EXPECT_FALSE(service->isModified.value());
}

TEST(TextEditorServiceRegistryTest, Lookup) {
  auto files = std::make_shared<FileService>(std::make_shared<dialogs::ScriptedFileDialogs>());
  auto tabs = std::make_shared<TabService>();
  TextEditorServiceRegistry registry;
  auto a = std::make_shared<TextEditorService>(files, tabs);
  auto b = std::make_shared<TextEditorService>(files, tabs);
  EXPECT_EQ(registry.lookup(QStringLiteral("t1")), nullptr);
  registry.registerService(QStringLiteral("t1"), a);
  EXPECT_EQ(registry.lookup(QStringLiteral("t1")), a);
  registry.registerService(QStringLiteral("t1"), b);
  EXPECT_EQ(registry.lookup(QStringLiteral("t1")), b);
  registry.unregister(QStringLiteral("t1"));
  registry.unregister(QStringLiteral("never"));
  EXPECT_EQ(registry.lookup(QStringLiteral("t1")), nullptr);
}

}  // namespace
}  // namespace corvel
