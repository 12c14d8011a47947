#pragma once
// The one way the program writes a file: the new bytes land whole or the old file stays as it
// was, a file that changed since the caller read it is not replaced, and a failure says why in
// the operating system's words.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/files/file_version.h"
#include "platform/files/save_target.h"

namespace corvel::files {

class FileWriteError : public std::runtime_error {
 public:
  // The message reads "Cannot write <path>: <reason>", the reason being osReason(osError).
  FileWriteError(const QString& path, int osError);
  FileWriteError(const QString& path, const std::string& reason, int osError);

  const QString& path() const { return path_; }
  // What went wrong, without the path: "No space left on device".
  const std::string& reason() const { return reason_; }
  // The errno of the failing call; 0 when the failure was not a system call's.
  int osError() const { return osError_; }

 private:
  QString path_;
  std::string reason_;
  int osError_;
};

// The operating system's words for an errno; "it is not a regular file" for kNotRegularFile.
std::string osReason(int error);

// Replaces the file at `path` (or creates it) with `bytes` and returns the version of what it
// wrote (the digest of `bytes`). The bytes go to a temporary file of the program's own form
// beside it (temporary_file.h), every byte checked as written, flushed to the disk; then, with
// an expected version, the file at the path is compared with it (FileChangedError, nothing
// replaced, when it holds other content), and the temporary file is renamed over it at once,
// keeping its permissions (a symbolic link stays and the file it names gets the bytes, also
// when that is still to be made: save_target.h). What is left unguarded is the moment between
// that comparison and the rename: a file another program renames in just then, or writes into
// the compared file in place, is replaced.
//
// A writable file in a folder where no temporary file can be made, or that a rename cannot
// replace (EBUSY: a file that is a mount point), is written in place instead:
// its old bytes are read through the descriptor that writes it, compared with the expected
// version there, kept in memory and put back when the write fails. A shorter text is padded with
// spaces to the old length until the last step cuts them off. A kill between two steps leaves
// the old or the new text readable (the new one perhaps followed by spaces); a kill inside the
// one write call that lays the new bytes over the old can leave a file whose start is new and
// whose rest is old, which no file system call can make whole.
//
// Only a regular file is replaced or read: a pipe or a device at the path (or in its place at
// any later step) is refused at once, "it is not a regular file", and left as it was.
//
// On any failure the old file is unchanged and FileWriteError names the cause. Once the bytes
// have landed, what killed writes of the same file left is removed (removeLeftoversOf).
// Blocking; callable from any thread.
//
// Once renamed, the path must open the file written (its device and inode, or its bytes where a
// file system numbers a renamed file anew); otherwise the save fails with FileWriteError
// instead of reporting a file it did not write.
FileVersion writeFileAtomically(const QString& path, QByteArrayView bytes,
                                const std::optional<FileVersion>& expected = std::nullopt);
// The same for a path in the file system's bytes.
FileVersion writeFileAtomically(const NativePath& path, QByteArrayView bytes,
                                const std::optional<FileVersion>& expected = std::nullopt);

// Writes `bytes` over the existing file `target` that `path` resolved to, by the in-place road
// above (old bytes compared with `expected` through the writing descriptor, kept and put back
// on failure), for a file that a rename cannot replace: a mount point. `why` is logged with it.
FileVersion writeFileInPlace(const NativePath& path, const SaveTarget& target, QByteArrayView bytes,
                             const std::optional<FileVersion>& expected, const std::string& why);

// The same for a path worked out once for this save (save_target.h): the file it names is not
// looked up again; a path that names none fails with the reason found then.
FileVersion writeFileAtomically(const SavePath& path, QByteArrayView bytes,
                                const std::optional<FileVersion>& expected = std::nullopt);

// The whole file at `path`, read through one descriptor; none, with the errno (or
// kNotRegularFile, regular_file.h) in `error`, when it cannot be opened or read.
std::optional<QByteArray> readFileAt(const QByteArray& path, int* error);

// Whether `path` now opens the file that `written` describes (its device and inode), or, on a
// file system that numbers a renamed file anew, a file holding exactly `bytes`.
bool pathOpensWritten(const QByteArray& path, const struct stat& written, QByteArrayView bytes);

// Gives the file open at fd (new, made to replace `existing`) the old file's owner and group
// where the saver may (an administrator saving someone's file), else the group alone where the
// saver belongs to it (a file shared by a group's members stays theirs), and then its permission
// bits; 0, or the errno of setting the bits. An owner that cannot be kept makes the file the
// saver's, as with any editor, and is logged only. `path` names the file in the log.
int keepOwnerAndMode(const QString& path, const struct stat& existing, int fd);

// Removes what writes of `path` that were killed left behind: temporary files beside it of
// exactly the program's form for this file, owned by this user and held by no write under way,
// each with a log record. Anything else (a user's ".notes.txt.old.tmp") is left. Never throws.
// For a file that may go unwritten for a while (a state file, at start-up).
void removeLeftoversOf(const QString& path);
void removeLeftoversOf(const NativePath& path);

}  // namespace corvel::files
