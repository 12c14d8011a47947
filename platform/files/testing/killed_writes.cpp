#include "platform/files/testing/killed_writes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace corvel::files::testing {
namespace {

template <class R>
R afterStep(R result, int* count, int step) {
  if (++*count == step) ::kill(::getpid(), SIGKILL);
  return result;
}

}  // namespace

ChildEnd runKilledAfterStep(int step, const std::function<void()>& work, WriteFaults faults) {
  const pid_t child = ::fork();
  if (child < 0) return ChildEnd::failed;
  if (child == 0) {
    int count = 0;
    WriteFaults counted = faults;
    counted.write = [&count, step, real = faults.write](int fd, const void* data, size_t size) {
      return afterStep(real ? real(fd, data, size) : ::write(fd, data, size), &count, step);
    };
    counted.fsync = [&count, step, real = faults.fsync](int fd) {
      return afterStep(real ? real(fd) : ::fsync(fd), &count, step);
    };
    counted.ftruncate = [&count, step, real = faults.ftruncate](int fd, off_t length) {
      return afterStep(real ? real(fd, length) : ::ftruncate(fd, length), &count, step);
    };
    counted.rename = [&count, step, real = faults.rename](const char* from, const char* to) {
      return afterStep(real ? real(from, to) : ::rename(from, to), &count, step);
    };
    int code = 0;
    {
      const ScopedWriteFaults installed(std::move(counted));
      try {
        work();
      } catch (...) {
        code = 2;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ChildEnd::killed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ChildEnd::finished;
  return ChildEnd::failed;
}

}  // namespace corvel::files::testing
