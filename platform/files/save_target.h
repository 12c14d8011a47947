#pragma once
// Which file a save's path stands for, for everything that writes or queues a save.

#include <QByteArray>
#include <QString>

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

// The file a save of `path` writes, as the file system's own bytes: its folder resolved by the
// kernel (realpath), and a final symbolic link followed hop by hop (a relative target from the
// link's real folder) also to a target still to be made, so that every path to one file gives
// one name and a link stays a link. Names that do not decode in the user's encoding (a link to
// a file named on another system) stay as they are: only messages decode them.
//
// Throws FileWriteError naming `path` with the kernel's own error where the kernel would refuse
// the save: a folder part that is missing or not a folder (ENOENT, ENOTDIR, also for ".." after
// it), a path or link text that ends in "/" or names a folder (EISDIR), a loop or more than 40
// links (ELOOP).
QByteArray saveTarget(const NativePath& path);
QByteArray saveTarget(const QString& path);

// What a native path's last "/" divides, for paths saveTarget gave.
QByteArray folderOfPath(const QByteArray& path);
QByteArray nameOfPath(const QByteArray& path);

}  // namespace corvel::files
