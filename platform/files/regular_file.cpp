#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvel::files {

bool isRegularFile(const struct stat& st) { return S_ISREG(st.st_mode); }

FileDescriptor openRegularFile(const QByteArray& file, int flags, int* error) {
  // A look without opening: no device's open runs, no pipe waits for its other end.
  {
    const FileDescriptor look(::open(file.constData(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (!look.valid() || ::fstat(look.get(), &st) != 0) {
      *error = errno;
      return FileDescriptor();
    }
    if (!isRegularFile(st)) {
      *error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
      return FileDescriptor();
    }
  }
  // Something else may have taken the path meanwhile: this open does not wait either.
  FileDescriptor fd(::open(file.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    *error = errno == ENXIO ? kNotRegularFile : errno;  // a pipe with no reader
    return FileDescriptor();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    *error = errno;
    return FileDescriptor();
  }
  if (!isRegularFile(st)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    return FileDescriptor();
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    *error = errno;
    return FileDescriptor();
  }
  return fd;
}

}  // namespace corvel::files
