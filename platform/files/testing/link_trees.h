#pragma once
// For tests: folders of symbolic links made from a table, and what a folder holds, so that a
// test can tell that a save left every link as it was and made only what it should.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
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

// What a folder holds, by relative path in the file system's bytes (a name that does not decode
// is its own entry): a file's bytes, "<folder>", or "<link to TEXT>" with the link's own text; a
// linked folder is not entered.
using Tree = std::map<QByteArray, QByteArray>;

inline Tree treeOf(const QString& root) {
  namespace fs = std::filesystem;
  const fs::path base(QFile::encodeName(root).toStdString());
  Tree tree;
  for (fs::recursive_directory_iterator it(base), end; it != end; ++it) {
    const fs::path& path = it->path();
    QByteArray& entry =
        tree[QByteArray::fromStdString(path.lexically_relative(base).native())];
    if (it->is_symlink()) {
      entry = "<link to " + QByteArray::fromStdString(fs::read_symlink(path).native()) + ">";
    } else if (it->is_directory()) {
      entry = "<folder>";
    } else {
      std::ifstream in(path, std::ios::binary);
      entry = in ? QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}))
                 : QByteArray("<unreadable>");
    }
  }
  return tree;
}

// Names as another system's archive leaves them: GBK bytes, which do not decode as UTF-8.
inline const QByteArray kGbkNotes = "\xb1\xca\xbc\xc7";    // 笔记
inline const QByteArray kGbkChinese = "\xd6\xd0\xce\xc4";  // 中文

// A path whose save the kernel decides, in a folder made from the case.
struct KernelPathCase {
  const char* name;
  std::vector<QByteArray> folders;                          // made first, names in bytes
  std::vector<std::pair<QByteArray, QByteArray>> files;     // name in bytes, content
  std::vector<Link> links;
  QString saved;      // the path saved, relative to the folder
  QByteArray target;  // where the bytes land; empty when the save is refused
  int error = 0;      // the kernel's errno for a refused save
};

inline std::vector<KernelPathCase> kernelPathCases() {
  return {
      {"a link to a file whose name is not UTF-8",
       {},
       {{kGbkNotes + ".txt", "old line"}},
       {{"notes.txt", kGbkNotes + ".txt"}},
       "notes.txt",
       kGbkNotes + ".txt"},
      {"a link going up into a folder whose name is not UTF-8",
       {kGbkChinese, "links"},
       {{kGbkChinese + "/a.md", "old line"}},
       {{"links/a.md", "../" + kGbkChinese + "/a.md"}},
       "links/a.md",
       kGbkChinese + "/a.md"},
      {"a file in a folder reached through a link to such a name",
       {kGbkChinese},
       {{kGbkChinese + "/a.md", "old line"}},
       {{"books", kGbkChinese}},
       "books/a.md",
       kGbkChinese + "/a.md"},
      {"'..' after a regular file", {}, {{"plain.md", "plain"}}, {}, "plain.md/../y.md", {}, ENOTDIR},
      {"'..' after a missing folder", {}, {}, {}, "missing/../x.md", {}, ENOENT},
      {"a link whose text ends in '/'", {}, {}, {{"x.md", "new.md/"}}, "x.md", {}, EISDIR},
      {"a path that ends in '/'", {}, {}, {}, "y.md/", {}, EISDIR},
  };
}

// Makes the case's folders, files and links under root.
inline void makeKernelPathCase(const QString& root, const KernelPathCase& c) {
  const QByteArray base = QFile::encodeName(root) + '/';
  for (const QByteArray& folder : c.folders)
    ASSERT_EQ(::mkdir((base + folder).constData(), 0755), 0) << folder.toHex().toStdString();
  for (const auto& [name, content] : c.files) {
    std::ofstream out((base + name).toStdString(), std::ios::binary);
    out.write(content.constData(), content.size());
    ASSERT_TRUE(out.good()) << name.toHex().toStdString();
  }
  makeLinks(root, {}, c.links);
}

}  // namespace corvel::files::testing
