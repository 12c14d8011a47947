#pragma once
// For tests: while it lives this process may open no more files than it has open (as when
// another part of the program holds too many): every open fails with "Too many open files".
// The sanitizers check a type the first time they meet it through a pipe of their own, which
// they cannot open then: what runs under the limit must have run once before it.

#include <QDir>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace corvel::files::testing {

class NoMoreFileDescriptors {
 public:
  NoMoreFileDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit fewer = saved_;
    fewer.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, highestOpen() + 64);
    ::setrlimit(RLIMIT_NOFILE, &fewer);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~NoMoreFileDescriptors() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoMoreFileDescriptors(const NoMoreFileDescriptors&) = delete;
  NoMoreFileDescriptors& operator=(const NoMoreFileDescriptors&) = delete;

 private:
  static rlim_t highestOpen() {
    rlim_t highest = 0;
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System))
      highest = std::max<rlim_t>(highest, fd.toULong());
    return highest;
  }
  rlimit saved_{};
  std::vector<int> taken_;
};

}  // namespace corvel::files::testing
