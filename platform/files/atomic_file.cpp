#include "platform/files/atomic_file.h"

#include <QCryptographicHash>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "platform/files/regular_file.h"
#include "platform/files/save_target.h"
#include "platform/files/temporary_file.h"
#include "platform/files/write_faults.h"
#include "platform/logging/logging.h"
#include "platform/threads/thread_start.h"

namespace corvel::files {
namespace {

const logging::Logger& log() {
  static const logging::Logger l("AtomicFileWriter");
  return l;
}

std::mutex& faultsMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const WriteFaults>& installedFaults() {
  static std::shared_ptr<const WriteFaults> faults;
  return faults;
}

// The system calls of one write: the real ones unless a test replaced them.
class Calls {
 public:
  Calls() {
    std::lock_guard lock(faultsMutex());
    faults_ = installedFaults();
  }
  ssize_t write(int fd, const void* data, size_t size) const {
    return faults_ && faults_->write ? faults_->write(fd, data, size) : ::write(fd, data, size);
  }
  int fsync(int fd) const { return faults_ && faults_->fsync ? faults_->fsync(fd) : ::fsync(fd); }
  int ftruncate(int fd, off_t length) const {
    return faults_ && faults_->ftruncate ? faults_->ftruncate(fd, length) : ::ftruncate(fd, length);
  }
  int rename(const char* from, const char* to) const {
    return faults_ && faults_->rename ? faults_->rename(from, to) : ::rename(from, to);
  }
  int createTemporary(const char* path, int flags, mode_t mode) const {
    return faults_ && faults_->createTemporary ? faults_->createTemporary(path, flags, mode)
                                               : ::open(path, flags, mode);
  }

 private:
  std::shared_ptr<const WriteFaults> faults_;
};

// Writes every byte, going on after short writes; 0, or the errno that stopped it.
int writeAll(const Calls& calls, int fd, QByteArrayView bytes) {
  const char* data = bytes.data();
  auto left = static_cast<size_t>(bytes.size());
  while (left > 0) {
    const ssize_t n = calls.write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;  // nothing written and no error: the device took no more
    data += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes the whole file from its start and cuts it to `length`, flushed. Bytes longer than that
// (the new text padded) are flushed before the cut, so the cut is the only step left.
int overwriteFile(const Calls& calls, int fd, QByteArrayView bytes, qsizetype length) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  if (int err = writeAll(calls, fd, bytes)) return err;
  if (bytes.size() > length && calls.fsync(fd) != 0) return errno;
  if (calls.ftruncate(fd, length) != 0) return errno;
  if (calls.fsync(fd) != 0) return errno;
  return 0;
}

std::optional<QByteArray> readAllFrom(int fd, int* error) {
  QByteArray all;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return std::nullopt;
    }
    if (n == 0) return all;
    all.append(chunk, n);
  }
}

constexpr char kTemporarySuffix[] = ".tmp";

// The longest name the folder takes; 255 where it does not say.
long nameLimitOf(const QByteArray& folder) {
  const long limit = ::pathconf(folder.constData(), _PC_NAME_MAX);
  return limit > 0 ? limit : 255;
}

// ".<name>.corvel-<random>.tmp" beside the target. A name too long for that within the folder's
// limit (a long title as a file name: 75 Chinese characters and more) is cut at a character's
// start and marked with a digest of the whole name, so that two such names never share their
// temporaries and the leftovers' cleanup, using the same rule, finds only this file's.
QByteArray temporaryPrefix(const QByteArray& target) {
  const QByteArray name = nameOfPath(target);
  const qsizetype fixed = 2 + qsizetype(std::strlen(kTemporaryWord)) + kTemporaryRandomLength +
                          qsizetype(std::strlen(kTemporarySuffix));
  const qsizetype limit = nameLimitOf(folderOfPath(target));
  if (name.size() + fixed <= limit) return '.' + name + '.';
  const QByteArray marker =
      '~' + QCryptographicHash::hash(name, QCryptographicHash::Sha256).left(4).toHex();
  qsizetype keep = std::max<qsizetype>(0, limit - fixed - marker.size());
  // Not inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return '.' + name.left(keep) + marker + '.';
}

QByteArray temporaryPathBeside(const QByteArray& target) {
  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? QByteArray() : target.left(slash + 1);
  return folder + temporaryName(temporaryPrefix(target), kTemporarySuffix);
}

// The file a write replaces: the path, or the file a symbolic link there names.
struct Target {
  SaveTarget resolved;  // holds what `file` needs open
  QByteArray file;
  std::optional<struct stat> existing;
};

Target targetOf(const NativePath& given, const SaveTarget& resolved) {
  const QString& path = given.shown;
  Target t{resolved, resolved.file(), std::nullopt};
  struct stat st {};
  if (::stat(t.file.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw FileWriteError(path, EISDIR);
    // A pipe or a device is left as it is: it holds no document to replace.
    if (!isRegularFile(st)) throw FileWriteError(path, kNotRegularFile);
    t.existing = st;
  } else if (errno != ENOENT) {
    throw FileWriteError(path, errno);
  }
  return t;
}

// A temporary file beside the target, made and claimed by this write; its descriptor writes
// it, and `held` keeps the claim until the file has been renamed or removed.
struct Temporary {
  QByteArray path;
  FileDescriptor out;
  FileDescriptor held;
};

// The new temporary file, or the errno that kept any from being made.
std::variant<Temporary, int> makeTemporaryBeside(const Calls& calls, const QByteArray& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    QByteArray name = temporaryPathBeside(target);
    const int fd =
        calls.createTemporary(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (!claimFresh(fd)) {  // a remover holds it already: it is about to go
      ::close(fd);
      continue;
    }
    // The claim outlives the descriptor written through, whose close is checked before the
    // rename.
    FileDescriptor held(::dup(fd));
    return Temporary{std::move(name), FileDescriptor(fd), std::move(held)};
  }
  return EEXIST;
}

void removeLeftoversBeside(const SaveTarget& resolved, const QString& path);
FileVersion writeResolved(const NativePath& given, const SaveTarget& resolved, QByteArrayView bytes,
                          const std::optional<FileVersion>& expected);

}  // namespace

int keepOwnerAndMode(const QString& path, const struct stat& existing, int fd) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return errno;
  if (mine.st_uid != existing.st_uid || mine.st_gid != existing.st_gid) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      const std::string whole = osReason(errno);
      if (mine.st_gid != existing.st_gid && ::fchown(fd, uid_t(-1), existing.st_gid) == 0) {
        log().fine("The owner of " + path.toStdString() + " could not be kept; its group is.",
                   whole);
      } else {
        log().fine("The owner and group of " + path.toStdString() + " could not be kept.", whole);
      }
    }
  }
  // After the owner: a change of owner clears the set-id bits.
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return errno;
  return 0;
}

namespace {

// Every byte written, flushed and the descriptor closed; 0 or the errno.
int writeAndFlush(const Calls& calls, FileDescriptor& out, QByteArrayView bytes) {
  if (int err = writeAll(calls, out.get(), bytes)) return err;
  if (calls.fsync(out.get()) != 0) return errno;
  return out.closeChecked();
}

void removeIfAbandoned(const QByteArray& file, const QString& path) {
  FileDescriptor fd(::open(file.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    return;
  }
  if (!claimAbandoned(fd.get())) return;  // a write under way, or no locks here
  struct stat now {};
  if (::lstat(file.constData(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    return;
  }
  const QString shown = QFile::decodeName(file);
  if (::unlink(file.constData()) == 0) {
    log().info("Removed " + shown.toStdString() + ", left by a write of " + path.toStdString() +
               " that did not finish.");
  } else {
    log().fine("Could not remove " + shown.toStdString() + ", left by a write that did not finish.",
               osReason(errno));
  }
}

// Flushes the folder's entry for the renamed file. The new bytes are in place already, so a
// failure here is only logged.
void syncFolder(const QString& path, const QByteArray& target) {
  FileDescriptor dir(::open(folderOfPath(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || (::fsync(dir.get()) != 0 && errno != EINVAL)) {
    log().warning("The folder of " + path.toStdString() + " could not be flushed after saving.",
                  osReason(errno));
  }
}

// A save reports only a file it wrote.
void requirePathOpensWritten(const NativePath& given, const Target& target,
                             const struct stat& written, QByteArrayView bytes) {
  if (pathOpensWritten(given.bytes, written, bytes)) return;
  const QString& path = given.shown;
  const std::string shownTarget = target.resolved.shown().toStdString();
  log().warning("The save of " + path.toStdString() + " wrote " + shownTarget +
                ", which the path does not open.");
  throw FileWriteError(path, "the save went to " + shownTarget + ", but the path now opens another file",
                       0);
}

// The old bytes as the descriptor reads them, after they are found to be the expected version.
QByteArray readExpectedOldBytes(const QString& path, int fd,
                                const std::optional<FileVersion>& expected) {
  int error = 0;
  std::optional<QByteArray> old = readAllFrom(fd, &error);
  if (!old) throw FileWriteError(path, error);
  if (expected && versionOfBytes(*old) != *expected) throw FileChangedError(path);
  return std::move(*old);
}

// Puts the old bytes back after a failed in-place write; fd is the writing descriptor, or -1
// when its close failed and a new one is needed.
void restoreInPlace(const Calls& calls, const QString& path, const QByteArray& target, int fd,
                    const QByteArray& old, int error) {
  int openError = 0;
  FileDescriptor again = fd >= 0 ? FileDescriptor() : openRegularFile(target, O_RDWR, &openError);
  const int descriptor = fd >= 0 ? fd : again.get();
  const int restored =
      descriptor >= 0 ? overwriteFile(calls, descriptor, old, old.size()) : openError;
  if (restored != 0) {
    log().severe("The old contents of " + path.toStdString() + " could not be put back.",
                 osReason(restored));
  } else {
    log().warning(
        "Writing " + path.toStdString() + " in place failed; its old contents were put back.",
        osReason(error));
  }
}

// Used when no temporary file can be made beside a file that can itself be written, or when a
// rename cannot replace it; `why` says which, for the log.
void writeInPlace(const Calls& calls, const NativePath& given, const Target& to,
                  QByteArrayView bytes, const std::optional<FileVersion>& expected,
                  const std::string& why) {
  const QString& path = given.shown;
  const QByteArray& target = to.file;
  int openError = 0;
  FileDescriptor fd = openRegularFile(target, O_RDWR, &openError);
  if (!fd.valid()) throw FileWriteError(path, openError);
  struct stat written {};
  if (::fstat(fd.get(), &written) != 0) throw FileWriteError(path, errno);
  const QByteArray old = readExpectedOldBytes(path, fd.get(), expected);
  // Written over a longer file, the new bytes would be followed by the old tail until the cut:
  // spaces in its place keep the file readable as the new text at every step (trailing white
  // space changes neither a JSON value nor what a document shows).
  QByteArray padded;
  if (bytes.size() < old.size()) padded = bytes.toByteArray() + QByteArray(old.size() - bytes.size(), ' ');
  log().warning(why + "; writing the file in place, its old contents kept to put back on failure.");
  int error = overwriteFile(calls, fd.get(), padded.isNull() ? bytes : QByteArrayView(padded),
                            bytes.size());
  if (error == 0) error = fd.closeChecked();
  if (error == 0) {
    requirePathOpensWritten(given, to, written, bytes);
    return;
  }
  restoreInPlace(calls, path, target, fd.valid() ? fd.get() : -1, old, error);
  throw FileWriteError(path, error);
}

}  // namespace

std::string osReason(int error) {
  if (error == kNotRegularFile) return "it is not a regular file";
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

FileWriteError::FileWriteError(const QString& path, int osError)
    : FileWriteError(path, osReason(osError), osError) {}

FileWriteError::FileWriteError(const QString& path, const std::string& reason, int osError)
    : std::runtime_error("Cannot write " + path.toStdString() + ": " + reason),
      path_(path),
      reason_(reason),
      osError_(osError) {}

ScopedWriteFaults::ScopedWriteFaults(WriteFaults faults) {
  std::lock_guard lock(faultsMutex());
  installedFaults() = std::make_shared<const WriteFaults>(std::move(faults));
}

ScopedWriteFaults::~ScopedWriteFaults() {
  std::lock_guard lock(faultsMutex());
  installedFaults().reset();
}

std::optional<QByteArray> readFileAt(const QByteArray& path, int* error) {
  const FileDescriptor fd = openRegularFile(path, O_RDONLY, error);
  if (!fd.valid()) return std::nullopt;
  return readAllFrom(fd.get(), error);
}

bool pathOpensWritten(const QByteArray& path, const struct stat& written, QByteArrayView bytes) {
  struct stat now {};
  // A pipe made in the freed file's place may get its inode number back.
  if (::stat(path.constData(), &now) == 0 && isRegularFile(now) && now.st_dev == written.st_dev &&
      now.st_ino == written.st_ino) {
    return true;
  }
  int error = 0;
  const std::optional<QByteArray> there = readFileAt(path, &error);
  return there && QByteArrayView(*there) == bytes;
}

FileVersion writeFileInPlace(const NativePath& given, const SaveTarget& resolved,
                             QByteArrayView bytes, const std::optional<FileVersion>& expected,
                             const std::string& why) {
  const Calls calls;
  const Target target = targetOf(given, resolved);
  if (!target.existing) throw FileWriteError(given.shown, ENOENT);
  std::future<FileVersion> written =
      threads::runAlongside([bytes] { return versionOfBytes(bytes); });
  writeInPlace(calls, given, target, bytes, expected, why);
  return written.get();
}

void removeLeftoversOf(const QString& path) { removeLeftoversOf(NativePath::fromText(path)); }

void removeLeftoversOf(const NativePath& given) {
  if (given.bytes.isEmpty()) return;
  int error = 0;
  const std::optional<SaveTarget> resolved = findSaveTarget(given, &error);
  // A path that names no file (a link loop): no write of it can have left anything.
  if (resolved) removeLeftoversBeside(*resolved, given.shown);
}

namespace {

void removeLeftoversBeside(const SaveTarget& resolved, const QString& path) {
  const QByteArray& target = resolved.file();
  const QByteArray folder = folderOfPath(target);
  const QByteArray prefix = temporaryPrefix(target);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
  if (!dir) return;
  std::vector<QByteArray> found;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (isTemporaryName(entry->d_name, prefix, kTemporarySuffix))
      found.push_back(folder + '/' + entry->d_name);
  }
  for (const QByteArray& file : found) removeIfAbandoned(file, path);
}

}  // namespace

FileVersion writeFileAtomically(const QString& path, QByteArrayView bytes,
                                const std::optional<FileVersion>& expected) {
  return writeFileAtomically(NativePath::fromText(path), bytes, expected);
}

FileVersion writeFileAtomically(const NativePath& given, QByteArrayView bytes,
                                const std::optional<FileVersion>& expected) {
  if (given.bytes.isEmpty()) throw FileWriteError(given.shown, "no file name", ENOENT);
  return writeResolved(given, resolveSaveTarget(given), bytes, expected);
}

FileVersion writeFileAtomically(const SavePath& path, QByteArrayView bytes,
                                const std::optional<FileVersion>& expected) {
  if (path.refused) std::rethrow_exception(path.refused);
  return writeResolved(path.given, *path.target, bytes, expected);
}

namespace {

FileVersion writeResolved(const NativePath& given, const SaveTarget& resolved, QByteArrayView bytes,
                          const std::optional<FileVersion>& expected) {
  const QString& path = given.shown;
  const Calls calls;
  const Target target = targetOf(given, resolved);
  // The version of what is written, computed alongside the write.
  std::future<FileVersion> written = threads::runAlongside([bytes] { return versionOfBytes(bytes); });
  std::variant<Temporary, int> made = makeTemporaryBeside(calls, target.file);
  if (const int* error = std::get_if<int>(&made)) {
    if (!target.existing || (*error != EACCES && *error != EPERM)) throw FileWriteError(path, *error);
    writeInPlace(calls, given, target, bytes, expected,
                 "No temporary file can be made beside " + path.toStdString() + " (" +
                     osReason(*error) + ")");
  } else {
    Temporary& temporary = std::get<Temporary>(made);
    struct stat writtenFile {};
    const auto failed = [&] {
      ::unlink(temporary.path.constData());
      if (temporary.out.valid()) temporary.out.closeChecked();
    };
    bool mountPoint = false;
    try {
      int error =
          target.existing ? keepOwnerAndMode(path, *target.existing, temporary.out.get()) : 0;
      if (error == 0 && ::fstat(temporary.out.get(), &writtenFile) != 0) error = errno;
      if (error == 0) error = writeAndFlush(calls, temporary.out, bytes);
      if (error != 0) throw FileWriteError(path, error);
      // As late as can be: from the comparison on, the file at the path is replaced.
      requireFileVersion(path, target.file, expected);
      if (calls.rename(temporary.path.constData(), target.file.constData()) != 0) {
        if (errno != EBUSY || !target.existing) throw FileWriteError(path, errno);
        mountPoint = true;
      }
    } catch (...) {
      failed();
      throw;
    }
    if (mountPoint) {
      // A file mounted over another (a bind mount) cannot be renamed over, only written.
      failed();
      writeInPlace(calls, given, target, bytes, expected,
                   path.toStdString() + " is a mount point, which a rename cannot replace (" +
                       osReason(EBUSY) + ")");
    } else {
      syncFolder(path, target.file);
      requirePathOpensWritten(given, target, writtenFile, bytes);
    }
  }
  removeLeftoversBeside(resolved, path);
  return written.get();
}

}  // namespace
}  // namespace corvel::files
