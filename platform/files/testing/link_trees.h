#pragma once
// For tests: folders of symbolic links made from a table, and what a folder holds, so that a
// test can tell that a save left every link as it was and made only what it should.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

namespace corvel::files::testing {

// A link in a test folder: its name there and its text as written.
struct Link {
  QString name;
  QByteArray text;
};

// The folders made first, then the links; a link text that starts with "/" is made absolute
// with `root` before it.
inline void makeLinks(const QString& root, const QStringList& folders,
                      const std::vector<Link>& links) {
  for (const QString& folder : folders) ASSERT_TRUE(QDir(root).mkpath(folder));
  for (const Link& l : links) {
    const QByteArray text = l.text.startsWith('/') ? QFile::encodeName(root) + l.text : l.text;
    ASSERT_EQ(::symlink(text.constData(), QFile::encodeName(root + '/' + l.name).constData()), 0)
        << l.name.toStdString();
  }
}

// Links from `first` through `count` links ("hop1".. on), the last one naming `end`.
inline std::vector<Link> chainOf(int count, const QString& first, const QByteArray& end) {
  std::vector<Link> chain;
  for (int i = 0; i < count; ++i) {
    chain.push_back({i == 0 ? first : "hop" + QString::number(i),
                     i + 1 == count ? end : "hop" + QByteArray::number(i + 1)});
  }
  return chain;
}

// Everything under a folder by relative path: a file's bytes, "<folder>", or "<link to TEXT>"
// with the link's own text; a linked folder is not entered.
inline std::map<QString, QByteArray> treeOf(const QString& root) {
  std::map<QString, QByteArray> tree;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    QByteArray& entry = tree[QDir(root).relativeFilePath(path)];
    if (info.isSymLink()) {
      entry = "<link to " +
              QByteArray::fromStdString(
                  std::filesystem::read_symlink(QFile::encodeName(path).toStdString()).string()) +
              ">";
    } else if (info.isDir()) {
      entry = "<folder>";
    } else {
      QFile f(path);
      entry = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
  }
  return tree;
}

}  // namespace corvel::files::testing
