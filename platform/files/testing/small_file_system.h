#pragma once
// For tests: a file system of a few kilobytes that can be filled, to show what a full disk does.
// It is a tmpfs mounted in a mount namespace of the calling thread's own, so nothing outside
// the test process sees it and it goes away with the process. Mounting needs privileges.

#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace corvel::files::testing {

class SmallFileSystem {
 public:
  // Mounts `bytes` of tmpfs at the existing folder; none, with the reason in `whyNot`, when
  // this process may not mount.
  static std::unique_ptr<SmallFileSystem> mount(const QString& folder, long bytes,
                                                std::string* whyNot);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Takes up the free space with a file of its own, all but `leaveFree` bytes (a disk that is
  // nearly full takes the first part of a write and refuses the rest); the bytes it took.
  long fill(long leaveFree = 0);

 private:
  explicit SmallFileSystem(QString folder) : folder_(std::move(folder)) {}
  QString folder_;
};

// A write call for WriteFaults that behaves as on a disk with room for `limit` bytes of any one
// file: a write past it is cut short, and the next one fails with "No space left on device".
std::function<ssize_t(int fd, const void* data, size_t size)> writeFullAt(off_t limit);

}  // namespace corvel::files::testing
