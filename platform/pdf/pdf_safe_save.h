#pragma once
// Replaces a PDF file without ever leaving the user with neither the old nor the new one: the
// bytes go into a new folder beside the destination, the old file gets a second name in it
// ("original.pdf"), and the new one is renamed over the destination in one step. A folder left
// by a save that was killed is found by the next save of the same file. File system steps sit
// behind a small interface so tests can make each of them fail or stop the save after it.

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/file_version.h"
#include "platform/files/save_target.h"

namespace corvel::pdf {

// A file system failure; path names the file concerned.
class PdfFileSystemError : public std::runtime_error {
 public:
  PdfFileSystemError(const std::string& message, QString path, int osError = 0)
      : std::runtime_error(message), path_(std::move(path)), osError_(osError) {}
  const QString& path() const { return path_; }
  // The errno of the failing call, where a step knows it; else 0.
  int osError() const { return osError_; }

 private:
  QString path_;
  int osError_;
};

// The points a save passes, in order; the first two only when an earlier save left a folder.
enum class SafeSaveStep {
  leftoverPutBack,  // an interrupted save's old file is back at the missing destination
  leftoverRemoved,  // one leftover folder is gone
  folderCreated,
  folderLocked,  // the folder is marked as in use and names its destination
  newFileWritten,
  originalKept,  // the old file is also "original.pdf" in the folder
  newFileMovedIn,
  folderRemoved,
};

// The steps' own failures carry only the reason; the save names the destination. Paths are the
// file system's bytes: a file whose name does not decode is still the one written.
class SafeSaveFileSystem {
 public:
  virtual ~SafeSaveFileSystem() = default;
  // A new, empty folder inside parent, named in the program's temporary form after prefix.
  virtual QByteArray createFolder(const QByteArray& parent, const QByteArray& prefix);
  // All bytes written and flushed to the disk.
  virtual void writeFile(const QByteArray& path, const QByteArray& bytes);
  // `to` becomes a second name of the file (a hard link), or a flushed copy of it where the
  // file system has no hard links.
  virtual void keepCopy(const QByteArray& from, const QByteArray& to);
  // Renames, replacing an existing `to` in one step.
  virtual void rename(const QByteArray& from, const QByteArray& to);
  // Gives the file the name `to` unless something has that name already (then nothing happens):
  // a hard link, or a rename where the file system has no hard links.
  virtual void putBack(const QByteArray& from, const QByteArray& to);
  // Removes the files a save makes in its folder, all but the lock file. A folder that holds
  // anything else is left as it is (an error).
  virtual void removeEntriesOf(const QByteArray& path);
  // Removes a save folder: what removeEntriesOf removes, then the lock file, then the folder.
  virtual void removeFolder(const QByteArray& path);
  // Removes a folder only while nothing is in it.
  virtual void removeEmptyFolder(const QByteArray& path);
  virtual bool exists(const QByteArray& path);
  // Called after each step; nothing by default.
  virtual void reached(SafeSaveStep) {}
};

// Something the caller should log; the save went on.
struct SafeSaveWarning {
  std::string message;
  std::optional<std::string> error;
};

struct SafeSaveResult {
  QByteArray destination;  // the file written (a symlink's target), in the file system's bytes
  std::vector<SafeSaveWarning> warnings;
  std::optional<files::FileVersion> version;  // of the bytes written
};

// A save folder is named ".pdf-save-" followed by the rest of the program's temporary form
// (temporary_file.h).
inline constexpr const char* kSafeSaveFolderPrefix = ".pdf-save-";
// Inside a save folder: locked while a save uses the folder; holds the destination's file name.
inline constexpr const char* kSafeSaveLockName = "lock";

// Writes bytes to destination by the safe replacement; a destination that a rename cannot
// replace (a file that is a mount point) is written in place by the text writer's road
// (files::writeFileInPlace), its old file also kept in the folder until the save ends. A
// destination that is a symbolic link is written through to its target, and an existing file's
// owner, group and mode are kept as the text writer keeps them (files::keepOwnerAndMode). Anything
// at the destination but a regular file (a folder, a pipe, a device) is refused and left alone.
// Failures name the destination, not the temporary folder, except the one that says where the old
// file was retained. With an expected version, a file at the destination whose content is another
// is not replaced (files::FileChangedError): it is compared after the new file is written and the
// old one kept, immediately before the rename. The result's version is that of the bytes written.
// Once the new file is in, the destination must open it (its device and inode, or its bytes where a
// file system numbers a renamed file anew); otherwise the save fails.
SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes,
                                 SafeSaveFileSystem& fs,
                                 const std::optional<files::FileVersion>& expected = std::nullopt);
SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes);
// The same for a destination worked out once for this save (files::SaveQueue gives it): the
// file it names is not looked up again.
SafeSaveResult replaceFileSafely(const files::SavePath& destination, const QByteArray& bytes,
                                 SafeSaveFileSystem& fs,
                                 const std::optional<files::FileVersion>& expected = std::nullopt);

}  // namespace corvel::pdf
