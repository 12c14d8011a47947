// The writer and the file version with fewer threads than they ask for: the digest's helpers
// and the write's own digest thread only speed the work up, so every write and read gives the
// same version as with all of its threads, and none ends the program.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "platform/files/atomic_file.h"
#include "platform/files/file_version.h"
#include "platform/testing/test_support.h"
#include "platform/threads/thread_start.h"

namespace corvel::files {
namespace {

TEST(DigestThreads, WritesAndReadsGiveTheVersionWhenThreadsCannotStart) {
  constexpr qsizetype kPiece = 4 << 20;
  QByteArray bytes(3 * kPiece + 5, '\0');  // four pieces: the most helpers a digest asks for
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + i / 4099);
  QByteArray other = bytes;
  other[kPiece + 1] = char(other[kPiece + 1] ^ 1);
  const FileVersion expected = versionOfBytes(bytes);
  const FileVersion expectedOther = versionOfBytes(other);

  struct Case {
    const char* name;
    std::function<bool(int start)> refuse;  // by the number of the start, from 1
  };
  const std::vector<Case> cases = {
      {"no thread", [](int) { return true; }},
      {"one thread", [](int n) { return n > 1; }},
      {"every second", [](int n) { return n % 2 == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("file.bin");
    std::atomic<int> starts{0};
    const threads::ScopedThreadStartFaults faults([&] { return c.refuse(++starts); });
    EXPECT_EQ(versionOfBytes(bytes), expected);
    EXPECT_EQ(writeFileAtomically(path, bytes), expected);
    EXPECT_EQ(fileVersionAt(path), expected);
    // The check before the replace reads the file again.
    EXPECT_EQ(writeFileAtomically(path, other, expected), expectedOther);
    EXPECT_THROW(writeFileAtomically(path, bytes, expected), FileChangedError);
    EXPECT_EQ(testing_support::readFile(path), other);
    EXPECT_GT(starts, 0);
  }
}

}  // namespace
}  // namespace corvel::files
