#pragma once
// Which state of a file the program holds: a digest of its content. A tab remembers the version
// it read or last wrote, so that its save does not replace a file that another program or
// another tab wrote meanwhile. The content decides: a touch, the same bytes under a new inode
// (a copy put back, a file system that renumbers its files) change nothing, and a change with its
// time put back is still seen.

#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvel::files {

struct FileVersion {
  std::int64_t size = 0;
  std::array<unsigned char, 32> digest{};  // SHA-256 of the content

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of these bytes: of a file read whole, or of the bytes a write put on disk.
FileVersion versionOfBytes(QByteArrayView bytes);

// The version of the file at path as it is now (read whole, a symbolic link followed); none
// when nothing is there or it cannot be read.
std::optional<FileVersion> fileVersionAt(const QString& path);

// A save refused because the file at its path is no longer the one the tab read or wrote.
class FileChangedError : public std::runtime_error {
 public:
  // The message reads "Cannot save <path>: " and the reason.
  explicit FileChangedError(const QString& path);
  const QString& path() const { return path_; }
  // What went wrong and what to do, without the path.
  static const std::string& reason();

 private:
  QString path_;
};

// Throws FileChangedError when a version is expected and the file at `file` holds other
// content; `shownPath` names it in the message. No expected version (a new document, a path
// chosen in a dialog) and a missing file pass: nothing the tab has not seen would be replaced.
// A file that cannot be read fails with FileWriteError. The size is compared first, so a file of
// another length is told apart without reading it. The last step is a look at the path that
// finds the compared file still there, untouched since its reading began (its inode and change
// time), so the caller's replace follows at once; a file that changed while it was read is
// compared again.
void requireFileVersion(const QString& shownPath, const QByteArray& file,
                        const std::optional<FileVersion>& expected);

}  // namespace corvel::files
