#include "platform/files/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_version.h"
#include "platform/files/testing/child_process.h"
#include "platform/files/testing/killed_writes.h"
#include "platform/files/testing/link_trees.h"
#include "platform/files/testing/long_names.h"
#include "platform/files/testing/small_file_system.h"
#include "platform/files/testing/special_files.h"
#include "platform/files/write_faults.h"
#include "platform/logging/logging.h"
#include "platform/testing/test_support.h"

namespace corvel::files {
namespace {

using testing::ChildEnd;
using testing::runKilledAfterStep;
using testing::writeFullAt;
using testing_support::readFile;
using testing_support::writeFile;

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Records of this thread's loggers while it lives.
struct CapturedLog {
  std::vector<logging::LogRecord> records;
  logging::ListenerId id =
      logging::addListener([this](const logging::LogRecord& r) { records.push_back(r); });
  ~CapturedLog() { logging::removeListener(id); }
  bool contains(const std::string& text) const {
    for (const auto& r : records) {
      if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// While it lives this thread opens files as an ordinary user, so that folder and file
// permissions hold for a test run as root. Outside root nothing needs to change.
class UnprivilegedFiles {
 public:
  UnprivilegedFiles() {
    if (::geteuid() != 0) return;
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    dropped_ = ::setfsuid(kNobody) == static_cast<int>(kNobody);
  }
  ~UnprivilegedFiles() {
    if (::geteuid() != 0) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  bool effective() const { return ::geteuid() != 0 || dropped_; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool dropped_ = false;
};

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
  }
  void TearDown() override { ::chmod(QFile::encodeName(dir_.path()).constData(), 0755); }

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString existing(const QString& name, const QByteArray& bytes, mode_t mode = 0644) {
    const QString p = path(name);
    writeFile(p, bytes);
    ::chmod(QFile::encodeName(p).constData(), mode);
    return p;
  }
  QStringList entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir_;
};

TEST_F(AtomicFileTest, ReplacesTheFileAndKeepsItsPermissions) {
  const QString p = existing("notes.md", "old text", 0640);
  writeFileAtomically(p, "new text");
  EXPECT_EQ(readFile(p), "new text");
  EXPECT_EQ(modeOf(p), 0640u);
  EXPECT_EQ(entries(), QStringList{"notes.md"});  // nothing left beside it

  const mode_t mask = ::umask(022);
  writeFileAtomically(path("fresh.txt"), "");
  ::umask(mask);
  EXPECT_EQ(readFile(path("fresh.txt")), "");
  EXPECT_EQ(modeOf(path("fresh.txt")), 0644u);
}

TEST_F(AtomicFileTest, WritesThroughASymbolicLink) {
  const QString real = existing("real.md", "old");
  ASSERT_TRUE(QFile::link(real, path("link.md")));
  writeFileAtomically(path("link.md"), "through the link");
  EXPECT_EQ(readFile(real), "through the link");
  EXPECT_TRUE(QFileInfo(path("link.md")).isSymLink());
}

using testing::chainOf;
using testing::makeLinks;
using testing::treeOf;

// A save through a link whose target is still to be made makes that target, a relative target
// taken from the folder the link really is in, and leaves every link as it was.
TEST(AtomicFileLinkTest, ASaveThroughALinkToAMissingTargetMakesTheTargetAndKeepsTheLink) {
  struct Case {
    const char* name;
    QStringList folders;
    std::vector<testing::Link> links;
    QString saved;
    QByteArray target;  // where the bytes land
  } cases[] = {
      {"a relative link", {"sync"}, {{"notes.md", "sync/notes.md"}}, "notes.md", "sync/notes.md"},
      {"an absolute link", {"sync"}, {{"notes.md", "/sync/notes.md"}}, "notes.md", "sync/notes.md"},
      {"a chain of two links",
       {"sync", "links"},
       {{"notes.md", "links/hop.md"}, {"links/hop.md", "../sync/notes.md"}},
       "notes.md",
       "sync/notes.md"},
      {"a link in a linked folder, its target going up from the real one",
       {"deep/real", "deep/sync", "sync"},
       {{"shelf", "deep/real"}, {"deep/real/notes.md", "../sync/notes.md"}},
       "shelf/notes.md",
       "deep/sync/notes.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    makeLinks(dir.path(), c.folders, c.links);
    testing::Tree expected = treeOf(dir.path());
    expected[c.target] = "through the link";

    writeFileAtomically(dir.filePath(c.saved), "through the link");
    EXPECT_EQ(treeOf(dir.path()), expected)
        << "the links stay, the target holds the bytes, nothing else is made";
  }
}

// Links are followed as the kernel follows them: up to 40, also to a file still to be made. A
// loop or more are refused naming the path, and nothing is written.
TEST(AtomicFileLinkTest, ALinkLoopOrMoreThanFortyLinksAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::vector<testing::Link> links;
    bool refused;
  } cases[] = {
      {"a loop", {{"a.md", "b.md"}, {"b.md", "./a.md"}}, true},
      {"a link to itself", {{"a.md", "a.md"}}, true},
      {"41 links", chainOf(41, "a.md", "end.md"), true},
      {"40 links to a file still to be made", chainOf(40, "a.md", "end.md"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    makeLinks(dir.path(), {}, c.links);
    const QString saved = dir.filePath("a.md");
    testing::Tree expected = treeOf(dir.path());
    if (!c.refused) expected["end.md"] = "new";
    try {
      writeFileAtomically(saved, "new");
      EXPECT_FALSE(c.refused) << "no error";
    } catch (const FileWriteError& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_EQ(e.osError(), ELOOP);
      EXPECT_EQ(e.path(), saved);
      EXPECT_EQ(std::string(e.what()),
                "Cannot write " + saved.toStdString() + ": " + osReason(ELOOP));
    }
    removeLeftoversOf(saved);
    EXPECT_EQ(treeOf(dir.path()), expected);
  }
}

// The kernel decides: a save does with its path what open(O_WRONLY | O_CREAT) does on a twin
// of the tree, refusing it with the kernel's errno and nothing written, or writing the file the
// kernel opens, whatever the length of its real path; a name that does not decode is written as
// it is, and nothing else appears beside it.
TEST(AtomicFileLinkTest, ASaveWritesTheFileThePathOpensOrWhatTheKernelRefuses) {
  for (const testing::KernelPathCase& c : testing::kernelPathCases()) {
    SCOPED_TRACE(c.name);
    const testing::KernelAnswer kernel = testing::kernelAnswer(c, "new line");
    EXPECT_EQ(kernel.error, c.error)
        << "the row says what the kernel does: " << osReason(kernel.error);
    QTemporaryDir dir;
    testing::makeKernelPathCase(dir.path(), c);
    const testing::Tree before = treeOf(dir.path());
    const QString saved = dir.filePath(c.saved);
    try {
      writeFileAtomically(saved, "new line");
      EXPECT_EQ(kernel.error, 0) << "no error";
    } catch (const FileWriteError& e) {
      EXPECT_EQ(e.osError(), kernel.error) << e.what();
      EXPECT_EQ(std::string(e.what()),
                "Cannot write " + saved.toStdString() + ": " + osReason(kernel.error));
    }
    removeLeftoversOf(saved);
    EXPECT_EQ(treeOf(dir.path()), kernel.error == 0 ? kernel.tree : before);
    if (kernel.error == 0) {
      EXPECT_EQ(readFile(saved), "new line") << "the path opens what was written";
    }
  }
}

// A save that finds its path opening another file once its own is in place says so instead of
// reporting the save, here a link turned elsewhere just after the rename.
TEST(AtomicFileLinkTest, ASaveWhosePathOpensAnotherFileAfterTheRenameFails) {
  QTemporaryDir dir;
  makeLinks(dir.path(), {}, {{"notes.txt", "mine.txt"}});
  writeFile(dir.filePath("mine.txt"), "old line");
  writeFile(dir.filePath("other.txt"), "other");
  const QByteArray link = QFile::encodeName(dir.filePath("notes.txt"));
  const ScopedWriteFaults faults({.rename = [link](const char* from, const char* to) {
    const int renamed = ::rename(from, to);
    ::unlink(link.constData());
    EXPECT_EQ(::symlink("other.txt", link.constData()), 0);
    return renamed;
  }});
  try {
    writeFileAtomically(dir.filePath("notes.txt"), "new line");
    ADD_FAILURE() << "reported as saved";
  } catch (const FileWriteError& e) {
    EXPECT_EQ(e.reason(), "the save went to " + dir.filePath("mine.txt").toStdString() +
                              ", but the path now opens another file");
  }
  EXPECT_EQ(readFile(dir.filePath("other.txt")), "other");
}

// A write run on its own thread; its outcome as the text of its error, or "saved".
std::future<std::string> writeOnAThread(const QString& path, const QByteArray& bytes,
                                        std::optional<FileVersion> expected) {
  return testing::outcomeOnAThread(
      [path, bytes, expected] { writeFileAtomically(path, bytes, expected); });
}

using testing::hasEnded;

// A pipe or a device where the document was is refused at once, naming the path, with and
// without the version a tab holds; it stays as it was and nothing is made beside it. A pipe
// would otherwise block the version check's open for ever, and the save queue and the
// program's end behind it.
TEST(AtomicFileSpecialTest, APipeOrADeviceAtThePathIsRefusedAtOnceAndLeftAsItWas) {
  for (const testing::SpecialFileCase& c : testing::specialFileCases()) {
    for (const bool withVersion : {false, true}) {
      SCOPED_TRACE(std::string(c.name) +
                   (withVersion ? ", with a version" : ", without a version"));
      QTemporaryDir dir;
      const QString p = dir.filePath("notes.md");
      if (const std::string why = testing::makeSpecialFile(p, c.kind); !why.empty()) {
        std::fprintf(stderr, "%s: not run, %s\n", c.name, why.c_str());
        continue;
      }
      const testing::SpecialIdentity before = testing::identityOf(p);
      std::future<std::string> saving = writeOnAThread(
          p, "new text", withVersion ? std::optional(versionOfBytes("old")) : std::nullopt);
      EXPECT_TRUE(testing::endsWithinBound([&] { return hasEnded(saving); }, p))
          << "the save blocked";
      EXPECT_EQ(saving.get(), "Cannot write " + p.toStdString() + ": it is not a regular file");
      EXPECT_EQ(testing::identityOf(p), before);
      EXPECT_EQ(
          QDir(dir.path())
              .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
          QStringList{"notes.md"});
    }
  }
}

// The check after the rename does not wait on a pipe that took the path in that moment: the
// save says the path opens another file.
TEST(AtomicFileSpecialTest, APipePutAtThePathJustAfterTheRenameIsNotWaitedOn) {
  QTemporaryDir dir;
  const QString p = dir.filePath("notes.md");
  writeFile(p, "old text");
  const QByteArray native = QFile::encodeName(p);
  const ScopedWriteFaults faults({.rename = [native](const char* from, const char* to) {
    const int renamed = ::rename(from, to);
    ::unlink(native.constData());
    EXPECT_EQ(::mkfifo(native.constData(), 0666), 0);
    return renamed;
  }});
  std::future<std::string> saving = writeOnAThread(p, "new text", versionOfBytes("old text"));
  EXPECT_TRUE(testing::endsWithinBound([&] { return hasEnded(saving); }, p)) << "the save blocked";
  EXPECT_EQ(saving.get(), "Cannot write " + p.toStdString() + ": the save went to " +
                              p.toStdString() + ", but the path now opens another file");
  EXPECT_EQ(testing::identityOf(p).type, mode_t(S_IFIFO));
}

// A save keeps the file's owner and group as far as the saver may: root keeps both; a member of
// the file's group keeps the group, so that the other members can still write the file. Acting
// as another user needs root: skipped without it.
TEST(AtomicFileOwnerTest, ASaveKeepsTheOwnerAndGroupAsFarAsTheSaverMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to save as another user";
  for (const testing::OwnershipCase& c : testing::ownershipCases()) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QByteArray folder = QFile::encodeName(dir.filePath("shared"));
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    ASSERT_TRUE(testing::setOwnership(folder.constData(), c.folder));
    const QString p = QFile::decodeName(folder) + "/notes.md";
    writeFile(p, "old");
    ASSERT_TRUE(testing::setOwnership(QFile::encodeName(p).constData(), c.before));
    const auto save = [p] { writeFileAtomically(p, "new", versionOfBytes("old")); };
    if (c.asGroupMember) {
      const std::optional<std::string> error = testing::runAsGroupMember(save);
      ASSERT_TRUE(error) << "could not act as a group member";
      EXPECT_EQ(*error, "");
    } else {
      save();
    }
    EXPECT_EQ(readFile(p), "new");
    EXPECT_EQ(testing::ownershipOf(QFile::encodeName(p).constData()), c.after);
  }
}

// A file that is a mount point (a file bound over another) cannot be renamed over: it is
// written in place, with and without the version read, a version it no longer holds refused,
// and nothing is left beside it. Needs a mount namespace of its own (root): skipped without.
TEST(AtomicFileMountTest, AFileThatIsAMountPointIsWrittenInPlace) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("docs") && QDir(dir.path()).mkpath("elsewhere"));
  const QString mounted = dir.filePath("docs/notes.md");
  const QString bound = dir.filePath("elsewhere/bound.md");
  writeFile(mounted, "beneath");
  writeFile(bound, "old");
  const std::optional<std::string> error =
      testing::runWithFileBoundOver(QFile::encodeName(bound), QFile::encodeName(mounted), [&] {
        if (readFile(mounted) != "old") throw std::runtime_error("the file is not bound");
        writeFileAtomically(mounted, "new", versionOfBytes("old"));
        writeFileAtomically(mounted, "newer");
        try {
          writeFileAtomically(mounted, "lost", versionOfBytes("old"));
          throw std::runtime_error("a version it no longer holds was replaced");
        } catch (const FileChangedError&) {
        }
        if (readFile(mounted) != "newer")
          throw std::runtime_error("the path reads " + readFile(mounted).toStdString());
      });
  if (!error) GTEST_SKIP() << "no mount namespace of its own here";
  EXPECT_EQ(*error, "");
  EXPECT_EQ(readFile(bound), "newer") << "the bound file holds the bytes";
  EXPECT_EQ(readFile(mounted), "beneath") << "the file beneath the mount is untouched";
  EXPECT_EQ(QDir(dir.filePath("docs"))
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"notes.md"});
}

TEST_F(AtomicFileTest, ShortWritesThatMakeProgressStillWriteEverything) {
  const QString p = existing("a.md", "old");
  const ScopedWriteFaults faults({.write = [](int fd, const void* data, size_t size) {
    return ::write(fd, data, size > 3 ? 3 : size);
  }});
  const QByteArray text(10000, 'x');
  writeFileAtomically(p, text);
  EXPECT_EQ(readFile(p), text);
}

struct FaultCase {
  const char* name;
  WriteFaults faults;
  int osError;
  const char* reason;
};

std::vector<FaultCase> faultCases() {
  return {
      {"short write on a full disk",
       {.write = writeFullAt(4096)},
       ENOSPC,
       "No space left on device"},
      {"write that takes nothing",
       {.write = [](int, const void*, size_t) -> ssize_t { return 0; }},
       ENOSPC,
       "No space left on device"},
      {"failing flush",
       {.fsync =
            [](int) {
              errno = EIO;
              return -1;
            }},
       EIO,
       "Input/output error"},
      {"failing rename",
       {.rename =
            [](const char*, const char*) {
              errno = EXDEV;
              return -1;
            }},
       EXDEV,
       "Invalid cross-device link"},
      {"no temporary file on a read-only file system",
       {.createTemporary =
            [](const char*, int, mode_t) {
              errno = EROFS;
              return -1;
            }},
       EROFS,
       "Read-only file system"},
  };
}

TEST_F(AtomicFileTest, EveryFailureLeavesTheOldFileAndNamesTheCause) {
  const QByteArray old = "the old contents, which must survive";
  for (const FaultCase& c : faultCases()) {
    SCOPED_TRACE(c.name);
    const QString p = existing("doc.md", old, 0600);
    const ScopedWriteFaults faults(c.faults);
    try {
      writeFileAtomically(p, QByteArray(100000, 'n'));
      ADD_FAILURE() << "no error";
    } catch (const FileWriteError& e) {
      EXPECT_EQ(e.osError(), c.osError);
      EXPECT_EQ(e.path(), p);
      EXPECT_EQ(std::string(e.what()), "Cannot write " + p.toStdString() + ": " + c.reason);
    }
    EXPECT_EQ(readFile(p), old);
    EXPECT_EQ(modeOf(p), 0600u);
    EXPECT_EQ(entries(), QStringList{"doc.md"});
  }
}

TEST_F(AtomicFileTest, ADirectoryOrAMissingFolderIsNoFile) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.md"));
  try {
    writeFileAtomically(path("folder.md"), "x");
    ADD_FAILURE() << "no error";
  } catch (const FileWriteError& e) {
    EXPECT_EQ(e.osError(), EISDIR);
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(QFileInfo(path("folder.md")).isDir());
  EXPECT_EQ(entries(), QStringList{"folder.md"});

  try {
    writeFileAtomically(path("missing/x.md"), "x");
    ADD_FAILURE() << "no error";
  } catch (const FileWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
}

TEST_F(AtomicFileTest, ReadOnlyFolder) {
  const QString writable = existing("writable.md", "old writable", 0666);
  const QString locked = existing("locked.md", "old locked", 0444);
  ::chmod(QFile::encodeName(dir_.path()).constData(), 0555);
  UnprivilegedFiles unprivileged;
  if (!unprivileged.effective()) {
    GTEST_SKIP() << "running as root without a way to drop file permissions; "
                    "InPlaceFallbackPutsTheOldBytesBack covers the same path";
  }
  const ino_t inode = inodeOf(writable);
  CapturedLog log;

  writeFileAtomically(writable, "new writable");
  EXPECT_EQ(readFile(writable), "new writable");
  EXPECT_EQ(inodeOf(writable), inode);  // the same file, written in place
  EXPECT_TRUE(log.contains("writing the file in place")) << "the fallback is logged";

  EXPECT_THROW(writeFileAtomically(locked, "x"), FileWriteError);
  EXPECT_EQ(readFile(locked), "old locked");
  try {
    writeFileAtomically(path("new.md"), "x");
    ADD_FAILURE() << "no error";
  } catch (const FileWriteError& e) {
    EXPECT_EQ(e.osError(), EACCES);
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }
  EXPECT_EQ(entries(), (QStringList{"locked.md", "writable.md"}));
}

TEST_F(AtomicFileTest, InPlaceFallbackPutsTheOldBytesBack) {
  const auto noTemporary = [](const char*, int, mode_t) {
    errno = EACCES;
    return -1;
  };
  const QString p = existing("doc.md", "short old text", 0664);
  {
    const ScopedWriteFaults faults({.createTemporary = noTemporary});
    writeFileAtomically(p, "replaced in place");
    EXPECT_EQ(readFile(p), "replaced in place");
    writeFileAtomically(p, "shorter");
    EXPECT_EQ(readFile(p), "shorter");
  }
  CapturedLog log;
  const ScopedWriteFaults faults({.write = writeFullAt(4096), .createTemporary = noTemporary});
  try {
    writeFileAtomically(p, QByteArray(50000, 'n'));
    ADD_FAILURE() << "no error";
  } catch (const FileWriteError& e) {
    EXPECT_EQ(e.osError(), ENOSPC);
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos);
  }
  EXPECT_EQ(readFile(p), "shorter");
  EXPECT_EQ(modeOf(p), 0664u);
  EXPECT_TRUE(log.contains("its old contents were put back"));
}

const WriteFaults kNoTemporaryBeside{.createTemporary = [](const char*, int, mode_t) {
  errno = EACCES;
  return -1;
}};

// A kill after any step of an in-place write (a read-only folder) leaves the old or the new
// contents: a shorter text never shows the old one's tail, only trailing spaces that the cut
// then takes off. The next write of the file lands whole.
TEST_F(AtomicFileTest, AKillAfterAnyStepOfAnInPlaceWriteLeavesTheOldOrTheNewText) {
  struct Case {
    const char* name;
    bool json;
    QByteArray before;
    QByteArray after;
  };
  const QByteArray longJson = R"({"history": "[50 entries, say]", "view": "page 7"})";
  const QByteArray shortJson = R"({"history": "[2]"})";
  const Case cases[] = {
      {"JSON that shrinks", true, longJson, shortJson},
      {"JSON that grows", true, shortJson, longJson},
      {"document that shrinks", false, "a long old text of the user, 第二段", "new text"},
      {"document that grows", false, "old text", "a longer new text of the user"},
  };
  for (const Case& c : cases) {
    for (int step = 1;; ++step) {
      SCOPED_TRACE(std::string(c.name) + ", killed after step " + std::to_string(step));
      const QString p = existing("state.json", c.before, 0644);
      const ChildEnd end = runKilledAfterStep(
          step, [&] { writeFileAtomically(p, c.after); }, kNoTemporaryBeside);
      ASSERT_NE(end, ChildEnd::failed);
      const QByteArray left = readFile(p);
      const bool padded = left.size() >= c.after.size() && left.startsWith(c.after) &&
                          left.mid(c.after.size()).count(' ') == left.size() - c.after.size();
      EXPECT_TRUE(left == c.before || padded) << left.constData();
      if (c.json) {
        const QJsonDocument read = QJsonDocument::fromJson(left);
        EXPECT_TRUE(read == QJsonDocument::fromJson(c.before) ||
                    read == QJsonDocument::fromJson(c.after))
            << left.constData();
      }
      EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
          << "nothing made beside the file";
      if (end == ChildEnd::finished) {
        EXPECT_EQ(left, c.after);
        break;
      }
      const ScopedWriteFaults faults(kNoTemporaryBeside);
      writeFileAtomically(p, "saved again");
      EXPECT_EQ(readFile(p), "saved again");
      ASSERT_LT(step, 20) << "the write never ends";
    }
  }
}

// A temporary file that a killed write left beside the file goes when removeLeftoversOf is
// asked, or with the next write of the file; files that only look like one, another file's,
// and the temporary file of a write still under way stay.
TEST_F(AtomicFileTest, LeftoversOfKilledWritesGoButNothingElse) {
  const QString p = existing("notes.md", "old");
  // Killed after the flush of the temporary file, before its rename.
  ASSERT_EQ(runKilledAfterStep(2, [&] { writeFileAtomically(p, "lost"); }), ChildEnd::killed);
  ASSERT_EQ(runKilledAfterStep(2, [&] { writeFileAtomically(p, "lost too"); }), ChildEnd::killed);
  const auto temporaries = [&] {
    return QDir(dir_.path())
        .entryList(QDir::Files | QDir::Hidden)
        .filter(QRegularExpression(R"(^\.notes\.md\.corvel-[0-9a-z]{16}\.tmp$)"));
  };
  const QStringList killed = temporaries();
  ASSERT_EQ(killed.size(), 2) << entries().join(", ").toStdString();
  EXPECT_EQ(readFile(p), "old");

  // A user's files beside it, some of the form an earlier version of the writer used.
  const QStringList lookAlikes = {".notes.md.my-copy.tmp", "notes.md.abc.tmp",
                                  ".notes.md.abc.tmp.bak", ".other.md.abc.tmp",
                                  ".notes.md.backup.tmp", ".notes.md.1.tmp",
                                  ".notes.md.old.tmp", ".notes.md.corvel-short.tmp",
                                  ".notes.md.corvel-0123456789ABCDEF.tmp",
                                  ".other.md.corvel-0123456789abcdef.tmp"};
  for (const QString& name : lookAlikes) writeFile(path(name), "the user's");
  ASSERT_TRUE(QDir(dir_.path()).mkdir(".notes.md.folder1.tmp"));
  writeFile(path(".notes.md.folder1.tmp/inside.txt"), "the user's");

  // A write of notes.md held while its temporary file exists.
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::atomic<bool> holding{false};
  const std::thread::id self = std::this_thread::get_id();
  const ScopedWriteFaults held({.write = [&](int fd, const void* data, size_t size) {
    if (std::this_thread::get_id() != self) {
      holding = true;
      gate.wait();
    }
    return ::write(fd, data, size);
  }});
  std::thread live([&] { writeFileAtomically(p, "the live write"); });
  while (!holding) std::this_thread::yield();
  const QStringList withLive = entries();

  removeLeftoversOf(p);
  QStringList expected = withLive;
  for (const QString& name : killed) expected.removeOne(name);
  EXPECT_EQ(entries(), expected) << "only the killed writes' files go";
  EXPECT_EQ(temporaries().size(), 1) << "the live write's file stays";

  go.set_value();
  live.join();
  EXPECT_EQ(readFile(p), "the live write");

  // The next save of the file takes what a killed one left, by itself.
  ASSERT_EQ(runKilledAfterStep(2, [&] { writeFileAtomically(p, "lost again"); }), ChildEnd::killed);
  ASSERT_EQ(temporaries().size(), 1);
  writeFileAtomically(p, "saved");
  EXPECT_EQ(readFile(p), "saved");
  EXPECT_TRUE(temporaries().isEmpty()) << entries().join(", ").toStdString();
  for (const QString& name : lookAlikes)
    EXPECT_EQ(readFile(path(name)), "the user's") << name.toStdString();
  EXPECT_EQ(readFile(path(".notes.md.folder1.tmp/inside.txt")), "the user's");
}

// A name of up to 255 bytes is saved, with and without the version read: the temporary name
// beside it fits the folder's limit. What a killed save of it left goes with the next save of
// that file, and only that file's: another long name that starts alike keeps its own.
TEST_F(AtomicFileTest, ANameOfUpTo255BytesIsSavedAndOnlyItsOwnLeftoversGo) {
  for (const int count : {75, 84}) {
    SCOPED_TRACE(count);
    const QString name = testing::longChineseName(count, ".md");
    const QString p = existing(name, "old text");
    ASSERT_EQ(QFile::encodeName(name).size(), count * 3 + 3);
    writeFileAtomically(p, "new text", versionOfBytes("old text"));
    EXPECT_EQ(readFile(p), "new text");
    writeFileAtomically(p, "newer text");
    EXPECT_EQ(readFile(p), "newer text");
    EXPECT_EQ(entries(), QStringList{name});
    ASSERT_TRUE(QFile::remove(p));
  }
  const QString p = existing(testing::longChineseName(84, ".md"), "old");
  const QString alike = existing(testing::longChineseName(84, ".md", u'末'), "old alike");
  ASSERT_EQ(runKilledAfterStep(2, [&] { writeFileAtomically(p, "lost"); }), ChildEnd::killed);
  ASSERT_EQ(runKilledAfterStep(2, [&] { writeFileAtomically(alike, "lost"); }), ChildEnd::killed);
  ASSERT_EQ(entries().size(), 4) << entries().join(", ").toStdString();
  const QStringList withBoth = entries();

  writeFileAtomically(p, "saved");
  EXPECT_EQ(readFile(p), "saved");
  ASSERT_EQ(entries().size(), 3) << "the save's own leftover went";
  const QStringList afterSave = entries();
  for (const QString& e : afterSave) EXPECT_TRUE(withBoth.contains(e)) << e.toStdString();
  removeLeftoversOf(alike);
  QStringList files{QFileInfo(alike).fileName(), QFileInfo(p).fileName()};
  files.sort();
  EXPECT_EQ(entries(), files);
  EXPECT_EQ(readFile(alike), "old alike");
}

// A file's version read from the disk is that of its bytes, and one changed byte anywhere
// changes it, at every length around the pieces the digest is taken in; the version a write
// returns is that of what it wrote.
TEST_F(AtomicFileTest, TheVersionIsThatOfTheContentAtEveryLength) {
  constexpr qsizetype kPiece = 4 << 20;
  for (const qsizetype size : {qsizetype(0), qsizetype(1), kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 7}) {
    SCOPED_TRACE(size);
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 131 + i / 4099);
    const QString p = path("file.bin");
    EXPECT_EQ(writeFileAtomically(p, bytes), versionOfBytes(bytes));
    EXPECT_EQ(fileVersionAt(p), versionOfBytes(bytes));
    if (size == 0) continue;
    for (const qsizetype at : {qsizetype(0), size / 2, size - 1}) {
      QByteArray changed = bytes;
      changed[at] = char(changed[at] ^ 1);
      EXPECT_NE(versionOfBytes(changed), versionOfBytes(bytes)) << "changed at " << at;
    }
  }
}

}  // namespace
}  // namespace corvel::files
