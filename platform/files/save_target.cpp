#include "platform/files/save_target.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/files/atomic_file.h"

namespace corvel::files {
namespace {

// As many as the kernel follows in one lookup.
constexpr int kMostLinks = 40;

// The link's own text; empty when it is gone meanwhile.
QByteArray linkText(const QByteArray& link) {
  QByteArray text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.constData(), text.data(), size_t(text.size()));
    if (n < 0) return QByteArray();
    if (n < text.size()) return text.left(n);
    text.resize(text.size() * 2);
  }
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The folder as the kernel resolves it, every link and ".." in it; the kernel's error when it
// is missing or not a folder.
QByteArray realFolder(const QString& shown, const QByteArray& folder) {
  const std::unique_ptr<char, void (*)(void*)> real(::realpath(folder.constData(), nullptr),
                                                   std::free);
  if (!real) throw FileWriteError(shown, errno);
  struct stat st {};
  if (::stat(real.get(), &st) != 0) throw FileWriteError(shown, errno);
  if (!S_ISDIR(st.st_mode)) throw FileWriteError(shown, ENOTDIR);
  return QByteArray(real.get());
}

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

QByteArray saveTarget(const QString& path) { return saveTarget(NativePath::fromText(path)); }

QByteArray saveTarget(const NativePath& given) {
  const QString& path = given.shown;
  if (given.bytes.isEmpty()) throw FileWriteError(path, "no file name", ENOENT);
  QByteArray current = given.bytes;
  for (int links = 0;;) {
    // A name ending in "/" can only be a folder, which a save cannot write.
    if (current.endsWith('/')) throw FileWriteError(path, EISDIR);
    const QByteArray folder = realFolder(path, folderOfPath(current));
    const QByteArray name = nameOfPath(current);
    if (name == "." || name == "..") throw FileWriteError(path, EISDIR);
    const QByteArray file = joined(folder, name);
    struct stat st {};
    // The last name is followed by hand: the kernel would not say where a link to a file still
    // to be made leads. What does not exist (yet) is taken by its name; the save finds out why.
    if (::lstat(file.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
      const QByteArray text = linkText(file);
      if (!text.isEmpty()) {
        if (++links > kMostLinks) throw FileWriteError(path, ELOOP);
        current = text.startsWith('/') ? text : joined(folder, text);
        continue;
      }
    }
    return file;
  }
}

}  // namespace corvel::files
