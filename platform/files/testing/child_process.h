#pragma once
// For tests: work done in a child process as another, ordinary user, to show what a save does
// for a user who is not the file's owner, or in a mount namespace of its own. Switching users
// needs root; where the system does not allow what a test needs, there is no such child and the
// test says so.

#include <QByteArray>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvel::files::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;
// A group the user of the child belongs to besides its own: like "users", shared by the people
// who write one file.
inline constexpr gid_t kSharedGroup = 100;

// Runs work in a forked child once `become` (run in the child first) has made it what the test
// needs. The text of what work threw, "" when it ended normally; none when `become` failed
// (the system does not let the test do that).
inline std::optional<std::string> runInChild(const std::function<bool()>& become,
                                             const std::function<void()>& work) {
  int report[2];
  if (::pipe(report) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(report[0]);
    if (!become()) ::_exit(77);
    std::string error;
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "an error without a message";
    }
    if (!error.empty()) (void)!::write(report[1], error.data(), error.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string error;
  char chunk[512];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) error.append(chunk, size_t(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally";
  return error;
}

// Runs work as uid `kNobody` with primary group `kNogroup` and `kSharedGroup` as its other
// group, in a forked child; none when the child could not become that user (no root).
inline std::optional<std::string> runAsGroupMember(const std::function<void()>& work) {
  if (::geteuid() != 0) return std::nullopt;
  return runInChild(
      [] {
        const gid_t groups[] = {kSharedGroup};
        return ::setgroups(1, groups) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
      },
      work);
}

// Who owns a file and its permission bits.
struct Ownership {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  friend bool operator==(const Ownership&, const Ownership&) = default;
  friend void PrintTo(const Ownership& o, std::ostream* out) {
    *out << o.owner << ':' << o.group << " 0" << std::oct << o.mode << std::dec;
  }
};

inline Ownership ownershipOf(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return {};
  return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

// Gives path that owner, group and mode; false when it cannot.
inline bool setOwnership(const char* path, const Ownership& o) {
  return ::chown(path, o.owner, o.group) == 0 && ::chmod(path, o.mode) == 0;
}

// Who saves a file someone else owns, and what the file must be owned by afterwards.
struct OwnershipCase {
  const char* name;
  bool asGroupMember;  // else as root
  Ownership folder;    // of the folder holding the file
  Ownership before;
  Ownership after;
};

inline std::vector<OwnershipCase> ownershipCases() {
  return {
      // The group stays, so the other members can still write it; the owner becomes the saver.
      {"a member of the file's group saves it",
       true,
       {0, kSharedGroup, 02775},
       {0, kSharedGroup, 0664},
       {kNobody, kSharedGroup, 0664}},
      {"a member of the group saves it in a folder without a set group",
       true,
       {0, kSharedGroup, 0775},
       {0, kSharedGroup, 0664},
       {kNobody, kSharedGroup, 0664}},
      {"root saves another user's file",
       false,
       {0, 0, 0755},
       {kNobody, kNogroup, 0640},
       {kNobody, kNogroup, 0640}},
  };
}

// Runs work in a forked child with a mount namespace of its own, where `source` is bound over the
// file `target` (a mount point that is a file); none where the system does not allow it.
inline std::optional<std::string> runWithFileBoundOver(const QByteArray& source,
                                                       const QByteArray& target,
                                                       const std::function<void()>& work) {
  return runInChild(
      [source, target] {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) == 0;
      },
      work);
}

}  // namespace corvel::files::testing
