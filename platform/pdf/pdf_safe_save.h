#pragma once
// Replaces a PDF file without ever leaving the user with neither the old nor the new one: the
// bytes go into a new folder beside the destination, the old file moves aside into it, the new
// one moves in, and the old one goes back when that fails. File system steps sit behind a small
// interface so tests can make each of them fail.

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace corvel::pdf {

// A file system failure; path names the file concerned.
class PdfFileSystemError : public std::runtime_error {
 public:
  PdfFileSystemError(const std::string& message, QString path)
      : std::runtime_error(message), path_(std::move(path)) {}
  const QString& path() const { return path_; }

 private:
  QString path_;
};

class SafeSaveFileSystem {
 public:
  virtual ~SafeSaveFileSystem() = default;
  // A new, empty folder inside parent whose name begins with prefix.
  virtual QString createFolder(const QString& parent, const QString& prefix);
  // All bytes written and flushed to the disk.
  virtual void writeFile(const QString& path, const QByteArray& bytes);
  virtual void rename(const QString& from, const QString& to);
  virtual void removeFolder(const QString& path);
  virtual bool exists(const QString& path);
};

struct SafeSaveResult {
  QString destination;             // the file written (a symlink's target)
  std::optional<QString> warning;  // the temporary folder could not be removed
};

inline constexpr const char* kSafeSaveFolderPrefix = ".pdf-save-";

// Writes bytes to destination by the safe replacement. A destination that is a symbolic link
// is written through to its target, and an existing file's permission bits are kept.
SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes,
                                 SafeSaveFileSystem& fs);
SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes);

}  // namespace corvel::pdf
