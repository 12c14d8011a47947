#include "platform/files/file_version.h"

#include <QFile>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files/atomic_file.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/regular_file.h"
#include "platform/threads/thread_start.h"

namespace corvel::files {
namespace {

// SHA-256 over one file or byte run, as it comes.
class Digest {
 public:
  // The state OpenSSL keeps for the calling thread goes with each digest: the pool threads
  // that make most of them may still run when the process ends, past OpenSSL's own clean-up.
  ~Digest() {
    context_.reset();
    OPENSSL_thread_stop();
  }
  Digest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  void add(const void* data, size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  FileVersion finish(std::int64_t size) {
    FileVersion v;
    v.size = size;
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), v.digest.data(), &length);
    return v;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// A file's digest is SHA-256 over the SHA-256 of each piece of 4 MB, so that the pieces of a
// large file are read and hashed side by side: a save checks its file at the speed of a few
// cores, not of one.
constexpr std::int64_t kPiece = 4 << 20;
constexpr int kMostThreads = 4;

// Runs hashPiece(i) for every piece, on up to kMostThreads threads (this one among them); 0, or
// the first errno one of them gave.
int forEachPiece(std::int64_t pieces, const std::function<int(std::int64_t)>& hashPiece) {
  const int threads = int(std::min<std::int64_t>(pieces, kMostThreads));
  std::atomic<std::int64_t> next{0};
  std::atomic<int> failure{0};
  const auto work = [&] {
    for (std::int64_t i; failure == 0 && (i = next++) < pieces;) {
      if (const int error = hashPiece(i)) failure = error;
    }
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(size_t(threads));
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.push_back(corvel::threads::startThread([&] {
        work();
        OPENSSL_thread_stop();
      }));
    } catch (const std::system_error&) {
      break;  // the helpers only speed it up: the threads there are take every piece
    }
  }
  work();
  for (std::jthread& helper : helpers) helper.join();
  return failure;
}

FileVersion versionOfPieces(std::int64_t size, const std::vector<std::array<unsigned char, 32>>& pieces) {
  Digest whole;
  for (const auto& piece : pieces) whole.add(piece.data(), piece.size());
  return whole.finish(size);
}

std::int64_t pieceCount(std::int64_t size) { return std::max<std::int64_t>(1, (size + kPiece - 1) / kPiece); }
// The length of piece i of a content of `size` bytes.
std::int64_t pieceLength(std::int64_t i, std::int64_t size) { return std::min(kPiece, size - i * kPiece); }

std::array<unsigned char, 32> digestOfPiece(const char* data, std::int64_t length) {
  Digest piece;
  piece.add(data, size_t(length));
  return piece.finish(length).digest;
}

// The version of the open file of `size` bytes; none with errno in `error` on a failed read, or
// when the file turned out shorter or longer meanwhile (EAGAIN).
std::optional<FileVersion> versionRead(int fd, std::int64_t size, int* error) {
  std::vector<std::array<unsigned char, 32>> digests(size_t(pieceCount(size)));
  const int failed = forEachPiece(std::int64_t(digests.size()), [&](std::int64_t i) {
    const std::int64_t start = i * kPiece;
    const std::int64_t length = pieceLength(i, size);
    std::unique_ptr<char[]> buffer(new char[size_t(std::max<std::int64_t>(length, 1))]);
    for (std::int64_t done = 0; done < length;) {
      const ssize_t n = ::pread(fd, buffer.get() + done, size_t(length - done), off_t(start + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EAGAIN;
      done += n;
    }
    digests[size_t(i)] = digestOfPiece(buffer.get(), length);
    return 0;
  });
  if (failed == 0) {
    char more;
    ssize_t n;
    do {
      n = ::pread(fd, &more, 1, off_t(size));
    } while (n < 0 && errno == EINTR);
    if (n != 0) {
      *error = n < 0 ? errno : EAGAIN;
      return std::nullopt;
    }
    return versionOfPieces(size, digests);
  }
  *error = failed;
  return std::nullopt;
}

}  // namespace

FileVersion versionOfBytes(QByteArrayView bytes) {
  std::vector<std::array<unsigned char, 32>> digests(size_t(pieceCount(bytes.size())));
  forEachPiece(std::int64_t(digests.size()), [&](std::int64_t i) {
    digests[size_t(i)] = digestOfPiece(bytes.data() + i * kPiece, pieceLength(i, bytes.size()));
    return 0;
  });
  return versionOfPieces(bytes.size(), digests);
}

std::optional<FileVersion> fileVersionAt(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  int error = 0;
  const FileDescriptor fd = openRegularFile(QFile::encodeName(path), O_RDONLY, &error);
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  return versionRead(fd.get(), std::int64_t(st.st_size), &error);
}

const std::string& FileChangedError::reason() {
  static const std::string r =
      "it was changed elsewhere since this tab read or saved it. Use Save As to keep both versions";
  return r;
}

FileChangedError::FileChangedError(const QString& path)
    : std::runtime_error("Cannot save " + path.toStdString() + ": " + reason()), path_(path) {}

namespace {

// What tells that nothing took the file's place or wrote into it: a write changes the change
// time, which no program can set back.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The content of the file at `file` compared; true when it was still the file at the path, the
// same as when its reading began, once the comparison was done.
bool compareOnce(const QString& shownPath, const QByteArray& file, const FileVersion& expected) {
  int openError = 0;
  const FileDescriptor fd = openRegularFile(file, O_RDONLY, &openError);
  if (fd.get() < 0) {
    if (openError == ENOENT) return true;
    throw FileWriteError(shownPath, openError);
  }
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) throw FileWriteError(shownPath, errno);
  if (std::int64_t(before.st_size) != expected.size) throw FileChangedError(shownPath);
  int error = 0;
  const std::optional<FileVersion> now = versionRead(fd.get(), expected.size, &error);
  if (!now && error == EAGAIN) throw FileChangedError(shownPath);  // its length changed meanwhile
  if (!now) throw FileWriteError(shownPath, error);
  if (*now != expected) throw FileChangedError(shownPath);
  struct stat after {};
  struct stat atPath {};
  return ::fstat(fd.get(), &after) == 0 && sameFile(before, after) &&
         ::stat(file.constData(), &atPath) == 0 && sameFile(before, atPath);
}

}  // namespace

void requireFileVersion(const QString& shownPath, const QByteArray& file,
                        const std::optional<FileVersion>& expected) {
  if (!expected) return;
  // Something that changed the file while its content was read is looked at again: only the
  // content decides.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (compareOnce(shownPath, file, *expected)) return;
  }
  throw FileChangedError(shownPath);
}

}  // namespace corvel::files
