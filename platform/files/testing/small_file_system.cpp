#include "platform/files/testing/small_file_system.h"

#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace corvel::files::testing {

std::unique_ptr<SmallFileSystem> SmallFileSystem::mount(const QString& folder, long bytes,
                                                        std::string* whyNot) {
  // A namespace of this thread's own first, so the mount never reaches the machine's.
  if (::unshare(CLONE_NEWNS) != 0) {
    *whyNot = std::string("no mount namespace of our own: ") + std::strerror(errno);
    return nullptr;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *whyNot = std::string("mounts cannot be made private: ") + std::strerror(errno);
    return nullptr;
  }
  const QByteArray target = QFile::encodeName(folder);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("corvel-test", target.constData(), "tmpfs", 0, options.c_str()) != 0) {
    *whyNot = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(folder));
}

SmallFileSystem::~SmallFileSystem() {
  ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

long SmallFileSystem::fill(long leaveFree) {
  const QByteArray path = QFile::encodeName(folder_ + QStringLiteral("/.filler"));
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const std::vector<char> block(4096, 'f');
  long taken = 0;
  for (size_t size = block.size(); size > 0;) {
    const ssize_t n = ::write(fd, block.data(), size);
    if (n > 0) {
      taken += n;
    } else {
      size /= 2;  // the last pages take smaller pieces
    }
  }
  if (leaveFree > 0 && ::ftruncate(fd, std::max(0L, taken - leaveFree)) == 0) {
    taken = std::max(0L, taken - leaveFree);
  }
  ::close(fd);
  return taken;
}

std::function<ssize_t(int, const void*, size_t)> writeFullAt(off_t limit) {
  return [limit](int fd, const void* data, size_t size) -> ssize_t {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at + static_cast<off_t>(size) <= limit) return ::write(fd, data, size);
    if (at < limit) return ::write(fd, data, static_cast<size_t>(limit - at));
    errno = ENOSPC;
    return -1;
  };
}

}  // namespace corvel::files::testing
