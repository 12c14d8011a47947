#pragma once
// A seam for tests: the system calls of the atomic writer can be replaced while a
// ScopedWriteFaults lives, to show how each failure (short write, failing flush, failing rename,
// no temporary file) is handled, or to end the process between two steps. A replacement reports
// failure like the real call: -1 with errno.

#include <sys/types.h>

#include <functional>

namespace corvel::files {

struct WriteFaults {
  // Empty members make the real call.
  std::function<ssize_t(int fd, const void* data, size_t size)> write{};
  std::function<int(int fd)> fsync{};
  // Cutting a file written in place to the new bytes' length.
  std::function<int(int fd, off_t length)> ftruncate{};
  std::function<int(const char* from, const char* to)> rename{};
  // Creating the temporary file beside the target (open with O_CREAT | O_EXCL).
  std::function<int(const char* path, int flags, mode_t mode)> createTemporary{};
};

// Installs the faults for every write of the process while it lives; not nestable.
class ScopedWriteFaults {
 public:
  explicit ScopedWriteFaults(WriteFaults faults);
  ~ScopedWriteFaults();
  ScopedWriteFaults(const ScopedWriteFaults&) = delete;
  ScopedWriteFaults& operator=(const ScopedWriteFaults&) = delete;
};

}  // namespace corvel::files
