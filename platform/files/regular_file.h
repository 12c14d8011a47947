#pragma once
// Opening a document's file only when it is a regular file. A named pipe or a device at a
// document's path would block an open or a read for ever (and with it the save queue and the
// program's end), or take a save's bytes without keeping them: those are refused at once.

#include <QByteArray>

#include <sys/stat.h>

#include "platform/files/file_descriptor.h"

namespace corvel::files {

// Not an errno: the path names something other than a regular file (a pipe, a device, a
// socket). osReason() gives "it is not a regular file".
inline constexpr int kNotRegularFile = -1000;

// Opens `file` with `flags` (O_RDONLY, O_RDWR; a final link followed) when it is a regular
// file; an invalid descriptor with the errno, or kNotRegularFile, in `error` otherwise. Never
// waits: what the path names is looked at first without opening it (O_PATH), and the open that
// reads or writes is made non-blocking and checked again, blocking reads restored afterwards.
FileDescriptor openRegularFile(const QByteArray& file, int flags, int* error);

// Whether an lstat or fstat result is something a document may be: a regular file.
bool isRegularFile(const struct stat& st);

}  // namespace corvel::files
