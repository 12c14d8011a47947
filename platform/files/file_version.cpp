#include "platform/files/file_version.h"

#include <QFile>

#include <sys/stat.h>

namespace corvel::files {
namespace {

FileVersion versionOf(const struct stat& st) {
  FileVersion v;
  v.device = static_cast<std::uint64_t>(st.st_dev);
  v.inode = static_cast<std::uint64_t>(st.st_ino);
  v.size = static_cast<std::int64_t>(st.st_size);
  v.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return v;
}

}  // namespace

std::optional<FileVersion> fileVersionAt(const QString& path) {
  struct stat st {};
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return versionOf(st);
}

std::optional<FileVersion> fileVersionOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return versionOf(st);
}

FileChangedError::FileChangedError(const QString& path)
    : std::runtime_error("Cannot save " + path.toStdString() +
                         ": it was changed elsewhere after this tab read or saved it; use Save As "
                         "to keep both versions"),
      path_(path) {}

void requireFileVersion(const QString& path, const std::optional<FileVersion>& expected) {
  if (!expected) return;
  const std::optional<FileVersion> now = fileVersionAt(path);
  if (now && *now != *expected) throw FileChangedError(path);
}

}  // namespace corvel::files
