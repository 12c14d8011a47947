#include "platform/pdf/pdf_safe_save.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/test_support.h"

namespace corvel::pdf {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

enum class Fault { none, write, moveAside, moveIn, putBack, removeFolder };

// The real file system with one step made to fail.
class FaultyFileSystem : public SafeSaveFileSystem {
 public:
  explicit FaultyFileSystem(Fault f) : fault(f) {}
  void writeFile(const QString& path, const QByteArray& bytes) override {
    if (fault == Fault::write) {
      SafeSaveFileSystem::writeFile(path, bytes.left(3));  // a torn write
      throw PdfFileSystemError("disk full", path);
    }
    SafeSaveFileSystem::writeFile(path, bytes);
  }
  void rename(const QString& from, const QString& to) override {
    ++renames;
    if ((fault == Fault::moveAside && renames == 1) || (fault == Fault::moveIn && renames == 2) ||
        (fault == Fault::putBack && renames >= 2))
      throw PdfFileSystemError("rename " + std::to_string(renames) + " refused", to);
    SafeSaveFileSystem::rename(from, to);
  }
  void removeFolder(const QString& path) override {
    if (fault == Fault::removeFolder) throw PdfFileSystemError("folder busy", path);
    SafeSaveFileSystem::removeFolder(path);
  }
  Fault fault;
  int renames = 0;
};

QStringList saveFolders(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral(".pdf-save-*")}, QDir::Dirs | QDir::Hidden);
}

TEST(PdfSafeSaveTest, ReplacesAnExistingFileKeepingItsPermissionsAndLeavesNoFolder) {
  QTemporaryDir dir;
  const QString dest = dir.filePath("notes #2.pdf");
  writeFile(dest, "old");
  QFile::setPermissions(dest, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  const SafeSaveResult r = replaceFileSafely(dest, "new bytes");
  EXPECT_EQ(r.destination, dest);
  EXPECT_FALSE(r.warning);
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
  EXPECT_EQ(fs.renames, 1) << "no original.pdf is made";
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
  EXPECT_EQ(r.destination, target);
  EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
  EXPECT_EQ(readFile(link), "new");
  EXPECT_TRUE(saveFolders(dir.filePath("real")).isEmpty());
}

TEST(PdfSafeSaveTest, EveryFailedStepLeavesTheOriginalReadable) {
  struct Case {
    Fault fault;
    const char* error;
    bool retained;
  } cases[] = {
      {Fault::write, "disk full", false},
      {Fault::moveAside, "rename 1 refused", false},
      {Fault::moveIn, "rename 2 refused", false},
      {Fault::putBack, "Replacement failed; original PDF retained at ", true},
  };
  for (const Case& c : cases) {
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
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    const QStringList folders = saveFolders(dir.path());
    if (!c.retained) {
      EXPECT_EQ(readFile(dest), "original bytes") << c.error;
      EXPECT_TRUE(folders.isEmpty()) << c.error;
      continue;
    }
    // The old file is kept where the message says; the destination is named as the error's path.
    ASSERT_EQ(folders.size(), 1);
    const QString kept = dir.filePath(folders[0] + "/original.pdf");
    EXPECT_EQ(error, "Replacement failed; original PDF retained at " + kept.toStdString() + ": rename 3 refused");
    EXPECT_EQ(errorPath, dest);
    EXPECT_EQ(readFile(kept), "original bytes");
  }
}

TEST(PdfSafeSaveTest, AFolderThatCannotBeRemovedIsAWarningOnly) {
  QTemporaryDir dir;
  const QString dest = dir.filePath("book.pdf");
  writeFile(dest, "old");
  FaultyFileSystem fs(Fault::removeFolder);
  const SafeSaveResult r = replaceFileSafely(dest, "new", fs);
  EXPECT_EQ(readFile(dest), "new");
  ASSERT_TRUE(r.warning);
  EXPECT_TRUE(r.warning->contains("folder busy"));
}

}  // namespace
}  // namespace corvel::pdf
