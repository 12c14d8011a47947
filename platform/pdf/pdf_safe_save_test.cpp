#include "platform/pdf/pdf_safe_save.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/file_version.h"
#include "platform/files/testing/changes_elsewhere.h"
#include "platform/files/testing/child_process.h"
#include "platform/files/testing/link_trees.h"
#include "platform/files/testing/long_names.h"
#include "platform/files/testing/special_files.h"
#include "platform/files/write_faults.h"
#include "platform/testing/test_support.h"

namespace corvel::pdf {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

enum class Fault { none, write, keep, moveIn, moveInLosesTarget, putBack, removeFolder };

// The real file system with one step made to fail.
class FaultyFileSystem : public SafeSaveFileSystem {
 public:
  explicit FaultyFileSystem(Fault f) : fault(f) {}
  void writeFile(const QByteArray& path, const QByteArray& bytes) override {
    if (fault == Fault::write) {
      SafeSaveFileSystem::writeFile(path, bytes.left(3));  // a torn write
      throw PdfFileSystemError("disk full", QFile::decodeName(path));
    }
    SafeSaveFileSystem::writeFile(path, bytes);
  }
  void keepCopy(const QByteArray& from, const QByteArray& to) override {
    ++kept;
    if (fault == Fault::keep) throw PdfFileSystemError("link refused", QFile::decodeName(to));
    SafeSaveFileSystem::keepCopy(from, to);
  }
  void rename(const QByteArray& from, const QByteArray& to) override {
    ++renames;
    // A file system that lost the old file while refusing the new one.
    if (fault == Fault::moveInLosesTarget || fault == Fault::putBack) ::unlink(to.constData());
    if (fault == Fault::moveIn || fault == Fault::moveInLosesTarget || fault == Fault::putBack)
      throw PdfFileSystemError("rename refused", QFile::decodeName(to));
    SafeSaveFileSystem::rename(from, to);
  }
  void putBack(const QByteArray& from, const QByteArray& to) override {
    if (fault == Fault::putBack) throw PdfFileSystemError("put back refused", QFile::decodeName(to));
    SafeSaveFileSystem::putBack(from, to);
  }
  void removeFolder(const QByteArray& path) override {
    if (fault == Fault::removeFolder) throw PdfFileSystemError("folder busy", QFile::decodeName(path));
    SafeSaveFileSystem::removeFolder(path);
  }
  Fault fault;
  int renames = 0;
  int kept = 0;
};

// Notes what the destination held when an interrupted save's old file was put back.
class WatchingFileSystem : public SafeSaveFileSystem {
 public:
  explicit WatchingFileSystem(QString destination) : destination_(std::move(destination)) {}
  void reached(SafeSaveStep step) override {
    if (step == SafeSaveStep::leftoverPutBack) putBackBytes = readFile(destination_);
  }
  std::optional<QByteArray> putBackBytes;

 private:
  QString destination_;
};

QStringList saveFolders(const QString& dir) {
  QStringList names = QDir(dir).entryList({QStringLiteral(".pdf-save-*")}, QDir::Dirs | QDir::Hidden);
  names.sort();
  return names;
}

// A folder as a save of `owner` leaves it when killed: its lock file naming the file (none for a
// folder whose lock was never written), the old file when given and a temporary copy of the
// new file when the save was killed while writing it.
QString makeLeftover(const QString& dir, const QString& suffix, const QByteArray& owner,
                     std::optional<QByteArray> original, int ageSeconds = 0, bool writing = false) {
  const QString folder = dir + "/.pdf-save-" + suffix;
  EXPECT_TRUE(QDir().mkpath(folder));
  if (!owner.isNull()) writeFile(folder + "/lock", owner);
  if (writing) writeFile(folder + "/.document.pdf.corvel-k3x9q0000000000a.tmp", "torn");
  if (original) {
    const QString path = folder + "/original.pdf";
    writeFile(path, *original);
    namespace fs = std::filesystem;
    fs::last_write_time(path.toStdString(), fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  }
  return folder;
}

// Holds a folder's lock as a running save does.
struct HeldLock {
  explicit HeldLock(const QString& folder)
      : fd(::open(QFile::encodeName(folder + "/lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { ::close(fd); }
  int fd;
};

using files::testing::chainOf;
using files::testing::makeLinks;
using files::testing::treeOf;

TEST(PdfSafeSaveTest, ReplacesAnExistingFileKeepingItsPermissionsAndLeavesNoFolder) {
  QTemporaryDir dir;
  const QString dest = dir.filePath("notes #2.pdf");
  writeFile(dest, "old");
  QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  const SafeSaveResult r = replaceFileSafely(dest, "new bytes");
  EXPECT_EQ(r.destination, QFile::encodeName(dest));
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(readFile(dest), "new bytes");
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(dest.toStdString()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
}

TEST(PdfSafeSaveTest, ANewDestinationIsMovedInWithoutAnOriginal) {
  QTemporaryDir dir;
  const QString dest = dir.filePath("fresh.pdf");
  FaultyFileSystem fs(Fault::none);
  replaceFileSafely(dest, "new", fs);
  EXPECT_EQ(readFile(dest), "new");
  EXPECT_EQ(fs.renames, 1);
  EXPECT_EQ(fs.kept, 0) << "no original.pdf is made";
  EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
}

TEST(PdfSafeSaveTest, ASymlinkedDestinationIsWrittenThroughToItsTarget) {
  QTemporaryDir dir;
  QDir(dir.path()).mkdir("real");
  const QString target = dir.filePath("real/book.pdf");
  const QString link = dir.filePath("link.pdf");
  writeFile(target, "old");
  ASSERT_TRUE(QFile::link(target, link));
  const SafeSaveResult r = replaceFileSafely(link, "new");
  EXPECT_EQ(r.destination, QFile::encodeName(target));
  EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
  EXPECT_EQ(readFile(link), "new");
  EXPECT_TRUE(saveFolders(dir.filePath("real")).isEmpty());
}

// A link's relative target is taken from the folder the link really is in, also when the link
// is reached through a linked folder and its target is still to be made.
TEST(PdfSafeSaveTest, ALinksRelativeTargetIsTakenFromTheFolderTheLinkIsIn) {
  for (const bool targetThere : {true, false}) {
    SCOPED_TRACE(targetThere ? "an old file there" : "none there yet");
    QTemporaryDir dir;
    makeLinks(dir.path(), {"deep/real", "deep/sync", "sync"},
              {{"shelf", "deep/real"}, {"deep/real/book.pdf", "../sync/book.pdf"}});
    if (targetThere) writeFile(dir.filePath("deep/sync/book.pdf"), "old");
    files::testing::Tree expected = treeOf(dir.path());
    expected["deep/sync/book.pdf"] = "new";

    const SafeSaveResult r = replaceFileSafely(dir.filePath("shelf/book.pdf"), "new");
    EXPECT_EQ(r.destination, QFile::encodeName(dir.filePath("deep/sync/book.pdf")));
    EXPECT_EQ(treeOf(dir.path()), expected);
  }
}

// Links are followed as the kernel follows them, up to 40; a loop or more are refused naming the
// destination, and nothing is written.
TEST(PdfSafeSaveTest, ALinkLoopOrMoreThanFortyLinksAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::vector<files::testing::Link> links;
    bool refused;
  } cases[] = {
      {"a loop", {{"book.pdf", "other.pdf"}, {"other.pdf", "book.pdf"}}, true},
      {"41 links", chainOf(41, "book.pdf", "end.pdf"), true},
      {"40 links", chainOf(40, "book.pdf", "end.pdf"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    makeLinks(dir.path(), {}, c.links);
    const QString dest = dir.filePath("book.pdf");
    files::testing::Tree expected = treeOf(dir.path());
    if (!c.refused) expected["end.pdf"] = "new";
    try {
      replaceFileSafely(dest, "new");
      EXPECT_FALSE(c.refused) << "no error";
    } catch (const PdfFileSystemError& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_EQ(std::string(e.what()),
                "Cannot save " + dest.toStdString() + ": " + std::strerror(ELOOP));
      EXPECT_EQ(e.path(), dest);
    }
    EXPECT_EQ(treeOf(dir.path()), expected);
  }
}

// The kernel decides: a save does with its destination what open(O_WRONLY | O_CREAT) does on a
// twin of the tree, refusing it with the kernel's reason and nothing written, or writing the
// file the kernel opens, whatever the length of its real path.
TEST(PdfSafeSaveTest, ASaveWritesTheFileThePathOpensOrWhatTheKernelRefuses) {
  for (const files::testing::KernelPathCase& c : files::testing::kernelPathCases()) {
    SCOPED_TRACE(c.name);
    const files::testing::KernelAnswer kernel = files::testing::kernelAnswer(c, "new");
    EXPECT_EQ(kernel.error, c.error) << "the row says what the kernel does";
    QTemporaryDir dir;
    files::testing::makeKernelPathCase(dir.path(), c);
    const files::testing::Tree before = treeOf(dir.path());
    const QString dest = dir.filePath(c.saved);
    try {
      const SafeSaveResult r = replaceFileSafely(dest, "new");
      EXPECT_EQ(kernel.error, 0) << "no error";
      const QByteArray real = QFile::encodeName(dir.path()) + '/' + c.target;
      if (real.size() < PATH_MAX) EXPECT_EQ(r.destination, real);
    } catch (const PdfFileSystemError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot save " + dest.toStdString() + ": " + std::strerror(kernel.error));
      EXPECT_EQ(e.path(), dest);
    }
    EXPECT_EQ(treeOf(dir.path()), kernel.error == 0 ? kernel.tree : before);
    if (kernel.error == 0) {
      EXPECT_EQ(readFile(dest), "new") << "the path opens what was written";
    }
  }
}

// A save that finds its destination opening another file once its own is in place says so
// instead of reporting the save, here a link turned elsewhere just after the rename.
TEST(PdfSafeSaveTest, ASaveWhoseDestinationOpensAnotherFileAfterTheRenameFails) {
  class Turning : public SafeSaveFileSystem {
   public:
    explicit Turning(QByteArray link) : link_(std::move(link)) {}
    void rename(const QByteArray& from, const QByteArray& to) override {
      SafeSaveFileSystem::rename(from, to);
      ::unlink(link_.constData());
      EXPECT_EQ(::symlink("other.pdf", link_.constData()), 0);
    }

   private:
    QByteArray link_;
  };
  QTemporaryDir dir;
  makeLinks(dir.path(), {}, {{"book.pdf", "mine.pdf"}});
  writeFile(dir.filePath("mine.pdf"), "old");
  writeFile(dir.filePath("other.pdf"), "other");
  const QString dest = dir.filePath("book.pdf");
  Turning fs(QFile::encodeName(dest));
  try {
    replaceFileSafely(dest, "new", fs);
    ADD_FAILURE() << "reported as saved";
  } catch (const PdfFileSystemError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot save " + dest.toStdString() + ": the save went to " +
                                         dir.filePath("mine.pdf").toStdString() +
                                         ", but the path now opens another file");
  }
  EXPECT_EQ(readFile(dir.filePath("other.pdf")), "other");
  EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
}

// A folder, a pipe or a link to a folder in the file's place is refused and left as it was.
TEST(PdfSafeSaveTest, AnythingButAFileAtTheDestinationIsRefusedAndLeftAlone) {
  enum class Kind { folder, fifo, linkToFolder };
  struct Case {
    Kind kind;
    const char* reason;
  } cases[] = {
      {Kind::folder, ": it is a folder, not a file"},
      {Kind::fifo, ": it is not a regular file"},
      {Kind::linkToFolder, ": it is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    QTemporaryDir dir;
    const QString dest = dir.filePath("book.pdf");
    const QString folder = c.kind == Kind::linkToFolder ? dir.filePath("elsewhere") : dest;
    if (c.kind == Kind::fifo) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(dest).constData(), 0644), 0);
    } else {
      ASSERT_TRUE(QDir().mkpath(folder));
      writeFile(folder + "/inside.txt", "kept");
    }
    if (c.kind == Kind::linkToFolder) {
      ASSERT_TRUE(QFile::link(folder, dest));
    }

    std::string error = "no error";
    QString errorPath;
    try {
      replaceFileSafely(dest, "new bytes");
    } catch (const PdfFileSystemError& e) {
      error = e.what();
      errorPath = e.path();
    }
    EXPECT_EQ(error, "Cannot save " + dest.toStdString() + c.reason);
    EXPECT_EQ(errorPath, dest);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(dest).constData(), &st), 0);
    if (c.kind == Kind::fifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
      EXPECT_EQ(S_ISLNK(st.st_mode), c.kind == Kind::linkToFolder);
      EXPECT_EQ(readFile(folder + "/inside.txt"), "kept");
      EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{"inside.txt"});
    }
    EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
  }
}

// A save run on its own thread; its outcome as the text of its error, or "saved".
std::future<std::string> saveOnAThread(const QString& dest, const QByteArray& bytes,
                                       SafeSaveFileSystem& fs,
                                       std::optional<files::FileVersion> expected) {
  return files::testing::outcomeOnAThread(
      [dest, bytes, &fs, expected] { replaceFileSafely(dest, bytes, fs, expected); });
}

using files::testing::hasEnded;

// A pipe or a device at the destination is refused at once, with and without the version the
// tab holds, and left as it was; so is a pipe that takes the destination just after the new
// file was moved in, which the check after the rename must not wait on.
TEST(PdfSafeSaveTest, APipeOrADeviceIsRefusedAtOnceAndLeftAsItWas) {
  for (const files::testing::SpecialFileCase& c : files::testing::specialFileCases()) {
    for (const bool withVersion : {false, true}) {
      SCOPED_TRACE(std::string(c.name) +
                   (withVersion ? ", with a version" : ", without a version"));
      QTemporaryDir dir;
      const QString dest = dir.filePath("book.pdf");
      if (const std::string why = files::testing::makeSpecialFile(dest, c.kind); !why.empty()) {
        std::fprintf(stderr, "%s: not run, %s\n", c.name, why.c_str());
        continue;
      }
      const files::testing::SpecialIdentity before = files::testing::identityOf(dest);
      SafeSaveFileSystem fs;
      std::future<std::string> saving =
          saveOnAThread(dest, "new", fs,
                        withVersion ? std::optional(files::versionOfBytes("old")) : std::nullopt);
      EXPECT_TRUE(files::testing::endsWithinBound([&] { return hasEnded(saving); }, dest))
          << "the save blocked";
      EXPECT_EQ(saving.get(), "Cannot save " + dest.toStdString() + ": it is not a regular file");
      EXPECT_EQ(files::testing::identityOf(dest), before);
      EXPECT_EQ(
          QDir(dir.path())
              .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
          QStringList{"book.pdf"});
    }
  }

  class PipeAfterRename : public SafeSaveFileSystem {
   public:
    void rename(const QByteArray& from, const QByteArray& to) override {
      SafeSaveFileSystem::rename(from, to);
      ::unlink(to.constData());
      EXPECT_EQ(::mkfifo(to.constData(), 0666), 0);
    }
  };
  SCOPED_TRACE("a pipe put at the destination just after the rename");
  QTemporaryDir dir;
  const QString dest = dir.filePath("book.pdf");
  writeFile(dest, "old");
  PipeAfterRename fs;
  std::future<std::string> saving = saveOnAThread(dest, "new", fs, files::versionOfBytes("old"));
  EXPECT_TRUE(files::testing::endsWithinBound([&] { return hasEnded(saving); }, dest))
      << "the save blocked";
  EXPECT_EQ(saving.get(), "Cannot save " + dest.toStdString() + ": the save went to " +
                              dest.toStdString() + ", but the path now opens another file");
}

// A long title as a PDF's file name, 255 bytes with its extension, is saved over the old file
// and as a new one, and no save folder is left.
TEST(PdfSafeSaveTest, AName255BytesLongIsSaved) {
  const QString name = files::testing::longChineseName(83, "ab.pdf");
  ASSERT_EQ(QFile::encodeName(name).size(), 255);
  QTemporaryDir dir;
  const QString dest = dir.filePath(name);
  replaceFileSafely(dest, "first");
  EXPECT_EQ(readFile(dest), "first");
  replaceFileSafely(dest, "second");
  EXPECT_EQ(readFile(dest), "second");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{name});
}

// A PDF save keeps the file's owner and group as the text save does, as far as the saver may: root
// keeps both; a member of the file's group keeps the group, so that the other members can still
// write the file. Acting as another user needs root: skipped without it.
TEST(PdfSafeSaveOwnerTest, ASaveKeepsTheOwnerAndGroupAsFarAsTheSaverMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to save as another user";
  for (const files::testing::OwnershipCase& c : files::testing::ownershipCases()) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QByteArray folder = QFile::encodeName(dir.filePath("shared"));
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    ASSERT_TRUE(files::testing::setOwnership(folder.constData(), c.folder));
    const QString p = QFile::decodeName(folder) + "/book.pdf";
    writeFile(p, "old");
    ASSERT_TRUE(files::testing::setOwnership(QFile::encodeName(p).constData(), c.before));
    const auto save = [p] {
      SafeSaveFileSystem fs;
      replaceFileSafely(p, "new", fs, files::versionOfBytes("old"));
    };
    if (c.asGroupMember) {
      const std::optional<std::string> error = files::testing::runAsGroupMember(save);
      ASSERT_TRUE(error) << "could not act as a group member";
      EXPECT_EQ(*error, "");
    } else {
      save();
    }
    EXPECT_EQ(readFile(p), "new");
    EXPECT_EQ(files::testing::ownershipOf(QFile::encodeName(p).constData()), c.after);
  }
}

// A PDF that is a mount point (a file bound over another) cannot be renamed over: it is
// written in place, with and without the version read, a version it no longer holds refused,
// and nothing is left beside it. Needs a mount namespace of its own (root): skipped without.
TEST(PdfSafeSaveMountTest, AFileThatIsAMountPointIsWrittenInPlace) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("docs") && QDir(dir.path()).mkpath("elsewhere"));
  const QString mounted = dir.filePath("docs/book.pdf");
  const QString bound = dir.filePath("elsewhere/bound.pdf");
  writeFile(mounted, "beneath");
  writeFile(bound, "old");
  const std::optional<std::string> error = files::testing::runWithFileBoundOver(
      QFile::encodeName(bound), QFile::encodeName(mounted), [&] {
        if (readFile(mounted) != "old") throw std::runtime_error("the file is not bound");
        SafeSaveFileSystem fs;
        replaceFileSafely(mounted, "new", fs, files::versionOfBytes("old"));
        replaceFileSafely(mounted, "newer", fs);
        try {
          replaceFileSafely(mounted, "lost", fs, files::versionOfBytes("old"));
          throw std::runtime_error("a version it no longer holds was replaced");
        } catch (const files::FileChangedError&) {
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
            QStringList{"book.pdf"});
}

TEST(PdfSafeSaveTest, EveryFailedStepLeavesTheOriginalReadable) {
  struct Case {
    Fault fault;
    const char* reason;
    bool retained;
  } cases[] = {
      {Fault::write, "disk full", false},
      {Fault::keep, "link refused", false},
      {Fault::moveIn, "rename refused", false},
      {Fault::moveInLosesTarget, "rename refused", false},  // the old file is put back
      {Fault::putBack, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fault));
    QTemporaryDir dir;
    const QString dest = dir.filePath("book.pdf");
    writeFile(dest, "original bytes");
    FaultyFileSystem fs(c.fault);
    std::string error;
    QString errorPath;
    try {
      replaceFileSafely(dest, "new bytes", fs);
    } catch (const PdfFileSystemError& e) {
      error = e.what();
      errorPath = e.path();
    }
    EXPECT_EQ(errorPath, dest);
    const QStringList folders = saveFolders(dir.path());
    if (!c.retained) {
      // The user's file is named, not the temporary folder.
      EXPECT_EQ(error, "Cannot save " + dest.toStdString() + ": " + c.reason);
      EXPECT_EQ(readFile(dest), "original bytes");
      EXPECT_TRUE(folders.isEmpty());
      continue;
    }
    // The old file is kept where the message says.
    ASSERT_EQ(folders.size(), 1);
    const QString kept = dir.filePath(folders[0] + "/original.pdf");
    EXPECT_EQ(error, "Replacement failed; original PDF retained at " + kept.toStdString() + ": put back refused");
    EXPECT_EQ(readFile(kept), "original bytes");
    // The next save of the file puts it back first, then replaces it and clears the folder.
    WatchingFileSystem next(dest);
    replaceFileSafely(dest, "later bytes", next);
    EXPECT_EQ(next.putBackBytes, QByteArray("original bytes"));
    EXPECT_EQ(readFile(dest), "later bytes");
    EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
  }
}

TEST(PdfSafeSaveTest, AFailedWriteNamesTheDestinationNotTheTemporaryFile) {
  QTemporaryDir dir;
  const QString dest = dir.filePath("book.pdf");
  writeFile(dest, "old");
  files::WriteFaults faults;
  faults.write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  std::string error;
  {
    files::ScopedWriteFaults scoped(faults);
    try {
      replaceFileSafely(dest, "new");
    } catch (const PdfFileSystemError& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "Cannot save " + dest.toStdString() + ": No space left on device");
  EXPECT_EQ(readFile(dest), "old");
  EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
}

TEST(PdfSafeSaveTest, AFolderThatCannotBeRemovedIsAWarningOnly) {
  QTemporaryDir dir;
  const QString dest = dir.filePath("book.pdf");
  writeFile(dest, "old");
  FaultyFileSystem fs(Fault::removeFolder);
  const SafeSaveResult r = replaceFileSafely(dest, "new", fs);
  EXPECT_EQ(readFile(dest), "new");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].error, "folder busy");
}

// A file system without hard links: the old file is kept as a copy and put back by a rename.
class NoLinksFileSystem : public SafeSaveFileSystem {
 public:
  void keepCopy(const QByteArray& from, const QByteArray& to) override {
    writeFile(to, readFile(QFile::decodeName(from)));
  }
  void putBack(const QByteArray& from, const QByteArray& to) override {
    if (!exists(to)) rename(from, to);
  }
};

// Whether the destination is still the file the tab holds is told by its content alone: new
// times or a new inode are no change, new bytes are one even with the old times put back.
TEST(PdfSafeSaveTest, TheContentDecidesWhetherTheFileChangedElsewhere) {
  for (const auto& c : files::testing::changesElsewhere()) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString dest = dir.filePath("book.pdf");
    writeFile(dest, "old bytes");
    const std::optional<files::FileVersion> held = files::fileVersionAt(dest);
    c.change(dest);
    const QByteArray before = readFile(dest);
    SafeSaveFileSystem fs;
    if (c.contentChanged) {
      EXPECT_THROW(replaceFileSafely(dest, "new", fs, held), files::FileChangedError);
      EXPECT_EQ(readFile(dest), before);
    } else {
      EXPECT_NO_THROW(replaceFileSafely(dest, "new", fs, held));
      EXPECT_EQ(readFile(dest), "new");
    }
    EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
  }
}

// The destination is replaced by another program after the new file was written and the old
// one kept: the save sees it at the rename and leaves it.
TEST(PdfSafeSaveTest, AFileRenamedInWhileTheSaveWritesIsNotReplaced) {
  class Replacing : public SafeSaveFileSystem {
   public:
    void reached(SafeSaveStep step) override {
      if (step != SafeSaveStep::originalKept) return;
      testing_support::writeFile(destination + ".theirs", "theirs");
      ASSERT_EQ(std::rename(QFile::encodeName(destination + ".theirs").constData(),
                            QFile::encodeName(destination).constData()),
                0);
    }
    QString destination;
  };
  QTemporaryDir dir;
  Replacing fs;
  fs.destination = dir.filePath("book.pdf");
  writeFile(fs.destination, "old");
  EXPECT_THROW(replaceFileSafely(fs.destination, "new", fs, files::fileVersionAt(fs.destination)),
               files::FileChangedError);
  EXPECT_EQ(readFile(fs.destination), "theirs");
  EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
}

// Where the file system has no hard links, the next save puts the old file of a killed save
// back by a rename: a new inode, the same content, so the save goes on over it.
TEST(PdfSafeSaveTest, ASaveWithoutHardLinksAfterAKilledOneGoesThrough) {
  QTemporaryDir dir;
  const QString dest = dir.filePath("book.pdf");
  writeFile(dest, "old");
  const std::optional<files::FileVersion> held = files::fileVersionAt(dest);
  makeLeftover(dir.path(), "corvel-killed0000000000", "book.pdf", "old");
  ASSERT_TRUE(QFile::remove(dest));  // the old file was moved aside when the save was killed
  NoLinksFileSystem fs;
  const SafeSaveResult r = replaceFileSafely(dest, "new", fs, held);
  EXPECT_EQ(readFile(dest), "new");
  EXPECT_EQ(r.version, files::fileVersionAt(dest));
  EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
}

// A save removes its folder while it holds the lock: everything else first; the lock file goes
// last, after the lock was let go, so no moment shows an unlocked folder holding a copy.
TEST(PdfSafeSaveTest, ASaveRemovesWhatItsFolderHoldsBeforeItsLock) {
  class Watching : public SafeSaveFileSystem {
   public:
    void removeFolder(const QByteArray& path) override {
      seen.push_back(QDir(QFile::decodeName(path)).entryList(QDir::Files | QDir::Hidden));
      const int fd = ::open((path + "/lock").constData(), O_RDWR | O_CLOEXEC);
      lockFree.push_back(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
      if (fd >= 0) ::close(fd);
      SafeSaveFileSystem::removeFolder(path);
    }
    std::vector<QStringList> seen;
    std::vector<bool> lockFree;
  };
  QTemporaryDir dir;
  const QString dest = dir.filePath("book.pdf");
  writeFile(dest, "old");
  Watching fs;
  replaceFileSafely(dest, "new", fs);
  EXPECT_EQ(readFile(dest), "new");
  ASSERT_EQ(fs.seen.size(), 1u);
  EXPECT_EQ(fs.seen[0], QStringList{"lock"});
  EXPECT_TRUE(fs.lockFree[0]);
  EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
}

// What the next save of book.pdf does with the folders that earlier saves left beside it.
TEST(PdfSafeSaveTest, TheNextSaveRecoversAndClearsLeftoverFolders) {
  struct Leftover {
    const char* suffix;
    QByteArray owner;  // null: a folder that names no file
    std::optional<QByteArray> original;
    int ageSeconds;
    bool inUse;
    bool kept;
    bool writing = false;
  };
  struct Case {
    const char* name;
    std::optional<QByteArray> destination;
    std::vector<Leftover> leftovers;
    std::optional<QByteArray> putBack;
  } cases[] = {
      {"missing file, its old version back",
       std::nullopt,
       {{"corvel-lefta1aaaaaaaaaa", "book.pdf", "old", 0, false, false}},
       "old"},
      {"missing file, the newest of two back",
       std::nullopt,
       {{"corvel-lefta1aaaaaaaaaa", "book.pdf", "older", 60, false, false},
        {"corvel-leftb2bbbbbbbbbb", "book.pdf", "old", 0, false, false}},
       "old"},
      {"file there, stale copies go",
       "current",
       {{"corvel-lefta1aaaaaaaaaa", "book.pdf", "old", 0, false, false}},
       std::nullopt},
      {"killed before the old file was kept",
       "current",
       {{"corvel-lefta1aaaaaaaaaa", "book.pdf", std::nullopt, 0, false, false}},
       std::nullopt},
      {"killed while writing the new file",
       "current",
       {{"corvel-lefta1aaaaaaaaaa", "book.pdf", std::nullopt, 0, false, false, true}},
       std::nullopt},
      {"another file's folders stay",
       std::nullopt,
       {{"corvel-lefta1aaaaaaaaaa", "other.pdf", "theirs", 0, false, true},
        {"corvel-leftb2bbbbbbbbbb", "other.pdf", std::nullopt, 0, false, true}},
       std::nullopt},
      {"a folder naming no file keeps its PDF",
       "current",
       {{"corvel-lefta1aaaaaaaaaa", QByteArray(), "unknown", 0, false, true},
        {"corvel-leftb2bbbbbbbbbb", "", "unknown", 0, false, true}},
       std::nullopt},
      // Killed before its lock was made or named the file: it holds nothing of anyone's.
      {"an empty folder and one holding only an empty lock go",
       "current",
       {{"corvel-lefta1aaaaaaaaaa", QByteArray(), std::nullopt, 0, false, false},
        {"corvel-leftb2bbbbbbbbbb", "", std::nullopt, 0, false, false}},
       std::nullopt},
      {"a running save's folder is not touched",
       std::nullopt,
       {{"corvel-lefta1aaaaaaaaaa", "book.pdf", "old", 0, true, true}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString dest = dir.filePath("book.pdf");
    if (c.destination) writeFile(dest, *c.destination);
    std::vector<std::unique_ptr<HeldLock>> locks;
    QStringList kept;
    for (const Leftover& l : c.leftovers) {
      const QString folder =
          makeLeftover(dir.path(), l.suffix, l.owner, l.original, l.ageSeconds, l.writing);
      if (l.inUse) locks.push_back(std::make_unique<HeldLock>(folder));
      if (l.kept) kept << QFileInfo(folder).fileName();
    }
    WatchingFileSystem fs(dest);
    replaceFileSafely(dest, "new", fs);
    EXPECT_EQ(fs.putBackBytes, c.putBack);
    EXPECT_EQ(readFile(dest), "new");
    EXPECT_EQ(saveFolders(dir.path()), kept);
    for (const Leftover& l : c.leftovers) {
      if (l.kept && l.original) {
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral(".pdf-save-") + l.suffix + "/original.pdf")),
                  *l.original)
            << l.suffix;
      }
    }
  }
}

// A save of another file in the same folder may make its save folder and then its lock while this
// save finds that folder empty: the folder and the other save's lock stay.
TEST(PdfSafeSaveTest, AnEmptyFolderThatASaveStartsUsingMeanwhileIsLeftToIt) {
  class Arriving : public SafeSaveFileSystem {
   public:
    explicit Arriving(QString folder) : folder_(std::move(folder)) {}
    // The other save's lock appears between the look into the folder and its removal.
    void removeEntriesOf(const QByteArray& path) override {
      arrive(path);
      SafeSaveFileSystem::removeEntriesOf(path);
    }
    void removeEmptyFolder(const QByteArray& path) override {
      arrive(path);
      SafeSaveFileSystem::removeEmptyFolder(path);
    }

   private:
    void arrive(const QByteArray& path) {
      if (QFile::decodeName(path) == folder_ && !QFile::exists(folder_ + "/lock")) testing_support::writeFile(folder_ + "/lock", "other.pdf");
    }
    QString folder_;
  };
  QTemporaryDir dir;
  const QString dest = dir.filePath("book.pdf");
  writeFile(dest, "current");
  const QString folder = makeLeftover(dir.path(), "corvel-starta1aaaaaaaaa", QByteArray(), std::nullopt);
  Arriving fs(folder);
  replaceFileSafely(dest, "new", fs);
  EXPECT_EQ(readFile(dest), "new");
  EXPECT_EQ(saveFolders(dir.path()), QStringList{QFileInfo(folder).fileName()});
  EXPECT_EQ(readFile(folder + "/lock"), "other.pdf");
}

// Folders beside the file that only look like a save's are the user's: a save of the file
// neither writes into them nor removes them, nor takes a PDF out of them, whether the file is
// there or missing.
TEST(PdfSafeSaveTest, FoldersThatOnlyLookLikeASavesAreLeftUntouched) {
  struct Case {
    const char* name;
    const char* folder;
    std::map<QString, QByteArray> files;  // by path inside the folder
    bool asLink = false;                  // the folder is a link to a folder holding the files
  } cases[] = {
      {"a user's folder with the prefix", ".pdf-save-notes", {{"notes.txt", "mine"}}},
      {"a save's files under a name of another form",
       ".pdf-save-notes",
       {{"lock", "book.pdf"}, {"original.pdf", "old"}}},
      {"an earlier form of the name", ".pdf-save-Ab12Cd", {{"lock", "book.pdf"}, {"original.pdf", "old"}}},
      {"the name's form, no lock",
       ".pdf-save-corvel-ab12cd34ef56gh78",
       {{"original.pdf", "old"}, {"document.pdf", "new"}}},
      {"a lock naming no file", ".pdf-save-corvel-ab12cd34ef56gh78", {{"lock", ""}, {"document.pdf", "new"}}},
      {"a lock naming another file",
       ".pdf-save-corvel-ab12cd34ef56gh78",
       {{"lock", "other.pdf"}, {"original.pdf", "theirs"}}},
      {"a user's file among a save's",
       ".pdf-save-corvel-ab12cd34ef56gh78",
       {{"lock", "book.pdf"}, {"original.pdf", "old"}, {"mine.txt", "mine"}}},
      {"a folder under a save's file name",
       ".pdf-save-corvel-ab12cd34ef56gh78",
       {{"lock", "book.pdf"}, {"document.pdf/inside.txt", "mine"}}},
      {"a link to a user's folder",
       ".pdf-save-corvel-ab12cd34ef56gh78",
       {{"lock", "book.pdf"}, {"original.pdf", "old"}},
       true},
  };
  for (const Case& c : cases) {
    for (const bool present : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (present ? ", file there" : ", file missing"));
      QTemporaryDir dir;
      const QString dest = dir.filePath("book.pdf");
      if (present) writeFile(dest, "current");
      const QString lookAlike = dir.filePath(c.folder);
      const QString holder = c.asLink ? dir.filePath("elsewhere") : lookAlike;
      for (const auto& [path, bytes] : c.files) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(holder + "/" + path).absolutePath()));
        writeFile(holder + "/" + path, bytes);
      }
      if (c.asLink) {
        ASSERT_TRUE(QFile::link(holder, lookAlike));
      }
      const files::testing::Tree before = treeOf(dir.path());

      WatchingFileSystem fs(dest);
      replaceFileSafely(dest, "new bytes", fs);
      EXPECT_EQ(fs.putBackBytes, std::nullopt);
      EXPECT_EQ(readFile(dest), "new bytes");
      files::testing::Tree after = treeOf(dir.path());
      files::testing::Tree expected = before;
      expected["book.pdf"] = "new bytes";
      EXPECT_EQ(after, expected);
    }
  }
}

// --- Saves killed by a signal

struct Child {
  pid_t pid = -1;
  int status = 0;
};

// Starts the helper that saves `bytes` to `dest` and raises the signal ("kill" or "stop") at `step`.
Child startSave(const QString& dest, const char* bytes, const char* step, const char* action) {
  const QByteArray path = QFile::encodeName(dest);
  const char* argv[] = {CORVEL_SAFE_SAVE_CHILD, path.constData(), bytes, step, action, nullptr};
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  EXPECT_GT(child.pid, 0);
  return child;
}

// Waits until the child ended or, with `stopped`, stopped itself, however long a loaded machine
// takes to start it; the test runner's time-out ends a child that does neither.
void waitForChild(Child& child, bool stopped = false) {
  for (;;) {
    const pid_t r = ::waitpid(child.pid, &child.status, stopped ? WUNTRACED : 0);
    if (r == child.pid || (r < 0 && errno != EINTR)) return;
  }
}

// A save killed after each of its steps: the file is always the whole old or the whole new one,
// the old one stays reachable in the folder until the new one is in, and the next save puts
// things right.
TEST(PdfSafeSaveKillTest, ASaveKilledAfterAnyStepLeavesTheOldOrTheNewFile) {
  enum class Start { existing, missing, leftover };
  struct Case {
    const char* step;
    Start start;
    std::optional<QByteArray> afterKill;  // the file's bytes; none: no file
    bool originalInFolder;
  } cases[] = {
      {"folderCreated", Start::existing, "old", false},
      {"folderLocked", Start::existing, "old", false},
      {"newFileWritten", Start::existing, "old", false},
      {"originalKept", Start::existing, "old", true},
      {"newFileMovedIn", Start::existing, "new", true},
      {"folderRemoved", Start::existing, "new", false},
      {"newFileWritten", Start::missing, std::nullopt, false},
      {"newFileMovedIn", Start::missing, "new", false},
      // The file went missing in an earlier interrupted save; its old version waits in a folder.
      {"leftoverPutBack", Start::leftover, "old", false},
      {"leftoverRemoved", Start::leftover, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " start " + std::to_string(int(c.start)));
    QTemporaryDir dir;
    const QString dest = dir.filePath("book.pdf");
    if (c.start == Start::existing) writeFile(dest, "old");
    if (c.start == Start::leftover) makeLeftover(dir.path(), "corvel-earlyaaaaaaaaaaa", "book.pdf", "old");

    Child child = startSave(dest, "new", c.step, "kill");
    waitForChild(child);
    ASSERT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGKILL) << "status " << child.status;
    EXPECT_EQ(QFile::exists(dest), c.afterKill.has_value());
    if (c.afterKill) {
      EXPECT_EQ(readFile(dest), *c.afterKill);
    }
    if (c.originalInFolder) {
      const QStringList folders = saveFolders(dir.path());
      ASSERT_EQ(folders.size(), 1);
      EXPECT_EQ(readFile(dir.filePath(folders[0] + "/original.pdf")), "old");
    }

    replaceFileSafely(dest, "next");
    EXPECT_EQ(readFile(dest), "next");
    EXPECT_EQ(saveFolders(dir.path()), QStringList());
  }
}

// A save that is still running (stopped here at a step) keeps its folder while another save of
// the same file runs, and finishes afterwards. A folder still empty holds nothing and may go: the
// running save then makes another.
TEST(PdfSafeSaveKillTest, ASecondSaveLeavesTheFolderOfARunningSaveAlone) {
  for (const char* step : {"folderCreated", "folderLocked", "newFileWritten", "originalKept"}) {
    SCOPED_TRACE(step);
    QTemporaryDir dir;
    const QString dest = dir.filePath("book.pdf");
    writeFile(dest, "old");
    Child child = startSave(dest, "from the child", step, "stop");
    waitForChild(child, true);
    ASSERT_TRUE(WIFSTOPPED(child.status)) << "status " << child.status;
    const QStringList running = saveFolders(dir.path());
    ASSERT_EQ(running.size(), 1);

    replaceFileSafely(dest, "from the test");
    EXPECT_EQ(readFile(dest), "from the test");
    EXPECT_EQ(saveFolders(dir.path()), std::strcmp(step, "folderCreated") == 0 ? QStringList() : running);

    ::kill(child.pid, SIGCONT);
    waitForChild(child);
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << "its folder was still there";
    EXPECT_EQ(readFile(dest), "from the child");
    EXPECT_TRUE(saveFolders(dir.path()).isEmpty());
  }
}

}  // namespace
}  // namespace corvel::pdf
