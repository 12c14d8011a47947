#include "core/files/file_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <utility>
#include <cstdio>

#include "platform/files/atomic_file.h"
#include "platform/files/file_version.h"
#include "platform/files/save_queue.h"
#include "platform/files/testing/changes_elsewhere.h"
#include "platform/files/testing/long_names.h"
#include "platform/files/testing/small_file_system.h"
#include "platform/files/testing/special_files.h"
#include "platform/files/write_faults.h"
#include "platform/testing/test_support.h"

namespace corvel {
namespace {

ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

using testing_support::readFile;
using testing_support::waitFor;
using testing_support::writeFile;

template <class T>
T await(QFuture<T> f) {
  waitFor(f);
  return f.result();
}

TEST(WithTextExtension, Table) {
  struct Case {
    const char* name;
    bool markdown;
    const char* expected;
  } cases[] = {
      {"notes.txt", true, "notes.md"},   {"notes", true, "notes.md"},
      {"a.tar.gz", true, "a.tar.md"},    {"notes.MD", true, "notes.MD"},
      {"notes.markdown", true, "notes.markdown"},
      {"notes.TXT", false, "notes.TXT"}, {"notes.md", false, "notes.txt"},
      {"/home/u/dir.v2/notes", true, "/home/u/dir.v2/notes.md"},
      {"C:\\dir.v2\\notes", false, "C:\\dir.v2\\notes.txt"},
      {".bashrc", true, ".md"},          {"trailing.", true, "trailing..md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileService::withTextExtension(c.name, c.markdown), c.expected) << c.name;
  }
  EXPECT_EQ(FileService::withPdfExtension("x.md"), "x.pdf");
  EXPECT_EQ(FileService::withPdfExtension("X.PDF"), "X.PDF");
}

TEST(ContentScheme, PlainPrefixTestNeverThrows) {
  EXPECT_TRUE(FileService::isContentUri("content://media/doc/1"));
  EXPECT_TRUE(FileService::isContentUri("CONTENT://x"));
  EXPECT_FALSE(FileService::isContentUri("C:\\Users\\a b\\%zz.md"));
  EXPECT_FALSE(FileService::isContentUri("/home/u/[weird] %.md"));
  EXPECT_FALSE(FileService::isContentUri(""));
}

TEST(StrictUtf8, Table) {
  struct Case {
    QByteArray bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xe4\xb8\xad\xe6\x96\x87", true},            // 中文
      {"\xf0\xa3\x87\x89", true},                    // outside the BMP
      {"\xe4\xb8", false},                           // truncated sequence
      {"abc\xff", false},                            // never valid
      {"\xc0\xaf", false},                           // overlong "/"
      {"\xed\xa0\x80", false},                       // encoded surrogate
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_NO_THROW(FileService::decodeUtf8Strict(c.bytes, "f.txt")) << c.bytes.toHex().toStdString();
    } else {
      EXPECT_THROW(FileService::decodeUtf8Strict(c.bytes, "f.txt"), FileException)
          << c.bytes.toHex().toStdString();
    }
  }
}

TEST(FileService, ReadsTextAndRefusesInvalidUtf8) {
  QTemporaryDir dir;
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  FileService fs(dialogs);
  writeFile(dir.filePath("good.md"), "# 标题\n");
  writeFile(dir.filePath("bad.txt"), "ok\xff\xfe");
  EXPECT_EQ(await(fs.readTextFile(dir.filePath("good.md"))).content, QString::fromUtf8("# 标题\n"));
  QFuture<FileContent<QString>> bad = fs.readTextFile(dir.filePath("bad.txt"));
  waitFor(bad);
  EXPECT_THROW(bad.result(), FileException);
  QFuture<FileContent<QString>> missing = fs.readTextFile(dir.filePath("none.txt"));
  waitFor(missing);
  EXPECT_THROW(missing.result(), FileException);
}

// A pipe or a device is no document: every read and every save of the service refuses it at
// once, naming the path, and leaves it as it was. A Save As onto one does not replace it; a
// read does not wait on a pipe (which would hold a pool thread, and the program's end, for
// ever) nor take a device's endless or empty bytes for a file's.
TEST(FileService, APipeOrADeviceIsRefusedAtOnceByEveryReadAndSave) {
  struct Road {
    const char* name;
    const char* fileName;
    std::function<QFuture<void>(FileService&, dialogs::ScriptedFileDialogs&, const QString&)> run;
    const char* verb;  // of the message
  };
  const Road roads[] = {
      {"open a text file", "notes.md",
       [](FileService& fs, dialogs::ScriptedFileDialogs&, const QString& p) {
         return QFuture<void>(fs.readTextFile(p));
       },
       "open"},
      {"open a PDF file", "book.pdf",
       [](FileService& fs, dialogs::ScriptedFileDialogs&, const QString& p) {
         return QFuture<void>(fs.readPdfFile(p));
       },
       "open"},
      {"Ctrl+S with the version read", "notes.md",
       [](FileService& fs, dialogs::ScriptedFileDialogs&, const QString& p) {
         return QFuture<void>(fs.saveTextFile("new", true, p, "notes.md", std::nullopt,
                                              files::versionOfBytes("old")));
       },
       "write"},
      {"Save As onto it", "notes.md",
       [](FileService& fs, dialogs::ScriptedFileDialogs& d, const QString& p) {
         d.saveAnswers = {p};
         return QFuture<void>(fs.saveTextFile("new", true, std::nullopt, "notes.md"));
       },
       "write"},
      {"export a PDF onto it", "book.pdf",
       [](FileService& fs, dialogs::ScriptedFileDialogs& d, const QString& p) {
         d.saveAnswers = {p};
         return QFuture<void>(fs.savePdfFile("%PDF-1.4", "book.pdf"));
       },
       "write"},
  };
  for (const files::testing::SpecialFileCase& c : files::testing::specialFileCases()) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(c.name) + ", " + road.name);
      QTemporaryDir dir;
      const QString p = dir.filePath(road.fileName);
      if (const std::string why = files::testing::makeSpecialFile(p, c.kind); !why.empty()) {
        std::fprintf(stderr, "%s: not run, %s\n", c.name, why.c_str());
        break;
      }
      const files::testing::SpecialIdentity before = files::testing::identityOf(p);
      auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
      FileService fs(dialogs);
      QFuture<void> running = road.run(fs, *dialogs, p);
      EXPECT_TRUE(files::testing::endsWithinBound([&] { return running.isFinished(); }, p,
                                                  [] { QCoreApplication::processEvents(); }))
          << "it blocked";
      std::string error = "no error";
      try {
        running.waitForFinished();
      } catch (const std::exception& e) {
        error = e.what();
      }
      const std::string expected =
          std::string("Cannot ") + road.verb + " " + p.toStdString() + ": it is not a regular file";
      EXPECT_EQ(error, expected);
      EXPECT_EQ(files::testing::identityOf(p), before);
      EXPECT_EQ(
          QDir(dir.path())
              .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
          QStringList{road.fileName});
    }
  }
  // The system's own /dev/null, only read.
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  FileService fs(dialogs);
  QFuture<FileContent<QString>> reading = fs.readTextFile("/dev/null");
  waitFor(reading);
  try {
    reading.waitForFinished();
    ADD_FAILURE() << "/dev/null was opened as an empty text";
  } catch (const FileException& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open /dev/null: it is not a regular file");
    EXPECT_EQ(e.reason(), "it is not a regular file");
  }
}

// A long title as a file name, 255 bytes with its extension, is saved by Ctrl+S and by Save
// As, and nothing is left beside it.
TEST(FileService, AName255BytesLongIsSavedByCtrlSAndSaveAs) {
  const QString name = files::testing::longChineseName(84, ".md");
  ASSERT_EQ(QFile::encodeName(name).size(), 255);
  QTemporaryDir dir;
  const QString p = dir.filePath(name);
  writeFile(p, "old");
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  FileService fs(dialogs);
  const std::optional<SavedFile> saved = await(
      fs.saveTextFile("by Ctrl+S", true, p, name, std::nullopt, files::versionOfBytes("old")));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->path, p);
  EXPECT_EQ(readFile(p), "by Ctrl+S");
  dialogs->saveAnswers = {p};
  ASSERT_TRUE(await(fs.saveTextFile("by Save As", true, std::nullopt, name)));
  EXPECT_EQ(readFile(p), "by Save As");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{name});
}

// A save's path is worked out once, when it is asked for: it waits its turn under the file the
// path named then, and writes that file. A link turned to another file while the save waited
// does not send the bytes there, where they would land outside the other file's turn: that
// file stays as it was, and the save says that the path now opens another file.
TEST(FileService, ASaveWritesTheFileItsPathNamedWhenItWasAskedFor) {
  QTemporaryDir dir;
  const QString first = dir.filePath("first.md");
  const QString other = dir.filePath("other.md");
  const QString link = dir.filePath("notes.md");
  writeFile(first, "first");
  writeFile(other, "other");
  ASSERT_TRUE(QFile::link("first.md", link));
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  FileService fs(dialogs);

  // A save of first.md under way holds the file.
  bool holding = false;
  QPromise<int> held;
  const QFuture<int> holder = files::SaveQueue::instance().whenFree<int>(first, [&] {
    holding = true;
    held.start();
    return held.future();
  });
  testing_support::spinUntil([&] { return holding; });
  QFuture<std::optional<SavedFile>> saving = fs.saveTextFile(
      "new text", true, link, "notes.md", std::nullopt, files::versionOfBytes("first"));
  // Once a save asked for later has had its turn, the waiting one has its path.
  bool later = false;
  waitFor(files::SaveQueue::instance().whenFree<int>(dir.filePath("unrelated.md"), [&] {
    later = true;
    return QtFuture::makeReadyFuture(0);
  }));
  ASSERT_TRUE(later);
  ASSERT_FALSE(saving.isFinished()) << "it waits for the save of first.md";
  ASSERT_TRUE(QFile::remove(link));
  ASSERT_TRUE(QFile::link("other.md", link));
  held.addResult(1);
  held.finish();
  waitFor(holder);
  waitFor(saving);
  std::string error = "no error";
  try {
    saving.waitForFinished();
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Cannot write " + link.toStdString() + ": the save went to " +
                       first.toStdString() + ", but the path now opens another file");
  EXPECT_EQ(readFile(other), "other") << "the file the link names now is not written";
  EXPECT_EQ(readFile(first), "new text");
}

TEST(FileService, SaveDialogLoopCorrectsTheExtensionInTheSameFolder) {
  QTemporaryDir dir;
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  dialogs->saveAnswers = {dir.filePath("notes"), dir.filePath("notes.md")};
  FileService fs(dialogs);
  auto path = await(fs.saveTextFile("hello", true, std::nullopt, "document.md"));
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path, dir.filePath("notes.md"));
  ASSERT_EQ(dialogs->saveRequests.size(), 2u);
  EXPECT_EQ(dialogs->saveRequests[0].suggestedName, "document.md");
  EXPECT_EQ(dialogs->saveRequests[0].startFolder, QDir::homePath());
  EXPECT_EQ(dialogs->saveRequests[0].typeGroups[0].label, "Markdown");
  EXPECT_EQ(dialogs->saveRequests[0].typeGroups[0].extensions, QStringList({"md", "markdown"}));
  EXPECT_EQ(dialogs->saveRequests[1].suggestedName, "notes.md");
  EXPECT_EQ(dialogs->saveRequests[1].startFolder, dir.path());
  EXPECT_EQ(readFile(dir.filePath("notes.md")), "hello");
  EXPECT_FALSE(QFile::exists(dir.filePath("notes")));  // nothing written for the uncorrected name
}

// The open and save dialogs open in the folder given (the document's), else in the home
// folder: the dialog's own default is the process's working folder.
TEST(FileService, DialogsStartInTheGivenFolderOrHome) {
  QTemporaryDir dir;
  const QString gone = dir.filePath("removed");
  struct Case {
    std::optional<QString> given;
    QString shown;
  };
  const Case cases[] = {{dir.path(), dir.path()}, {std::nullopt, QDir::homePath()}, {gone, QDir::homePath()}};
  for (const Case& c : cases) {
    auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
    FileService fs(dialogs);
    EXPECT_FALSE(await(fs.saveTextFile("x", true, std::nullopt, "notes.md", c.given)).has_value());
    EXPECT_FALSE(await(fs.savePdfFile("%PDF-1.4", "notes.md", c.given)).has_value());
    EXPECT_FALSE(await(fs.pickFile(c.given)).has_value());
    ASSERT_EQ(dialogs->saveRequests.size(), 2u);
    for (const auto& request : dialogs->saveRequests) EXPECT_EQ(request.startFolder, c.shown) << c.given.value_or("none").toStdString();
    ASSERT_EQ(dialogs->openRequests.size(), 1u);
    EXPECT_EQ(dialogs->openRequests[0].startFolder, c.shown)
        << c.given.value_or("none").toStdString();
  }
  EXPECT_EQ(FileService::folderOf(dir.filePath("a.md")), dir.path());
  EXPECT_EQ(FileService::folderOf("Untitled"), std::nullopt);
  EXPECT_EQ(FileService::folderOf("content://media/doc"), std::nullopt);
}

TEST(FileService, CancellingAtAnyRepetitionWritesNothing) {
  QTemporaryDir dir;
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  dialogs->saveAnswers = {dir.filePath("notes.TXT.bak"), std::nullopt};
  FileService fs(dialogs);
  EXPECT_FALSE(await(fs.saveTextFile("x", false, std::nullopt, "document.md")).has_value());
  EXPECT_EQ(dialogs->saveRequests[0].suggestedName, "document.txt");
  EXPECT_EQ(dialogs->saveRequests[1].suggestedName, "notes.TXT.txt");
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(FileService, ExistingPathIsUsedWithoutDialogWhateverItsExtension) {
  QTemporaryDir dir;
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  FileService fs(dialogs);
  const QString path = dir.filePath("story.txt");
  auto written = await(fs.saveTextFile("**粗**", true, path, "ignored"));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->path, path);
  EXPECT_TRUE(dialogs->saveRequests.empty());
  EXPECT_EQ(readFile(path), QString::fromUtf8("**粗**").toUtf8());
}

TEST(FileService, PdfExportProposesPdfName) {
  QTemporaryDir dir;
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  dialogs->saveAnswers = {dir.filePath("x.pdf")};
  FileService fs(dialogs);
  EXPECT_EQ(await(fs.savePdfFile("%PDF-1.4", "x.md")), dir.filePath("x.pdf"));
  EXPECT_EQ(dialogs->saveRequests[0].suggestedName, "x.pdf");
  EXPECT_EQ(dialogs->saveRequests[0].typeGroups[0].label, "PDF");
}

// Both save kinds go through the atomic writer: on a full disk the old file stays whole and the
// error carries the system's reason (it once said "Unknown error").
TEST(FileService, AFailedSaveKeepsTheOldFileAndNamesTheCause) {
  QTemporaryDir dir;
  const QString path = dir.filePath("notes.md");
  writeFile(path, "old notes");
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  dialogs->saveAnswers = {dir.filePath("notes.pdf"), path};
  FileService fs(dialogs);
  const files::ScopedWriteFaults full({.write = files::testing::writeFullAt(16)});
  const QString longer(1000, u'n');
  for (QFuture<void> saving :
       {QFuture<void>(fs.saveTextFile(longer, true, path, "notes.md")),
        QFuture<void>(fs.savePdfFile(longer.toUtf8(), "notes.md")),
        QFuture<void>(fs.saveTextFile(longer, true, std::nullopt, "notes.md"))}) {
    waitFor(saving);
    try {
      saving.waitForFinished();
      ADD_FAILURE() << "the save did not fail";
    } catch (const files::FileWriteError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot write " + e.path().toStdString() + ": No space left on device");
    }
  }
  EXPECT_EQ(readFile(path), "old notes");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"notes.md"}));
}

// Another program writes the file after it was read: a new file renamed over it, or new bytes
// written into it. A save to the file's path then leaves that version alone and names the file;
// a path chosen in the save dialog is written whatever is there, and so is a path where the file
// is gone (nothing would be replaced).
TEST(FileService, ASaveDoesNotReplaceAFileChangedSinceItWasRead) {
  enum class Change { none, replaced, rewritten, removed };
  struct Case {
    const char* name;
    Change change;
    bool chosenInDialog;
    bool refused;
  } cases[] = {
      {"unchanged", Change::none, false, false},
      {"replaced by another file", Change::replaced, false, true},
      {"rewritten in place", Change::rewritten, false, true},
      {"removed", Change::removed, false, false},
      {"replaced, the path chosen in the dialog", Change::replaced, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.md");
    writeFile(path, "as read");
    auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
    if (c.chosenInDialog) dialogs->saveAnswers = {path};
    FileService fs(dialogs);
    const FileContent<QString> read = await(fs.readTextFile(path));
    ASSERT_EQ(read.version, files::fileVersionAt(path));
    if (c.change == Change::replaced) {
      writeFile(dir.filePath("theirs.md"), "theirs");
      ASSERT_EQ(std::rename(QFile::encodeName(dir.filePath("theirs.md")).constData(),
                            QFile::encodeName(path).constData()),
                0);
    } else if (c.change == Change::rewritten) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      f.write("theirs, longer");
    } else if (c.change == Change::removed) {
      ASSERT_TRUE(QFile::remove(path));
    }
    const QByteArray before = QFile::exists(path) ? readFile(path) : QByteArray();

    QFuture<std::optional<SavedFile>> saving = fs.saveTextFile(
        "mine", true, c.chosenInDialog ? std::nullopt : std::optional<QString>(path), "notes.md",
        std::nullopt, read.version);
    waitFor(saving);
    if (c.refused) {
      try {
        saving.waitForFinished();
        ADD_FAILURE() << "the save did not fail";
      } catch (const files::FileChangedError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot save " + path.toStdString() +
                      ": it was changed elsewhere since this tab read or saved "
                      "it. Use Save As to keep both versions");
        EXPECT_EQ(e.path(), path);
      }
      EXPECT_EQ(readFile(path), before);
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"notes.md"}));
      continue;
    }
    const std::optional<SavedFile> saved = saving.result();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(readFile(path), "mine");
    // What the save returns is the file it left: the next save with it goes through.
    EXPECT_EQ(saved->version, files::fileVersionAt(path));
    ASSERT_TRUE(
        await(fs.saveTextFile("mine again", true, path, "notes.md", std::nullopt, saved->version)));
    EXPECT_EQ(readFile(path), "mine again");
  }
}

// Where no temporary file can be made beside the file it is written in place: the same file,
// new bytes. The version the save returns is that file's, so the next save goes through, and
// a change by another program after it is still noticed.
TEST(FileService, SavesInPlaceKeepTheirVersion) {
  QTemporaryDir dir;
  const QString path = dir.filePath("notes.md");
  writeFile(path, "as read");
  FileService fs(std::make_shared<dialogs::ScriptedFileDialogs>());
  const FileContent<QString> read = await(fs.readTextFile(path));
  const ino_t inode = inodeOf(path);
  const files::ScopedWriteFaults noTemporary({.createTemporary = [](const char*, int, mode_t) {
    errno = EACCES;
    return -1;
  }});
  const std::optional<SavedFile> first =
      await(fs.saveTextFile("first save", true, path, "notes.md", std::nullopt, read.version));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(inodeOf(path), inode) << "written in place";
  const std::optional<SavedFile> second = await(
      fs.saveTextFile("second save, longer", true, path, "notes.md", std::nullopt, first->version));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(readFile(path), "second save, longer");

  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("theirs");
  }
  QFuture<std::optional<SavedFile>> third =
      fs.saveTextFile("third", true, path, "notes.md", std::nullopt, second->version);
  waitFor(third);
  EXPECT_THROW(third.waitForFinished(), files::FileChangedError);
  EXPECT_EQ(readFile(path), "theirs");
}

// Whether the file is still the one the tab read is told by its content alone: a change of its
// times or of its inode is none, a change of its bytes is one even with its times put back.
TEST(FileService, TheContentDecidesWhetherTheFileChangedElsewhere) {
  for (const auto& c : files::testing::changesElsewhere()) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.md");
    writeFile(path, "as read");
    FileService fs(std::make_shared<dialogs::ScriptedFileDialogs>());
    const FileContent<QString> read = await(fs.readTextFile(path));
    c.change(path);
    const QByteArray before = readFile(path);
    QFuture<std::optional<SavedFile>> saving =
        fs.saveTextFile("mine", true, path, "notes.md", std::nullopt, read.version);
    waitFor(saving);
    if (c.contentChanged) {
      EXPECT_THROW(saving.waitForFinished(), files::FileChangedError);
      EXPECT_EQ(readFile(path), before);
    } else {
      EXPECT_NO_THROW(saving.waitForFinished());
      EXPECT_EQ(readFile(path), "mine");
    }
  }
}

// Another program puts its file at the path while the save writes its temporary file, or just
// after the save's rename. The first is seen at the rename and not replaced; the second is seen
// once the save is in, which then fails rather than report a file the path does not open, and
// the next save refuses to replace it.
TEST(FileService, AFileRenamedInDuringOrJustAfterASaveIsNotReplaced) {
  const auto putTheirsAt = [](const QString& path) {
    const QString theirs = QFileInfo(path).absolutePath() + "/theirs.part";
    writeFile(theirs, "theirs");
    return std::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(path).constData());
  };
  for (const bool duringTheWrite : {true, false}) {
    SCOPED_TRACE(duringTheWrite ? "during the write" : "just after the rename");
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.md");
    writeFile(path, "as read");
    FileService fs(std::make_shared<dialogs::ScriptedFileDialogs>());
    const FileContent<QString> read = await(fs.readTextFile(path));
    std::optional<files::ScopedWriteFaults> faults;
    bool done = false;
    if (duringTheWrite) {
      faults.emplace(files::WriteFaults{.write = [&](int fd, const void* data, size_t size) {
        if (!std::exchange(done, true)) {
          EXPECT_EQ(putTheirsAt(path), 0);
        }
        return ::write(fd, data, size);
      }});
    } else {
      faults.emplace(files::WriteFaults{.rename = [&](const char* from, const char* to) {
        const int renamed = ::rename(from, to);
        if (renamed == 0 && !std::exchange(done, true)) {
          EXPECT_EQ(putTheirsAt(path), 0);
        }
        return renamed;
      }});
    }
    QFuture<std::optional<SavedFile>> saving =
        fs.saveTextFile("mine", true, path, "notes.md", std::nullopt, read.version);
    waitFor(saving);
    if (duringTheWrite) {
      EXPECT_THROW(saving.waitForFinished(), files::FileChangedError);
    } else {
      try {
        saving.waitForFinished();
        ADD_FAILURE() << "reported as saved";
      } catch (const files::FileWriteError& e) {
        EXPECT_EQ(e.reason(), "the save went to " + path.toStdString() +
                                  ", but the path now opens another file");
      }
    }
    faults.reset();
    EXPECT_EQ(readFile(path), "theirs");
    QFuture<std::optional<SavedFile>> next =
        fs.saveTextFile("mine again", true, path, "notes.md", std::nullopt, read.version);
    waitFor(next);
    EXPECT_THROW(next.waitForFinished(), files::FileChangedError);
    EXPECT_EQ(readFile(path), "theirs");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"notes.md"}));
  }
}

TEST(FileService, OpenDialogFilter) {
  auto dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  dialogs->openAnswers = {std::nullopt};
  FileService fs(dialogs);
  EXPECT_FALSE(await(fs.pickFile()).has_value());
  ASSERT_EQ(dialogs->openRequests.size(), 1u);
  EXPECT_EQ(dialogs->openRequests[0].title, "Select File");
  EXPECT_EQ(dialogs->openRequests[0].filterName, "Files (*.md,*.markdown,*.txt,*.pdf)");
  EXPECT_EQ(dialogs::QtFileDialogs::qtFilter("Files", dialogs->openRequests[0].extensions),
            "Files (*.md *.markdown *.txt *.pdf)");
}

}  // namespace
}  // namespace corvel
