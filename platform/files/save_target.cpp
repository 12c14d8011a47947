#include "platform/files/save_target.h"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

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

// Pushes the names of `path` so that the first is taken next.
void pushNames(std::vector<QByteArray>& names, const QByteArray& path) {
  const QList<QByteArray> parts = path.split('/');
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) names.push_back(*it);
}

}  // namespace

QString saveTarget(const QString& path) {
  if (path.isEmpty()) throw FileWriteError(path, "no file name", ENOENT);
  const QByteArray given = QFile::encodeName(path);
  // Absolute and free of links all the way; empty for the root.
  QByteArray resolved;
  if (!given.startsWith('/')) {
    const std::unique_ptr<char, void (*)(void*)> folder(::getcwd(nullptr, 0), std::free);
    if (!folder) throw FileWriteError(path, errno);
    resolved = folder.get();
    if (resolved == "/") resolved.clear();
  }
  std::vector<QByteArray> names;
  pushNames(names, given);
  int links = 0;
  while (!names.empty()) {
    const QByteArray name = std::move(names.back());
    names.pop_back();
    if (name.isEmpty() || name == ".") continue;
    if (name == "..") {
      resolved.truncate(qMax(qsizetype(0), resolved.lastIndexOf('/')));
      continue;
    }
    const QByteArray next = resolved + '/' + name;
    struct stat st {};
    // What does not exist (yet) is taken by its name; the save itself finds out why.
    if (::lstat(next.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
      const QByteArray text = linkText(next);
      if (!text.isEmpty()) {
        if (++links > kMostLinks) throw FileWriteError(path, ELOOP);
        if (text.startsWith('/')) resolved.clear();
        pushNames(names, text);
        continue;
      }
    }
    resolved = next;
  }
  return QFile::decodeName(resolved.isEmpty() ? QByteArray("/") : resolved);
}

}  // namespace corvel::files
