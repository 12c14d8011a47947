#include "platform/files/save_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/files/atomic_file.h"

namespace corvel::files {
namespace {

// As many as the kernel follows in one lookup, folder parts and the last name together.
constexpr int kMostLinks = 40;

// A name in a path, and whether a "/" follows it.
struct Part {
  QByteArray name;
  bool slash = false;
};

// The names of a path or link text; `slashAfter` when the link that held the text was itself
// followed by a "/".
std::deque<Part> partsOf(const QByteArray& text, bool slashAfter) {
  std::deque<Part> parts;
  for (const QByteArray& piece : text.split('/')) {
    if (piece.isEmpty()) {
      if (!parts.empty()) parts.back().slash = true;
      continue;
    }
    parts.push_back({piece, false});
  }
  if (!parts.empty() && slashAfter) parts.back().slash = true;
  return parts;
}

// The link's own text; empty with errno set when it cannot be read.
QByteArray linkTextAt(int folder, const QByteArray& name) {
  QByteArray text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.constData(), text.data(), size_t(text.size()));
    if (n < 0) return QByteArray();
    if (n < text.size()) {
      if (n == 0) errno = ENOENT;  // an empty link names nothing
      return text.left(n);
    }
    text.resize(text.size() * 2);
  }
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The folder a lookup stands in: held open, and its real path while it is known (it is not
// once it grows past what getcwd could give, or the process's folder has no name). A step that
// fails leaves the errno.
class Walk {
 public:
  bool start(bool fromRoot) {
    if (!open(AT_FDCWD, fromRoot ? "/" : ".")) return false;
    if (fromRoot) {
      real_ = QByteArray("/");
    } else {
      char* here = ::getcwd(nullptr, 0);
      real_ = here ? std::optional(QByteArray(here)) : std::nullopt;
      std::free(here);
    }
    return true;
  }
  // Starts in the folder open at the descriptor named; false when it names none.
  bool startAtDescriptor(const QByteArray& number) {
    bool ok = false;
    const int fd = number.toInt(&ok);
    if (!ok || fd < 0 || !open(fd, ".")) return false;
    real_.reset();
    return true;
  }
  bool enter(const QByteArray& name) {
    if (!open(folder_.get(), name.constData(), O_NOFOLLOW)) return false;
    if (real_) real_ = joined(*real_, name);
    return true;
  }
  bool up() {
    if (!open(folder_.get(), "..")) return false;
    if (real_ && *real_ != "/") {
      const qsizetype slash = real_->lastIndexOf('/');
      real_ = slash <= 0 ? QByteArray("/") : real_->left(slash);
    }
    return true;
  }
  int folder() const { return folder_.get(); }
  FileDescriptor take() { return std::move(folder_); }
  const std::optional<QByteArray>& real() const { return real_; }

 private:
  bool open(int at, const char* name, int flags = 0) {
    FileDescriptor fd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags));
    if (!fd.valid()) return false;
    folder_ = std::move(fd);
    return true;
  }

  FileDescriptor folder_;
  std::optional<QByteArray> real_;
};

}  // namespace

QByteArray folderOfPath(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return QByteArray(".");
  if (slash == 0) return QByteArray("/");
  return path.left(slash);
}

QByteArray nameOfPath(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

NativePath NativePath::fromText(const QString& path) { return {QFile::encodeName(path), path}; }

NativePath NativePath::fromBytes(const QByteArray& bytes) {
  return {bytes, QFile::decodeName(bytes)};
}

SavePath resolveSavePath(const QString& path) {
  SavePath resolved{NativePath::fromText(path), std::nullopt, nullptr, QByteArray()};
  try {
    resolved.target = resolveSaveTarget(resolved.given);
    resolved.key = resolved.target->key();
  } catch (const FileWriteError&) {
    resolved.refused = std::current_exception();
    resolved.key = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  }
  return resolved;
}

SaveTarget resolveSaveTarget(const NativePath& given) {
  if (given.bytes.isEmpty()) throw FileWriteError(given.shown, "no file name", ENOENT);
  int error = 0;
  std::optional<SaveTarget> target = findSaveTarget(given, &error);
  if (!target) throw FileWriteError(given.shown, error);
  return std::move(*target);
}

std::optional<SaveTarget> findSaveTarget(const NativePath& given, int* error) {
  const auto refused = [error](int why) {
    *error = why;
    return std::optional<SaveTarget>();
  };
  if (given.bytes.isEmpty()) return refused(ENOENT);
  // The kernel takes no path of PATH_MAX bytes or more, whatever it names.
  if (given.bytes.size() >= PATH_MAX) return refused(ENAMETOOLONG);
  Walk walk;
  if (!walk.start(given.bytes.startsWith('/'))) return refused(errno);
  std::deque<Part> parts = partsOf(given.bytes, false);
  int links = 0;
  // A path through a folder this process holds open (what a target gives where the real path
  // is too long) starts in that folder, as the kernel's own link there leads.
  if (parts.size() > 3 && parts[0].name == "proc" && parts[1].name == "self" &&
      parts[2].name == "fd" && walk.startAtDescriptor(parts[3].name)) {
    parts.erase(parts.begin(), parts.begin() + 4);
    ++links;
  }
  for (;;) {
    if (parts.empty()) return refused(EISDIR);  // the path or a link names "/"
    const Part part = parts.front();
    parts.pop_front();
    const bool last = parts.empty();
    if (part.name == "." || part.name == "..") {
      if (last) return refused(EISDIR);
      if (part.name == ".." && !walk.up()) return refused(errno);
      continue;
    }
    // A file to be made or written cannot be followed by "/": the kernel says so before it looks.
    if (last && part.slash) return refused(EISDIR);
    struct stat st {};
    if (::fstatat(walk.folder(), part.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // What does not exist (yet) is taken by its name; the save finds out the rest.
      if (errno != ENOENT || !last) return refused(errno);
    } else if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return refused(ELOOP);
      const QByteArray text = linkTextAt(walk.folder(), part.name);
      if (text.isEmpty()) return refused(errno);
      if (text.startsWith('/') && !walk.start(true)) return refused(errno);
      std::deque<Part> more = partsOf(text, part.slash);
      if (more.empty() && !last) continue;  // a link to "/" on the way
      parts.insert(parts.begin(), more.begin(), more.end());
      continue;
    } else if (!last) {
      if (!S_ISDIR(st.st_mode)) return refused(ENOTDIR);
      if (!walk.enter(part.name)) return refused(errno);
      continue;
    }
    // The last name: a file, or what the writer refuses (a folder, a pipe) once it looks.
    SaveTarget target;
    struct stat folder {};
    if (::fstat(walk.folder(), &folder) != 0) return refused(errno);
    target.key_ = QByteArray::number(qulonglong(folder.st_dev)) + ':' +
                  QByteArray::number(qulonglong(folder.st_ino)) + '/' + part.name;
    if (walk.real() && walk.real()->size() + 1 + part.name.size() < PATH_MAX) {
      target.file_ = joined(*walk.real(), part.name);
      target.shown_ = QFile::decodeName(target.file_);
    } else {
      auto held = std::make_shared<FileDescriptor>(walk.take());
      target.file_ = "/proc/self/fd/" + QByteArray::number(held->get()) + '/' + part.name;
      target.folder_ = std::move(held);
      target.shown_ = given.shown;
    }
    return target;
  }
}

}  // namespace corvel::files
