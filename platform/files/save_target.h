#pragma once
// Which file a save's path stands for, for everything that writes or queues a save.

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include "platform/files/file_descriptor.h"

namespace corvel::files {

// A path as the file system names it, and the text messages show for it. A path the program
// holds as text is encoded once; one the file system gave (a link's target, a folder's entry)
// keeps its bytes, also where they do not decode.
struct NativePath {
  QByteArray bytes;
  QString shown;

  static NativePath fromText(const QString& path);
  static NativePath fromBytes(const QByteArray& bytes);
};

// The file a save writes: the folder it is in, held open, and its name there.
class SaveTarget {
 public:
  // A path the kernel opens for the file: its real path, or, where that is longer than a path
  // may be, one through the folder's descriptor that this value holds open. Valid while the
  // value (or a copy) lives.
  const QByteArray& file() const { return file_; }
  // The file's real path; none where it is longer than a path may be.
  std::optional<QByteArray> realPath() const {
    return folder_ ? std::nullopt : std::optional(file_);
  }
  // For messages: the real path, or the path given where the real one cannot be named.
  const QString& shown() const { return shown_; }
  // The same for every path to the one file: its folder's device and inode, and its name.
  const QByteArray& key() const { return key_; }

 private:
  friend std::optional<SaveTarget> findSaveTarget(const NativePath& path, int* error);
  std::shared_ptr<const FileDescriptor> folder_;
  QByteArray file_;  // the real path, unless folder_ is held for it
  QString shown_;
  QByteArray key_;
};

// The file a save of `path` writes, found as the kernel looks a path up, one name at a time
// from a folder held open: every symbolic link on the way counted toward the kernel's 40, a
// final link followed hop by hop (a relative target from the link's real folder) also to a
// target still to be made, so that every path to one file gives one file and a link stays a
// link. The kernel's own answer at each step decides what is refused, and a path the kernel
// opens is found whatever the length of its real path. Names that do not decode in the user's
// encoding stay as they are: only messages decode them.
//
// Throws FileWriteError naming `path` with the kernel's own error where the kernel would refuse
// the save: a path longer than a path may be or a name longer than a name may be
// (ENAMETOOLONG), a folder part that is missing, not a folder or not searchable (ENOENT,
// ENOTDIR, EACCES, also for ".." after it), a path or link text that ends in "/" or names a
// folder (EISDIR, ENOTDIR), a loop or more than 40 links in all (ELOOP).
SaveTarget resolveSaveTarget(const NativePath& path);
// The same without throwing: none, with the errno in `error`, where the kernel would refuse it.
std::optional<SaveTarget> findSaveTarget(const NativePath& path, int* error);

// One save's path, worked out once (blocking: off the UI thread): the path as given, and the
// file it stands for or why it names none. The save queue's key, the writer and the PDF save all
// take this one value, so that a save is queued under the file it then writes.
struct SavePath {
  NativePath given;
  std::optional<SaveTarget> target;  // none when the path names no file the kernel would write
  std::exception_ptr refused;        // then: the FileWriteError that says why
  // target's key; for a path that names none, the path made absolute, so that it still gets
  // its turn and its save fails with the reason.
  QByteArray key;
};
SavePath resolveSavePath(const QString& path);

// What a native path's last "/" divides, for paths a SaveTarget gave.
QByteArray folderOfPath(const QByteArray& path);
QByteArray nameOfPath(const QByteArray& path);

}  // namespace corvel::files
