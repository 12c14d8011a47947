#include "platform/pdf/pdf_safe_save.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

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

namespace corvel::pdf {
namespace {

namespace stdfs = std::filesystem;

stdfs::path fsPath(const QString& p) { return stdfs::path(QFile::encodeName(p).toStdString()); }
QByteArray nativePath(const QString& p) { return QFile::encodeName(p); }

std::string osReason(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

// The file the destination stands for: a symbolic link's final target (also when that does not
// exist yet), else the destination itself.
QString resolvedDestination(const QString& destination) {
  QString current = QFileInfo(destination).absoluteFilePath();
  for (int hops = 0; hops < 40; ++hops) {
    const QFileInfo info(current);
    if (!info.isSymLink()) return current;
    current = QFileInfo(info.symLinkTarget()).absoluteFilePath();
  }
  throw PdfFileSystemError("Cannot save " + destination.toStdString() + ": too many symbolic links",
                           destination);
}

// Only a regular file is replaced: anything else that took the file's place (a folder, a pipe,
// a device) would be moved away and lost with the temporary folder.
void refuseAnythingButAFile(const QString& destination, const QString& target) {
  struct stat st {};
  if (::lstat(nativePath(target).constData(), &st) != 0) {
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

// The lock file of a save folder. A running save holds it locked (flock), so that the next save
// of the file knows the folder is in use; its content is the destination's file name.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Opens the folder's lock file, making it when missing only in a folder of our own; 0 or the
  // errno.
  int open(const QString& folder, bool create) {
    const QByteArray path = nativePath(folder + QLatin1Char('/') + QLatin1String(kSafeSaveLockName));
    fd_ = create ? ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)
                 : ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd_ < 0 ? errno : 0;
  }
  // Waits for the lock. A file system without locks still saves, unmarked.
  void lock() {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // False when another save holds it, or no lock can be had here (then the folder may be in
  // use as well).
  bool tryLock() { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  // False once another save's look at leftovers removed the folder: the lock file is unlinked.
  bool stillInPlace() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
  }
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

 private:
  int fd_ = -1;
};

QString originalIn(const QString& folder) { return folder + QStringLiteral("/original.pdf"); }

// A save folder's name: the prefix and the six letters or digits that createFolder puts after it.
bool hasSaveFolderName(const std::string& name) {
  const std::string_view prefix = kSafeSaveFolderPrefix;
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The names a save gives the files in its folder, the atomic writer's temporary copies of
// them included (a save killed while writing leaves one).
bool isSaveEntryName(const std::string& name) {
  if (name == kSafeSaveLockName || name == "document.pdf" || name == "original.pdf") return true;
  const auto temporaryOf = [&](std::string_view file) {
    const std::string head = "." + std::string(file) + ".";
    return name.size() > head.size() + 4 && name.compare(0, head.size(), head) == 0 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
  };
  return temporaryOf("document.pdf") || temporaryOf("original.pdf");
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

// The next save of a file finds the folders that killed saves of it left beside it. When the
// file is missing and such a folder keeps its old version, that goes back first; then the
// folders go, except one in use by a running save and one whose old file could not go back.
// A folder is taken for one only when it is provably a save's of this file: its name has the
// exact form, it holds nothing but what a save puts there, and its lock file names the file.
// Anything else beside the file is the user's, also when its name looks alike, and is not
// touched (not even by a lock file).
void recoverLeftovers(const QString& target, SafeSaveFileSystem& fs, std::vector<SafeSaveWarning>& warnings) {
  const QFileInfo info(target);
  const QByteArray name = QFile::encodeName(info.fileName());
  struct Leftover {
    QString path;
    FolderLock lock;
    QByteArray owner;
    std::optional<stdfs::file_time_type> original;  // when it keeps an old file, that file's time
  };
  std::vector<Leftover> found;
  std::error_code ec;
  for (stdfs::directory_iterator it(fsPath(info.absolutePath()), ec), end; !ec && it != end; it.increment(ec)) {
    if (!hasSaveFolderName(it->path().filename().string())) continue;
    std::error_code typeError;
    if (!stdfs::is_directory(it->symlink_status(typeError))) continue;
    const std::optional<std::vector<stdfs::path>> entries = saveEntriesOf(it->path());
    if (!entries) continue;
    Leftover l;
    l.path = QFile::decodeName(QByteArray::fromStdString(it->path().string()));
    const stdfs::path original = fsPath(originalIn(l.path));
    std::error_code originalError;
    const bool hasOriginal = stdfs::is_regular_file(stdfs::symlink_status(original, originalError));
    // A folder whose lock names no file (missing or empty) cannot be told apart: its PDF stays.
    const auto keepUnnamed = [&] {
      if (hasOriginal)
        warnings.push_back(
            {"An interrupted save left a PDF in " + l.path.toStdString() + "; it is kept",
             std::nullopt});
    };
    const int opened = l.lock.open(l.path, false);
    if (opened != 0 || !l.lock.tryLock() || !l.lock.stillInPlace()) {
      if (opened == ENOENT) keepUnnamed();
      continue;
    }
    l.owner = l.lock.owner();
    if (l.owner != name) {
      if (l.owner.isEmpty()) keepUnnamed();
      continue;
    }
    if (hasOriginal) l.original = stdfs::last_write_time(original, originalError);
    found.push_back(std::move(l));
  }
  if (ec)
    warnings.push_back({"Could not look for leftover save folders beside " + target.toStdString(), ec.message()});

  if (!fs.exists(target)) {
    std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) { return a.original > b.original; });
    for (const Leftover& l : found) {
      if (!l.original) continue;
      try {
        fs.putBack(originalIn(l.path), target);
        fs.reached(SafeSaveStep::leftoverPutBack);
        warnings.push_back({target.toStdString() + " was missing; put back its old file from an interrupted save",
                            std::nullopt});
        break;
      } catch (const std::exception& e) {
        warnings.push_back({"Could not put back " + target.toStdString() + " from an interrupted save in " +
                                l.path.toStdString(),
                            e.what()});
      }
    }
  }
  const bool targetThere = fs.exists(target);
  for (const Leftover& l : found) {
    if (l.original && !targetThere) continue;
    try {
      fs.removeFolder(l.path);
      fs.reached(SafeSaveStep::leftoverRemoved);
    } catch (const std::exception& e) {
      warnings.push_back({"Could not remove the leftover save folder " + l.path.toStdString(), e.what()});
    }
  }
}

struct SaveFolder {
  QString path;
  FolderLock lock;
};

// A new folder beside the target, locked and naming the target, before anything goes into it.
SaveFolder createLockedFolder(const QString& target, SafeSaveFileSystem& fs) {
  const QFileInfo info(target);
  for (int attempt = 0;; ++attempt) {
    SaveFolder folder{fs.createFolder(info.absolutePath(), QString::fromLatin1(kSafeSaveFolderPrefix)), {}};
    fs.reached(SafeSaveStep::folderCreated);
    // A save of an earlier program version, which took any such folder for a leftover, may
    // remove the fresh, still empty folder: then the lock file cannot be made, or is gone
    // once locked.
    const int opened = folder.lock.open(folder.path, true);
    bool taken = opened == ENOENT;
    if (opened == 0) {
      folder.lock.lock();
      taken = !folder.lock.stillInPlace();
    }
    int error = opened;
    if (taken) {
      if (attempt < 10) continue;
      error = ENOENT;
    }
    if (error == 0) error = folder.lock.setOwner(QFile::encodeName(info.fileName()));
    if (error == 0) {
      fs.reached(SafeSaveStep::folderLocked);
      return folder;
    }
    try {
      fs.removeFolder(folder.path);
    } catch (...) {
    }
    throw PdfFileSystemError(osReason(error), folder.path);
  }
}

// The rename over the target is durable only once its folder is flushed.
void syncFolderOf(const QString& target, std::vector<SafeSaveWarning>& warnings) {
  const int fd = ::open(nativePath(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = fd >= 0 && (::fsync(fd) == 0 || errno == EINVAL);
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) warnings.push_back({"The folder of " + target.toStdString() + " could not be flushed after saving", osReason(error)});
}

}  // namespace

QString SafeSaveFileSystem::createFolder(const QString& parent, const QString& prefix) {
  QTemporaryDir dir(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
  if (!dir.isValid()) throw PdfFileSystemError(dir.errorString().toStdString(), parent);
  dir.setAutoRemove(false);
  return dir.path();
}

void SafeSaveFileSystem::writeFile(const QString& path, const QByteArray& bytes) {
  try {
    files::writeFileAtomically(path, bytes);
  } catch (const files::FileWriteError& e) {
    // Only the reason: the save names the file the user knows.
    const std::string prefix = "Cannot write " + path.toStdString() + ": ";
    std::string reason = e.what();
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    throw PdfFileSystemError(reason, path);
  }
}

void SafeSaveFileSystem::keepCopy(const QString& from, const QString& to) {
  if (::link(nativePath(from).constData(), nativePath(to).constData()) == 0) return;
  // Some file systems (FAT, some network shares) have no hard links.
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) throw PdfFileSystemError(in.errorString().toStdString(), from);
  const QByteArray all = in.readAll();
  if (in.error() != QFileDevice::NoError) throw PdfFileSystemError(in.errorString().toStdString(), from);
  SafeSaveFileSystem::writeFile(to, all);
}

void SafeSaveFileSystem::rename(const QString& from, const QString& to) {
  std::error_code ec;
  stdfs::rename(fsPath(from), fsPath(to), ec);
  if (ec) throw PdfFileSystemError(ec.message(), to);
}

void SafeSaveFileSystem::putBack(const QString& from, const QString& to) {
  // A link never replaces a file that appeared meanwhile.
  if (::link(nativePath(from).constData(), nativePath(to).constData()) == 0 || errno == EEXIST) return;
  if (exists(to)) return;
  std::error_code ec;
  stdfs::rename(fsPath(from), fsPath(to), ec);
  if (ec) throw PdfFileSystemError(ec.message(), to);
}

void SafeSaveFileSystem::removeFolder(const QString& path) {
  const std::optional<std::vector<stdfs::path>> entries = saveEntriesOf(fsPath(path));
  if (!entries) throw PdfFileSystemError("it holds files a save does not make", path);
  std::vector<stdfs::path> inOrder = *entries;
  // The lock goes first: a save that holds it open then sees the folder is being removed.
  std::stable_partition(inOrder.begin(), inOrder.end(),
                        [](const stdfs::path& p) { return p.filename() == kSafeSaveLockName; });
  std::error_code ec;
  for (const stdfs::path& entry : inOrder) {
    if (!stdfs::remove(entry, ec) && ec) throw PdfFileSystemError(ec.message(), path);
  }
  // Fails, keeping the folder, when something was put in it meanwhile.
  if (::rmdir(nativePath(path).constData()) != 0) throw PdfFileSystemError(osReason(errno), path);
}

bool SafeSaveFileSystem::exists(const QString& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(fsPath(path), ec));
}

SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes,
                                 SafeSaveFileSystem& fs,
                                 const std::optional<files::FileVersion>& expected) {
  const QString target = resolvedDestination(destination);
  refuseAnythingButAFile(destination, target);
  SafeSaveResult result{target, {}, std::nullopt};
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
  const QString written = folder.path + QStringLiteral("/document.pdf");
  const QString original = originalIn(folder.path);
  bool retained = false;
  try {
    fs.writeFile(written, bytes);
    fs.reached(SafeSaveStep::newFileWritten);
    // As late as can be: from here on the file at the target is replaced.
    files::requireFileVersion(destination, expected);
    const bool replacing = fs.exists(target);
    if (replacing) {
      std::error_code ec;
      const auto perms = stdfs::status(fsPath(target), ec).permissions();
      if (!ec) stdfs::permissions(fsPath(written), perms, ec);
      // The old file stays reachable from the folder while the new one goes over it.
      fs.keepCopy(target, original);
      fs.reached(SafeSaveStep::originalKept);
    }
    // The rename keeps what tells the file apart, and nobody else writes in the folder.
    result.version = files::fileVersionAt(written);
    try {
      fs.rename(written, target);
    } catch (const std::exception& moveIn) {
      // A refused rename leaves the old file where it was; it goes back only when it is gone.
      if (replacing && !fs.exists(target)) {
        try {
          fs.putBack(original, target);
        } catch (const std::exception& putBack) {
          // The folder stays, with the old file in it; the next save of the file puts it back.
          retained = true;
          throw PdfFileSystemError("Replacement failed; original PDF retained at " + original.toStdString() +
                                       ": " + putBack.what(),
                                   destination);
        }
      }
      throw;
    }
    fs.reached(SafeSaveStep::newFileMovedIn);
  } catch (const std::exception& e) {
    if (retained) throw;
    try {
      fs.removeFolder(folder.path);
    } catch (...) {
    }
    if (dynamic_cast<const files::FileChangedError*>(&e)) throw;  // names the file already
    throw failure(e);
  }
  syncFolderOf(target, result.warnings);
  try {
    fs.removeFolder(folder.path);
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
