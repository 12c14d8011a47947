#pragma once
// Which state of a file the program holds: the file itself (device and inode) with its size and
// modification time. A tab remembers the version it read or last wrote, so that its save does
// not replace a file that another program or another tab wrote meanwhile.

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace corvel::files {

struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // since the epoch

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of the file at path, a symbolic link followed; none when nothing is there or the
// system cannot say.
std::optional<FileVersion> fileVersionAt(const QString& path);
// The version of an open file.
std::optional<FileVersion> fileVersionOf(int fd);

// A save refused because the file at its path is no longer the one the tab read or wrote.
class FileChangedError : public std::runtime_error {
 public:
  explicit FileChangedError(const QString& path);
  const QString& path() const { return path_; }

 private:
  QString path_;
};

// Throws FileChangedError when a version is expected and the file at path is another one. No
// expected version (a new document, a path chosen in a dialog) and a missing file pass: nothing
// the tab has not seen would be replaced.
void requireFileVersion(const QString& path, const std::optional<FileVersion>& expected);

}  // namespace corvel::files
