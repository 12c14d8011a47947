#pragma once
// The program's temporary files and folders, and how a writer tells its own from the user's.
//
// Every temporary name has one form: a prefix, the word "corvel-", exactly 16 lower-case letters
// or digits drawn at random, and a suffix (".<name>.corvel-k3v9....tmp" beside a file, the name
// cut and marked with a digest of it where the whole would not fit the folder's name limit;
// ".pdf-save-corvel-...." for a PDF save's folder). Only that form is ever taken for one of ours.
// A writer holds an exclusive lock (flock) on what it made (the file itself, or the lock file in
// a folder) until it is gone; the lock ends with the process, so one that nobody holds is what a
// killed writer left. Where the file system has no locks, a writer goes on unlocked and nothing
// there counts as abandoned.

#include <QByteArray>
#include <QByteArrayView>

namespace corvel::files {

inline constexpr char kTemporaryWord[] = "corvel-";
inline constexpr int kTemporaryRandomLength = 16;

// prefix + "corvel-" + 16 random letters or digits + suffix.
QByteArray temporaryName(QByteArrayView prefix, QByteArrayView suffix);
// The name has exactly that form for this prefix and suffix.
bool isTemporaryName(QByteArrayView name, QByteArrayView prefix, QByteArrayView suffix);

// Takes the lock on a file the caller has just made, for as long as fd stays open. False when
// someone else holds it or removed the file meanwhile (a remover took it for a leftover): the
// caller makes another. True without a lock where the file system has none.
bool claimFresh(int fd);
// Takes the lock on a file found on disk, without waiting. True only when the lock was had and
// the file is still linked: no live writer holds it. Open fd for writing (flock on network file
// systems needs that).
bool claimAbandoned(int fd);

}  // namespace corvel::files
