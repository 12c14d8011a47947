#include "platform/pdf/pdf_safe_save.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/files/atomic_file.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/regular_file.h"
#include "platform/files/save_target.h"
#include "platform/files/temporary_file.h"

namespace corvel::pdf {
namespace {

namespace stdfs = std::filesystem;

stdfs::path fsPath(const QByteArray& p) { return stdfs::path(p.toStdString()); }
QByteArray bytesOf(const stdfs::path& p) { return QByteArray::fromStdString(p.native()); }
// For messages only: a name that does not decode is shown with replacement characters.
std::string shown(const QByteArray& p) { return QFile::decodeName(p).toStdString(); }
QString shownPath(const QByteArray& p) { return QFile::decodeName(p); }

using files::osReason;

// The file the destination stands for, failing as the rest of the save does.
files::SaveTarget targetOf(const files::SavePath& where) {
  const QString& destination = where.given.shown;
  try {
    if (where.refused) std::rethrow_exception(where.refused);
    return *where.target;
  } catch (const files::FileWriteError& e) {
    throw PdfFileSystemError("Cannot save " + destination.toStdString() + ": " + e.reason(),
                             destination);
  }
}

// Only a regular file is replaced: anything else that took the file's place (a folder, a pipe,
// a device) would be moved away and lost with the temporary folder.
void refuseAnythingButAFile(const QString& destination, const QByteArray& target) {
  struct stat st {};
  if (::lstat(target.constData(), &st) != 0) {
    if (errno == ENOENT) return;  // a new file
    throw PdfFileSystemError("Cannot save " + destination.toStdString() + ": " + osReason(errno),
                             destination);
  }
  if (S_ISREG(st.st_mode)) return;
  throw PdfFileSystemError("Cannot save " + destination.toStdString() +
                               (S_ISDIR(st.st_mode) ? ": it is a folder, not a file"
                                                    : ": it is not a regular file"),
                           destination);
}

// The lock file of a save folder. A running save holds it claimed (temporary_file.h), so that
// the next save of the file knows the folder is in use; its content is the destination's file
// name.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { close(); }
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Opens the folder's lock file for writing (flock on network file systems needs it), making
  // it when missing only in a folder of our own; 0 or the errno.
  int open(const QByteArray& folder, bool create) {
    const QByteArray path = folder + '/' + kSafeSaveLockName;
    fd_ = ::open(path.constData(),
                 O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    return fd_ < 0 ? errno : 0;
  }
  // The lock of a folder just made; false when a look at leftovers took the folder meanwhile.
  bool claimFresh() { return files::claimFresh(fd_); }
  // The lock of a folder found on disk; false while a save holds it, or where no lock can be
  // had (then the folder may be in use as well).
  bool claimAbandoned() { return files::claimAbandoned(fd_); }
  QByteArray owner() const {
    QByteArray all;
    char chunk[512];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || all.size() > 4096) return all;
      all.append(chunk, n);
      at += n;
    }
  }
  // 0 or the errno.
  int setOwner(const QByteArray& name) {
    if (::ftruncate(fd_, 0) != 0) return errno;
    for (qsizetype done = 0; done < name.size();) {
      const ssize_t n = ::pwrite(fd_, name.constData() + done, size_t(name.size() - done), done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      done += n;
    }
    return ::fsync(fd_) == 0 ? 0 : errno;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

QByteArray originalIn(const QByteArray& folder) { return folder + "/original.pdf"; }

bool hasSaveFolderName(const std::string& name) {
  return files::isTemporaryName(QByteArrayView(name.data(), qsizetype(name.size())),
                                kSafeSaveFolderPrefix, "");
}

// The names a save gives the files in its folder, the atomic writer's temporary copies of
// them included (a save killed while writing leaves one).
bool isSaveEntryName(const std::string& name) {
  if (name == kSafeSaveLockName || name == "document.pdf" || name == "original.pdf") return true;
  const QByteArrayView view(name.data(), qsizetype(name.size()));
  return files::isTemporaryName(view, ".document.pdf.", ".tmp") ||
         files::isTemporaryName(view, ".original.pdf.", ".tmp");
}

// The folder holds nothing but regular files under the names a save gives them; none when it
// holds anything else or cannot be read.
std::optional<std::vector<stdfs::path>> saveEntriesOf(const stdfs::path& folder) {
  std::vector<stdfs::path> entries;
  std::error_code ec;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!isSaveEntryName(it->path().filename().string()) ||
        !stdfs::is_regular_file(it->symlink_status(typeError)))
      return std::nullopt;
    entries.push_back(it->path());
  }
  if (ec) return std::nullopt;
  return entries;
}

// Removes a save folder that its remover holds the lock of: every entry but the lock while the
// lock is held, then the lock is let go, its file unlinked and the folder removed. No moment
// shows an unlocked folder that still holds a copy of the PDF, and no open lock file keeps the
// folder from going (a network file system renames an unlinked open file instead).
void removeHeldFolder(SafeSaveFileSystem& fs, const QByteArray& folder, FolderLock& lock) {
  fs.removeEntriesOf(folder);
  lock.close();
  fs.removeFolder(folder);
}

// A folder beside the file that a killed save left, provably one of this file's saves.
struct Leftover {
  QByteArray path;
  FolderLock lock;
  std::optional<stdfs::file_time_type> original;  // when it keeps an old file, that file's time
};

// What one folder of the save folders' form beside the file is.
enum class FolderFinding { notOurs, inUse, abandoned, nothingInIt, emptyAbandoned, unclaimedCopy };

FolderFinding examineFolder(const stdfs::path& folder, const QByteArray& fileName, Leftover& l) {
  const std::optional<std::vector<stdfs::path>> entries = saveEntriesOf(folder);
  if (!entries) return FolderFinding::notOurs;
  l.path = bytesOf(folder);
  const stdfs::path original = fsPath(originalIn(l.path));
  std::error_code originalError;
  const bool hasOriginal = stdfs::is_regular_file(stdfs::symlink_status(original, originalError));
  if (entries->empty()) return FolderFinding::nothingInIt;  // killed before its lock was made, or
                                                           // a save that is just starting in it
  const int opened = l.lock.open(l.path, false);
  if (opened != 0) return hasOriginal ? FolderFinding::unclaimedCopy : FolderFinding::notOurs;
  if (!l.lock.claimAbandoned()) return FolderFinding::inUse;
  const QByteArray owner = l.lock.owner();
  if (owner.isEmpty()) {
    // Killed before its lock named the file: only a folder with nothing else in it is surely
    // one of ours that holds nothing of the user's.
    if (entries->size() == 1) return FolderFinding::emptyAbandoned;
    return hasOriginal ? FolderFinding::unclaimedCopy : FolderFinding::notOurs;
  }
  if (owner != fileName) return FolderFinding::notOurs;  // another file's: its saves clear it
  if (hasOriginal) l.original = stdfs::last_write_time(original, originalError);
  return FolderFinding::abandoned;
}

// The folders that killed saves of this file left beside it, each held by its lock. A folder is
// taken for one only when it is provably a save's of this file: its name has the exact form, it
// holds nothing but what a save puts there, and its lock file names the file. An exact-form
// folder that is empty, or holds only an empty lock, holds nothing and goes at once. Anything
// else beside the file is the user's, also when its name looks alike, and is not touched.
std::vector<Leftover> findLeftovers(const QByteArray& target, SafeSaveFileSystem& fs,
                                    std::vector<SafeSaveWarning>& warnings) {
  const QByteArray fileName = files::nameOfPath(target);
  std::vector<Leftover> found;
  std::error_code ec;
  for (stdfs::directory_iterator it(fsPath(files::folderOfPath(target)), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!hasSaveFolderName(it->path().filename().string())) continue;
    std::error_code typeError;
    if (!stdfs::is_directory(it->symlink_status(typeError))) continue;
    Leftover l;
    switch (examineFolder(it->path(), fileName, l)) {
      case FolderFinding::abandoned:
        found.push_back(std::move(l));
        break;
      case FolderFinding::nothingInIt:
        try {
          // Only the folder itself: a save that makes its lock in it meanwhile keeps it.
          fs.removeEmptyFolder(l.path);
          fs.reached(SafeSaveStep::leftoverRemoved);
        } catch (const std::exception&) {
          // Taken by a save that is just starting in it.
        }
        break;
      case FolderFinding::emptyAbandoned:
        try {
          removeHeldFolder(fs, l.path, l.lock);
          fs.reached(SafeSaveStep::leftoverRemoved);
        } catch (const std::exception&) {
          // Taken by a save that is just starting in it.
        }
        break;
      case FolderFinding::unclaimedCopy:
        warnings.push_back(
            {"An interrupted save left a PDF in " + shown(l.path) + "; it is kept", std::nullopt});
        break;
      case FolderFinding::notOurs:
      case FolderFinding::inUse:
        break;
    }
  }
  if (ec)
    warnings.push_back({"Could not look for leftover save folders beside " + shown(target), ec.message()});
  return found;
}

// A file that is missing gets back the newest old version a leftover keeps.
void putBackMissingTarget(const QByteArray& target, std::vector<Leftover>& found, SafeSaveFileSystem& fs,
                          std::vector<SafeSaveWarning>& warnings) {
  if (fs.exists(target)) return;
  std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) { return a.original > b.original; });
  for (const Leftover& l : found) {
    if (!l.original) continue;
    try {
      fs.putBack(originalIn(l.path), target);
      fs.reached(SafeSaveStep::leftoverPutBack);
      warnings.push_back({shown(target) + " was missing; put back its old file from an interrupted save",
                          std::nullopt});
      return;
    } catch (const std::exception& e) {
      warnings.push_back({"Could not put back " + shown(target) + " from an interrupted save in " +
                              shown(l.path),
                          e.what()});
    }
  }
}

// The leftovers go, except one whose old file is the only one left of the file.
void removeLeftovers(const QByteArray& target, std::vector<Leftover>& found, SafeSaveFileSystem& fs,
                     std::vector<SafeSaveWarning>& warnings) {
  const bool targetThere = fs.exists(target);
  for (Leftover& l : found) {
    if (l.original && !targetThere) continue;
    try {
      removeHeldFolder(fs, l.path, l.lock);
      fs.reached(SafeSaveStep::leftoverRemoved);
    } catch (const std::exception& e) {
      warnings.push_back({"Could not remove the leftover save folder " + shown(l.path), e.what()});
    }
  }
}

// The next save of a file finds the folders that killed saves of it left beside it. When the
// file is missing and such a folder keeps its old version, that goes back first; then the
// folders go, except one in use by a running save and one whose old file could not go back.
void recoverLeftovers(const QByteArray& target, SafeSaveFileSystem& fs, std::vector<SafeSaveWarning>& warnings) {
  std::vector<Leftover> found = findLeftovers(target, fs, warnings);
  putBackMissingTarget(target, found, fs, warnings);
  removeLeftovers(target, found, fs, warnings);
}

struct SaveFolder {
  QByteArray path;
  FolderLock lock;
};

// A new folder beside the target, locked and naming the target, before anything goes into it.
SaveFolder createLockedFolder(const QByteArray& target, SafeSaveFileSystem& fs) {
  for (int attempt = 0;; ++attempt) {
    SaveFolder folder{fs.createFolder(files::folderOfPath(target), kSafeSaveFolderPrefix), {}};
    fs.reached(SafeSaveStep::folderCreated);
    // Another save's look at leftovers removes a folder that is still empty, or holds only an
    // unclaimed empty lock: then the lock file cannot be made, or is gone once claimed.
    const int opened = folder.lock.open(folder.path, true);
    const bool taken = opened == ENOENT || (opened == 0 && !folder.lock.claimFresh());
    int error = opened;
    if (taken) {
      if (attempt < 10) continue;
      error = ENOENT;
    }
    if (error == 0) error = folder.lock.setOwner(files::nameOfPath(target));
    if (error == 0) {
      fs.reached(SafeSaveStep::folderLocked);
      return folder;
    }
    try {
      removeHeldFolder(fs, folder.path, folder.lock);
    } catch (...) {
    }
    throw PdfFileSystemError(osReason(error), shownPath(folder.path));
  }
}

// The rename over the target is durable only once its folder is flushed.
void syncFolderOf(const QByteArray& target, std::vector<SafeSaveWarning>& warnings) {
  const int fd = ::open(files::folderOfPath(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = fd >= 0 && (::fsync(fd) == 0 || errno == EINVAL);
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) warnings.push_back({"The folder of " + shown(target) + " could not be flushed after saving", osReason(error)});
}

// A save reports only a file it wrote.
void requireDestinationOpensWritten(const QString& destination, const QByteArray& target,
                                    const struct stat& written, const QByteArray& bytes) {
  if (files::pathOpensWritten(QFile::encodeName(destination), written, bytes)) return;
  throw std::runtime_error("the save went to " + shown(target) + ", but the path now opens another file");
}

// The new file keeps the old one's owner, group and mode as the text writer's does.
void keepOwnerAndModeOf(const QString& destination, const QByteArray& target,
                        const QByteArray& written) {
  struct stat existing {};
  if (::stat(target.constData(), &existing) != 0) return;  // gone meanwhile: nothing to keep
  int error = 0;
  const files::FileDescriptor fd = files::openRegularFile(written, O_RDONLY, &error);
  if (fd.valid()) error = files::keepOwnerAndMode(destination, existing, fd.get());
  if (error != 0) throw std::runtime_error(osReason(error));
}

// A mount point cannot be renamed over: it is written in place, its old bytes put back there on
// failure (and kept in the save folder meanwhile).
void writeMountPointInPlace(const QString& destination, const files::SaveTarget& resolved,
                            const QByteArray& bytes,
                            const std::optional<files::FileVersion>& expected,
                            const std::string& renameError) {
  try {
    files::writeFileInPlace(
        files::NativePath::fromBytes(resolved.file()), resolved, bytes, expected,
        destination.toStdString() + " is a mount point, which a rename cannot replace (" +
            renameError + ")");
  } catch (const files::FileWriteError& e) {
    throw std::runtime_error(e.reason());  // the save names the destination
  }
}

// The written file goes over the target. The old file keeps a second name in the folder
// meanwhile; the target is compared with the expected version immediately before the rename;
// a refused rename puts the old file back when it is gone. Sets `retained` when the old file is
// left in the folder.
void moveInChecked(const QString& destination, const files::SaveTarget& resolved,
                   const QByteArray& written, const QByteArray& bytes, const QByteArray& original,
                   const std::optional<files::FileVersion>& expected, SafeSaveFileSystem& fs,
                   bool& retained) {
  const QByteArray& target = resolved.file();
  const bool replacing = fs.exists(target);
  if (replacing) {
    keepOwnerAndModeOf(destination, target, written);
    fs.keepCopy(target, original);
    fs.reached(SafeSaveStep::originalKept);
  }
  struct stat writtenFile {};
  if (::stat(written.constData(), &writtenFile) != 0) throw std::runtime_error(osReason(errno));
  files::requireFileVersion(destination, target, expected);
  try {
    fs.rename(written, target);
  } catch (const std::exception& moveIn) {
    const auto* refused = dynamic_cast<const PdfFileSystemError*>(&moveIn);
    if (replacing && refused && refused->osError() == EBUSY && fs.exists(target)) {
      writeMountPointInPlace(destination, resolved, bytes, expected, moveIn.what());
      fs.reached(SafeSaveStep::newFileMovedIn);
      return;
    }
    if (replacing && !fs.exists(target)) {
      try {
        fs.putBack(original, target);
      } catch (const std::exception& putBack) {
        // The folder stays, with the old file in it; the next save of the file puts it back.
        retained = true;
        throw PdfFileSystemError("Replacement failed; original PDF retained at " + shown(original) +
                                     ": " + putBack.what(),
                                 destination);
      }
    }
    throw;
  }
  fs.reached(SafeSaveStep::newFileMovedIn);
  requireDestinationOpensWritten(destination, target, writtenFile, bytes);
}

}  // namespace

QByteArray SafeSaveFileSystem::createFolder(const QByteArray& parent, const QByteArray& prefix) {
  const QByteArray base = parent.endsWith('/') ? parent : parent + '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QByteArray path = base + files::temporaryName(prefix, "");
    if (::mkdir(path.constData(), 0700) == 0) return path;
    if (errno != EEXIST) throw PdfFileSystemError(osReason(errno), shownPath(parent));
  }
  throw PdfFileSystemError(osReason(EEXIST), shownPath(parent));
}

void SafeSaveFileSystem::writeFile(const QByteArray& path, const QByteArray& bytes) {
  try {
    files::writeFileAtomically(files::NativePath::fromBytes(path), bytes);
  } catch (const files::FileWriteError& e) {
    // Only the reason: the save names the file the user knows.
    throw PdfFileSystemError(e.reason(), shownPath(path));
  }
}

void SafeSaveFileSystem::keepCopy(const QByteArray& from, const QByteArray& to) {
  if (::link(from.constData(), to.constData()) == 0) return;
  // Some file systems (FAT, some network shares) have no hard links.
  int error = 0;
  const std::optional<QByteArray> all = files::readFileAt(from, &error);
  if (!all) throw PdfFileSystemError(osReason(error), shownPath(from));
  SafeSaveFileSystem::writeFile(to, *all);
}

void SafeSaveFileSystem::rename(const QByteArray& from, const QByteArray& to) {
  std::error_code ec;
  stdfs::rename(fsPath(from), fsPath(to), ec);
  if (ec) throw PdfFileSystemError(ec.message(), shownPath(to), ec.value());
}

void SafeSaveFileSystem::putBack(const QByteArray& from, const QByteArray& to) {
  // A link never replaces a file that appeared meanwhile.
  if (::link(from.constData(), to.constData()) == 0 || errno == EEXIST) return;
  if (exists(to)) return;
  std::error_code ec;
  stdfs::rename(fsPath(from), fsPath(to), ec);
  if (ec) throw PdfFileSystemError(ec.message(), shownPath(to));
}

void SafeSaveFileSystem::removeEntriesOf(const QByteArray& path) {
  const std::optional<std::vector<stdfs::path>> entries = saveEntriesOf(fsPath(path));
  if (!entries) throw PdfFileSystemError("it holds files a save does not make", shownPath(path));
  std::error_code ec;
  for (const stdfs::path& entry : *entries) {
    if (entry.filename() == kSafeSaveLockName) continue;
    if (!stdfs::remove(entry, ec) && ec) throw PdfFileSystemError(ec.message(), shownPath(path));
  }
}

void SafeSaveFileSystem::removeFolder(const QByteArray& path) {
  removeEntriesOf(path);  // none are left when the caller removed them already
  std::error_code ec;
  if (!stdfs::remove(fsPath(path + '/' + kSafeSaveLockName), ec) && ec)
    throw PdfFileSystemError(ec.message(), shownPath(path));
  // Fails, keeping the folder, when something was put in it meanwhile.
  removeEmptyFolder(path);
}

void SafeSaveFileSystem::removeEmptyFolder(const QByteArray& path) {
  if (::rmdir(path.constData()) != 0) throw PdfFileSystemError(osReason(errno), shownPath(path));
}

bool SafeSaveFileSystem::exists(const QByteArray& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(fsPath(path), ec));
}

SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes,
                                 SafeSaveFileSystem& fs,
                                 const std::optional<files::FileVersion>& expected) {
  return replaceFileSafely(files::resolveSavePath(destination), bytes, fs, expected);
}

SafeSaveResult replaceFileSafely(const files::SavePath& where, const QByteArray& bytes,
                                 SafeSaveFileSystem& fs,
                                 const std::optional<files::FileVersion>& expected) {
  const QString& destination = where.given.shown;
  const files::SaveTarget resolved = targetOf(where);
  const QByteArray& target = resolved.file();
  refuseAnythingButAFile(destination, target);
  SafeSaveResult result{resolved.realPath().value_or(QFile::encodeName(destination)),
                        {},
                        files::versionOfBytes(bytes)};
  const auto failure = [&](const std::exception& e) {
    return PdfFileSystemError("Cannot save " + destination.toStdString() + ": " + e.what(), destination);
  };
  recoverLeftovers(target, fs, result.warnings);

  SaveFolder folder;
  try {
    folder = createLockedFolder(target, fs);
  } catch (const std::exception& e) {
    throw failure(e);
  }
  bool retained = false;
  try {
    const QByteArray written = folder.path + "/document.pdf";
    fs.writeFile(written, bytes);
    fs.reached(SafeSaveStep::newFileWritten);
    moveInChecked(destination, resolved, written, bytes, originalIn(folder.path), expected, fs,
                  retained);
  } catch (const std::exception& e) {
    if (retained) throw;
    try {
      removeHeldFolder(fs, folder.path, folder.lock);
    } catch (...) {
    }
    if (dynamic_cast<const files::FileChangedError*>(&e)) throw;  // names the file already
    throw failure(e);
  }
  syncFolderOf(target, result.warnings);
  try {
    removeHeldFolder(fs, folder.path, folder.lock);
    fs.reached(SafeSaveStep::folderRemoved);
  } catch (const std::exception& e) {
    // The new file is in place: a folder left behind does not make the save fail.
    result.warnings.push_back({"Could not remove the temporary save folder", e.what()});
  }
  return result;
}

SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes) {
  SafeSaveFileSystem fs;
  return replaceFileSafely(destination, bytes, fs);
}

}  // namespace corvel::pdf
