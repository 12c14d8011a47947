#include "platform/files/atomic_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "platform/files/write_faults.h"
#include "platform/logging/logging.h"

namespace corvel::files {
namespace {

const logging::Logger& log() {
  static const logging::Logger l("AtomicFileWriter");
  return l;
}

std::string osReason(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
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

// A file descriptor with one owner; closeChecked reports what the final close says.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // 0, or the errno of a failing close (some file systems report lost writes only there).
  int closeChecked() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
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

// Writes the whole file from its start and cuts it to the bytes' length, flushed.
int overwriteFile(const Calls& calls, int fd, QByteArrayView bytes) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  if (int err = writeAll(calls, fd, bytes)) return err;
  if (::ftruncate(fd, bytes.size()) != 0) return errno;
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

// A symbolic link is followed, so that the link stays and the file it names gets the bytes.
QByteArray resolvedTarget(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.constData(), resolved) == nullptr) return path;
  return QByteArray(resolved);
}

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return QByteArray(".");
  if (slash == 0) return QByteArray("/");
  return path.left(slash);
}

QByteArray temporaryNameBeside(const QByteArray& target) {
  static std::mutex m;
  static std::mt19937_64 random{std::random_device{}()};
  std::uint64_t n;
  {
    std::lock_guard lock(m);
    n = random();
  }
  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? QByteArray() : target.left(slash + 1);
  const QByteArray name = slash < 0 ? target : target.mid(slash + 1);
  return folder + '.' + name + '.' + QByteArray::number(quint64(n), 36) + ".tmp";
}

// Flushes the folder's entry for the renamed file. The new bytes are in place already, so a
// failure here is only logged.
void syncFolder(const QString& path, const QByteArray& target) {
  FileDescriptor dir(::open(folderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || (::fsync(dir.get()) != 0 && errno != EINVAL)) {
    log().warning("The folder of " + path.toStdString() + " could not be flushed after saving.",
                  osReason(errno));
  }
}

// Used when no temporary file can be made beside a file that can itself be written.
void writeInPlace(const Calls& calls, const QString& path, const QByteArray& target,
                  QByteArrayView bytes, int folderError) {
  FileDescriptor fd(::open(target.constData(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) throw FileWriteError(path, errno);
  int error = 0;
  const std::optional<QByteArray> old = readAllFrom(fd.get(), &error);
  if (!old) throw FileWriteError(path, error);
  log().warning("No temporary file can be made beside " + path.toStdString() + " (" +
                osReason(folderError) +
                "); writing the file in place, its old contents kept to put back on failure.");
  error = overwriteFile(calls, fd.get(), bytes);
  if (error == 0) error = fd.closeChecked();
  if (error == 0) return;
  // A failed close leaves no descriptor: the old bytes go back through a new one.
  FileDescriptor again(fd.valid() ? -1 : ::open(target.constData(), O_RDWR | O_CLOEXEC));
  const int descriptor = fd.valid() ? fd.get() : again.get();
  const int restored = descriptor >= 0 ? overwriteFile(calls, descriptor, *old) : errno;
  if (restored != 0) {
    log().severe("The old contents of " + path.toStdString() + " could not be put back.",
                 osReason(restored));
  } else {
    log().warning(
        "Writing " + path.toStdString() + " in place failed; its old contents were put back.",
        osReason(error));
  }
  throw FileWriteError(path, error);
}

}  // namespace

FileWriteError::FileWriteError(const QString& path, int osError)
    : FileWriteError(path, osReason(osError), osError) {}

FileWriteError::FileWriteError(const QString& path, const std::string& reason, int osError)
    : std::runtime_error("Cannot write " + path.toStdString() + ": " + reason),
      path_(path),
      osError_(osError) {}

ScopedWriteFaults::ScopedWriteFaults(WriteFaults faults) {
  std::lock_guard lock(faultsMutex());
  installedFaults() = std::make_shared<const WriteFaults>(std::move(faults));
}

ScopedWriteFaults::~ScopedWriteFaults() {
  std::lock_guard lock(faultsMutex());
  installedFaults().reset();
}

void writeFileAtomically(const QString& path, QByteArrayView bytes) {
  if (path.isEmpty()) throw FileWriteError(path, "no file name", ENOENT);
  const Calls calls;
  const QByteArray target = resolvedTarget(QFile::encodeName(path));

  struct stat existing {};
  const bool exists = ::stat(target.constData(), &existing) == 0;
  if (!exists && errno != ENOENT) throw FileWriteError(path, errno);
  if (exists && S_ISDIR(existing.st_mode)) throw FileWriteError(path, EISDIR);

  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = temporaryNameBeside(target);
    fd =
        calls.createTemporary(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    if (exists && (error == EACCES || error == EPERM)) {
      writeInPlace(calls, path, target, bytes, error);
      return;
    }
    throw FileWriteError(path, error);
  }

  FileDescriptor out(fd);
  auto fail = [&](int error) {
    if (out.valid()) out.closeChecked();
    ::unlink(temporary.constData());
    throw FileWriteError(path, error);
  };
  if (exists) {
    if (::fchmod(out.get(), existing.st_mode & 07777) != 0) fail(errno);
    // Keeps the owner where we may (an administrator saving someone's file); otherwise the file
    // becomes the writer's, as with any editor.
    if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(out.get(), existing.st_uid, existing.st_gid) != 0) {
      log().fine("The owner of " + path.toStdString() + " could not be kept.", osReason(errno));
    }
  }
  if (int error = writeAll(calls, out.get(), bytes)) fail(error);
  if (calls.fsync(out.get()) != 0) fail(errno);
  if (int error = out.closeChecked()) fail(error);
  if (calls.rename(temporary.constData(), target.constData()) != 0) fail(errno);
  syncFolder(path, target);
}

}  // namespace corvel::files
