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

// Replaces the file at `path` (or creates it) with `bytes`: they go to a temporary file beside
// it, every byte checked as written, flushed to the disk and renamed over the target, which keeps
// its permissions (a symbolic link keeps pointing at the file it names). A writable file in a
// folder where no temporary file can be made is written in place instead, with its old bytes
// kept in memory and put back when the write fails; a shorter text is padded with spaces to the
// old length until the last step cuts them off, so a kill at any step leaves the old or the new
// text readable (the new one perhaps followed by spaces). On any failure the old file is
// unchanged and FileWriteError names the cause. Once the bytes have landed, what killed
// writes of the same file left is removed (removeLeftoversOf). Blocking; callable from any thread.
void writeFileAtomically(const QString& path, QByteArrayView bytes);

// Removes what writes of `path` that were killed left behind: the temporary files beside it
// (".<name>.<random>.tmp"). Only files of exactly that form, owned by this user and held by no
// write under way, are removed, each with a log record; anything else is left. Never throws.
// For a file that may go unwritten for a while (a state file, at start-up).
void removeLeftoversOf(const QString& path);

}  // namespace corvel::files
