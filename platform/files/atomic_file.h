#pragma once
// The one way the program writes a file: the new bytes land whole or the old file stays as it
// was, and a failure says why in the operating system's words.

#include <QByteArrayView>
#include <QString>

#include <stdexcept>
#include <string>

namespace corvel::files {

class FileWriteError : public std::runtime_error {
 public:
  // The message reads "Cannot write <path>: <reason>", the reason being strerror(osError).
  FileWriteError(const QString& path, int osError);
  FileWriteError(const QString& path, const std::string& reason, int osError);

  const QString& path() const { return path_; }
  // The errno of the failing call; 0 when the failure was not a system call's.
  int osError() const { return osError_; }

 private:
  QString path_;
  int osError_;
};

// What a file written in place may hold for a moment after its new bytes, before it is cut to
// their length.
enum class InPlacePadding {
  // Nothing (a user's document). A write that does not shrink the file goes straight from the
  // old bytes to the new; one that does first keeps the old bytes whole in a copy in the
  // temporary folder, named in the log, so that a kill between the write and the cut (which
  // leaves the new text followed by the old tail) loses nothing.
  none,
  // Spaces (JSON, whose value trailing white space leaves as it is): the new bytes are padded to
  // the old length and flushed before the cut, so the file reads the old or the new values at
  // every step.
  spaces,
};

// Replaces the file at `path` (or creates it) with `bytes`: they go to a temporary file beside
// it, every byte checked as written, flushed to the disk and renamed over the target, which keeps
// its permissions (a symbolic link keeps pointing at the file it names). A writable file in a
// folder where no temporary file can be made is written in place instead (see InPlacePadding),
// with its old bytes kept in memory and put back when the write fails. On any failure the old
// file is unchanged and FileWriteError names the cause. Once the bytes have landed, what killed
// writes of the same file left is removed (removeLeftoversOf). Blocking; callable from any thread.
void writeFileAtomically(const QString& path, QByteArrayView bytes,
                         InPlacePadding padding = InPlacePadding::none);

// Removes what writes of `path` that were killed left behind: the temporary files beside it
// (".<name>.<random>.tmp") and the copies of its old bytes that in-place writes keep in the
// temporary folder. Only files of exactly those names, owned by this user and held by no write
// under way, are removed, each with a log record; anything else is left. Never throws. For a
// file that may go unwritten for a while (a state file, at start-up).
void removeLeftoversOf(const QString& path);

}  // namespace corvel::files
