#pragma once
// For tests: what another program may do to a file that a tab holds, and whether it changes the
// file's content. Only a change of content may refuse the tab's next save over the file.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace corvel::files::testing {

struct ChangeElsewhere {
  const char* name;
  std::function<void(const QString& path)> change;
  bool contentChanged;
};

// New times, the same bytes on a new inode, and a change of the same size with its times put back.
inline std::vector<ChangeElsewhere> changesElsewhere() {
  const auto statOf = [](const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st;
  };
  const auto setTimes = [](const QString& path, const struct stat& as) {
    const struct timespec times[2] = {as.st_atim, as.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
  };
  const auto bytesOf = [](const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  return {
      {"touched",
       [=](const QString& path) {
         struct stat st = statOf(path);
         st.st_mtim.tv_sec += 3600;
         st.st_atim.tv_sec += 3600;
         setTimes(path, st);
       },
       false},
      {"the same bytes on a new inode",
       [=](const QString& path) {
         const QString copy = path + QStringLiteral(".copy");
         QFile f(copy);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         ASSERT_EQ(f.write(bytesOf(path)), QFile(path).size());
         f.close();
         ASSERT_EQ(
             std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()),
             0);
       },
       false},
      {"a same-size change with its times put back",
       [=](const QString& path) {
         const struct stat st = statOf(path);
         QByteArray other = bytesOf(path);
         for (char& c : other) c = c == 'x' ? 'y' : 'x';
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         ASSERT_EQ(f.write(other), other.size());
         f.close();
         setTimes(path, st);
       },
       true},
  };
}

}  // namespace corvel::files::testing
