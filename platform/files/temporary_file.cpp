/*
 * Makes temporary names of one fixed form, recognises exactly that form, and takes the exclusive
 * flock that marks a temporary file as held by a writer. temporaryName and isTemporaryName share
 * kTemporaryWord and kTemporaryRandomLength. All threads draw the random part from one generator
 * guarded by a mutex. Both claims end by checking that the file still has a link, so a file that
 * was removed meanwhile is not claimed.
 */
#include "platform/files/temporary_file.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>

namespace corvel::files {
namespace {

constexpr char kRandomLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";

QByteArray randomPart() {
  static std::mutex m;
  static std::mt19937_64 random{std::random_device{}()};
  QByteArray part(kTemporaryRandomLength, '0');
  std::lock_guard lock(m);
  // sizeof counts the closing '\0', so subtracting 2 gives indices 0 to 35, which covers all 36
  // letters and digits.
  std::uniform_int_distribution<int> pick(0, int(sizeof kRandomLetters) - 2);
  for (char& c : part) c = kRandomLetters[pick(random)];
  return part;
}

bool stillLinked(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace

QByteArray temporaryName(QByteArrayView prefix, QByteArrayView suffix) {
  return prefix.toByteArray() + kTemporaryWord + randomPart() + suffix.toByteArray();
}

bool isTemporaryName(QByteArrayView name, QByteArrayView prefix, QByteArrayView suffix) {
  const QByteArrayView word(kTemporaryWord);
  if (name.size() != prefix.size() + word.size() + kTemporaryRandomLength + suffix.size())
    return false;
  if (!name.startsWith(prefix) || !name.endsWith(suffix)) return false;
  if (!name.sliced(prefix.size()).startsWith(word)) return false;
  const QByteArrayView random = name.sliced(prefix.size() + word.size(), kTemporaryRandomLength);
  for (char c : random) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool claimFresh(int fd) {
  // Only EWOULDBLOCK refuses the claim; any other flock failure goes on without a lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  return stillLinked(fd);
}

bool claimAbandoned(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 && stillLinked(fd);
}

}  // namespace corvel::files
