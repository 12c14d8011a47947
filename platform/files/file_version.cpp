#include "platform/files/file_version.h"

#include <QFile>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/files/atomic_file.h"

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

// The version of the open file read from its start; none with errno in `error` on a failed read.
std::optional<FileVersion> versionRead(int fd, int* error) {
  Digest digest;
  std::int64_t size = 0;
  static constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return std::nullopt;
    }
    if (n == 0) return digest.finish(size);
    digest.add(chunk.get(), size_t(n));
    size += n;
  }
}

class ReadDescriptor {
 public:
  explicit ReadDescriptor(const QByteArray& file)
      : fd_(::open(file.constData(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadDescriptor(const ReadDescriptor&) = delete;
  ReadDescriptor& operator=(const ReadDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileVersion versionOfBytes(QByteArrayView bytes) {
  Digest digest;
  digest.add(bytes.data(), size_t(bytes.size()));
  return digest.finish(bytes.size());
}

std::optional<FileVersion> fileVersionAt(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const ReadDescriptor fd(QFile::encodeName(path));
  int error = 0;
  return fd.get() < 0 ? std::nullopt : versionRead(fd.get(), &error);
}

FileChangedError::FileChangedError(const QString& path)
    : std::runtime_error("Cannot save " + path.toStdString() +
                         ": it was changed elsewhere after this tab read or saved it; use Save As "
                         "to keep both versions"),
      path_(path) {}

void requireFileVersion(const QString& shownPath, const QByteArray& file,
                        const std::optional<FileVersion>& expected) {
  if (!expected) return;
  const ReadDescriptor fd(file);
  if (fd.get() < 0) {
    if (errno == ENOENT) return;
    throw FileWriteError(shownPath, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw FileWriteError(shownPath, errno);
  if (std::int64_t(st.st_size) != expected->size) throw FileChangedError(shownPath);
  int error = 0;
  const std::optional<FileVersion> now = versionRead(fd.get(), &error);
  if (!now) throw FileWriteError(shownPath, error);
  if (*now != *expected) throw FileChangedError(shownPath);
}

}  // namespace corvel::files
