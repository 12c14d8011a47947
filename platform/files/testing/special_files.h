#pragma once
// For tests: what is not a regular file (a named pipe, a device) put where a document's file
// was, a save run on a thread of its own, and a bound on how long a read or save may take to
// refuse it. A call still blocked when the bound has passed is let go by opening the pipe's
// other end, so that the test, and the process, can still end.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace corvel::files::testing {

enum class Special { pipe, device };

struct SpecialFileCase {
  const char* name;
  Special kind;
};

inline std::vector<SpecialFileCase> specialFileCases() {
  return {{"a named pipe", Special::pipe}, {"a device (/dev/null's own numbers)", Special::device}};
}

// Makes it at path. A device needs the right to make device nodes: without it the case is
// skipped (empty result names why), never the real /dev/null written.
inline std::string makeSpecialFile(const QString& path, Special kind) {
  const QByteArray p = QFile::encodeName(path);
  if (kind == Special::pipe) return ::mkfifo(p.constData(), 0666) == 0 ? "" : "mkfifo failed";
  if (::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0) return "";
  return "this user may not make device nodes";
}

// What tells that the thing at the path is still the one made: its kind, inode and device.
struct SpecialIdentity {
  mode_t type = 0;
  ino_t inode = 0;
  dev_t rdev = 0;
  friend bool operator==(const SpecialIdentity&, const SpecialIdentity&) = default;
};

inline SpecialIdentity identityOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {mode_t(st.st_mode & S_IFMT), st.st_ino, st.st_rdev};
}

// Opens and closes both ends of the pipe at path: an open of it waiting for the other end
// returns, and its read then ends.
inline void releasePipe(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// A save run on a thread of its own; its outcome as the text of its error, or "saved".
inline std::future<std::string> outcomeOnAThread(std::function<void()> save) {
  return std::async(std::launch::async, [save = std::move(save)]() -> std::string {
    try {
      save();
      return "saved";
    } catch (const std::exception& e) {
      return e.what();
    }
  });
}

inline bool hasEnded(const std::future<std::string>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// As long as a refusal may take on a loaded machine; a call that blocks takes for ever.
inline constexpr std::chrono::seconds kRefusalBound{20};

// Waits until `finished` holds, for at most kRefusalBound; true when it did. Otherwise the pipe
// at `pipe` is released until the call ends, so that nothing stays blocked.
inline bool endsWithinBound(const std::function<bool()>& finished, const QString& pipe,
                            const std::function<void()>& pump = {}) {
  const auto deadline = std::chrono::steady_clock::now() + kRefusalBound;
  while (!finished()) {
    if (std::chrono::steady_clock::now() > deadline) {
      while (!finished()) {
        releasePipe(pipe);
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
    }
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvel::files::testing
