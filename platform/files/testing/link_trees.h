#pragma once
// For tests: folders of symbolic links made from a table, and what a folder holds, so that a
// test can tell that a save left every link as it was and made only what it should.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Bytes in a test's failure: runs of one byte shortened, so that a tree of long names stays
// readable.
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
  std::string shown;
  for (qsizetype i = 0; i < bytes.size();) {
    qsizetype run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    if (run > 8) {
      shown += "<" + std::to_string(run) + " x " + bytes[i] + ">";
    } else {
      shown.append(bytes.constData() + i, size_t(run));
    }
    i += run;
  }
  *out << '"' << shown << '"';
}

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

// The last name of a path in bytes.
inline QByteArray nameOfLast(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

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
// is its own entry): a file's bytes, "<folder>", or "<link to TEXT>" with the link's own text
// (an absolute one with the root's path as "<root>"); a linked folder is not entered. Read one
// name at a time from open folders, so that a tree deeper than a path may be long is read too.
using Tree = std::map<QByteArray, QByteArray>;

namespace detail {

inline void readTree(int folder, const QByteArray& prefix, const QByteArray& root, Tree& tree) {
  DIR* dir = ::fdopendir(::dup(folder));
  ASSERT_NE(dir, nullptr) << prefix.constData();
  std::vector<QByteArray> names;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const QByteArray& name : names) {
    const QByteArray key = prefix.isEmpty() ? name : prefix + '/' + name;
    struct stat st {};
    ASSERT_EQ(::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW), 0) << key.constData();
    QByteArray& entry = tree[key];
    if (S_ISLNK(st.st_mode)) {
      QByteArray text(8192, '\0');
      const ssize_t n = ::readlinkat(folder, name.constData(), text.data(), size_t(text.size()));
      text.truncate(n < 0 ? 0 : n);
      if (text.startsWith(root + '/')) text = "<root>" + text.mid(root.size());
      entry = "<link to " + text + ">";
    } else if (S_ISDIR(st.st_mode)) {
      entry = "<folder>";
      const int inner =
          ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ASSERT_GE(inner, 0) << key.constData();
      readTree(inner, key, root, tree);
      ::close(inner);
    } else if (S_ISREG(st.st_mode)) {
      const int file = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      entry = file < 0 ? QByteArray("<unreadable>") : QByteArray();
      char chunk[4096];
      for (ssize_t n; file >= 0 && (n = ::read(file, chunk, sizeof chunk)) > 0;)
        entry.append(chunk, n);
      if (file >= 0) ::close(file);
    } else {
      entry = "<not a file>";
    }
  }
}

// The folder that holds `path` (relative to the open folder `at`, every folder part a real
// folder), opened one name at a time; made where `make` and missing.
inline int openFolderOf(int at, const QByteArray& path, bool make) {
  int folder = ::dup(at);
  const QList<QByteArray> names = path.split('/');
  for (qsizetype i = 0; i + 1 < names.size() && folder >= 0; ++i) {
    if (names[i].isEmpty()) continue;
    if (make) ::mkdirat(folder, names[i].constData(), 0755);
    const int inner = ::openat(folder, names[i].constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = inner;
  }
  return folder;
}

}  // namespace detail

inline Tree treeOf(const QString& root) {
  Tree tree;
  const QByteArray base = QFile::encodeName(root);
  const int folder = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(folder, 0) << root.toStdString();
  if (folder < 0) return tree;
  detail::readTree(folder, QByteArray(), base, tree);
  ::close(folder);
  return tree;
}

// Names as another system's archive leaves them: GBK bytes, which do not decode as UTF-8.
inline const QByteArray kGbkNotes = "\xb1\xca\xbc\xc7";    // 笔记
inline const QByteArray kGbkChinese = "\xd6\xd0\xce\xc4";  // 中文

// A path whose save the kernel decides, in a folder made from the case. What is expected of a
// save is what the kernel does with the path on a twin of the tree (kernelAnswer); `target` and
// `error` say what that is, so that a row states what it shows.
struct KernelPathCase {
  const char* name;
  std::vector<QByteArray> folders;                          // made first, names in bytes
  std::vector<std::pair<QByteArray, QByteArray>> files;     // name in bytes, content
  std::vector<Link> links;
  QString saved;      // the path saved, relative to the folder
  QByteArray target;  // where the bytes land; empty when the save is refused
  int error = 0;      // the kernel's errno for a refused save
};

// Folder names of 200 bytes, so that few of them make a real path longer than a path may be.
inline QByteArray deepFolders(int count, char letter) {
  QByteArray path;
  for (int i = 0; i < count; ++i) path += (i ? "/" : "") + QByteArray(200, letter);
  return path;
}

inline std::vector<KernelPathCase> kernelPathCases() {
  std::vector<Link> folderLinkThen40{{"d", "."}};
  for (const Link& l : chainOf(40, "c40", "end.md")) folderLinkThen40.push_back(l);
  std::vector<Link> folderLinkThen39{{"d", "."}};
  for (const Link& l : chainOf(39, "c39", "end.md")) folderLinkThen39.push_back(l);
  QString through40FolderLinks;
  for (int i = 0; i < 40; ++i) through40FolderLinks += "d/";
  // Two links of 11 folders each reach a folder whose real path is some 4,500 bytes long.
  const QByteArray first = deepFolders(11, 'a');
  const QByteArray second = deepFolders(11, 'b');
  const QByteArray deep = first + '/' + second;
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
      {"'..' after a regular file",
       {},
       {{"plain.md", "plain"}},
       {},
       "plain.md/../y.md",
       {},
       ENOTDIR},
      {"'..' after a missing folder", {}, {}, {}, "missing/../x.md", {}, ENOENT},
      {"a link whose text ends in '/'", {}, {}, {{"x.md", "new.md/"}}, "x.md", {}, EISDIR},
      {"a path that ends in '/'", {}, {}, {}, "y.md/", {}, EISDIR},
      {"a regular file followed by '/'", {}, {{"plain.md", "plain"}}, {}, "plain.md/", {}, EISDIR},
      {"a folder link, then 40 final links", {}, {}, folderLinkThen40, "d/c40", {}, ELOOP},
      {"a folder link, then 39 final links", {}, {}, folderLinkThen39, "d/c39", "end.md"},
      {"40 folder links, then a new file",
       {},
       {},
       {{"d", "."}},
       through40FolderLinks + "x.md",
       "x.md"},
      {"41 folder links", {}, {}, {{"d", "."}}, through40FolderLinks + "d/x.md", {}, ELOOP},
      {"a name longer than 255 bytes", {}, {}, {}, QString(256, u'n'), {}, ENAMETOOLONG},
      {"a path longer than a path may be",
       {"x"},
       {},
       {},
       "x/" + QString("./").repeated(2048) + "n.md",
       {},
       ENAMETOOLONG},
      {"a short path to a file whose real path is longer than a path may be",
       {deep},
       {{deep + "/notes.md", "old line"}},
       {{"l1", first}, {QFile::decodeName(first) + "/l2", second}},
       "l1/l2/notes.md",
       deep + "/notes.md"},
      {"a short path to a new file in such a folder",
       {deep},
       {},
       {{"l1", first}, {QFile::decodeName(first) + "/l2", second}},
       "l1/l2/new.md",
       deep + "/new.md"},
  };
}

// Makes the case's folders, files and links under root, one name at a time (a folder may lie
// deeper than a path may be long).
inline void makeKernelPathCase(const QString& root, const KernelPathCase& c) {
  const int base = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  for (const QByteArray& folder : c.folders) {
    const int in = detail::openFolderOf(base, folder + "/.", true);
    ASSERT_GE(in, 0) << folder.toHex().toStdString();
    ::close(in);
  }
  for (const auto& [name, content] : c.files) {
    const int in = detail::openFolderOf(base, name, false);
    ASSERT_GE(in, 0) << name.toHex().toStdString();
    const int fd =
        ::openat(in, nameOfLast(name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(in);
    ASSERT_GE(fd, 0) << name.toHex().toStdString();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
  }
  for (const Link& l : c.links) {
    const QByteArray name = QFile::encodeName(l.name);
    const QByteArray text = l.text.startsWith('/') ? QFile::encodeName(root) + l.text : l.text;
    const int in = detail::openFolderOf(base, name, false);
    ASSERT_GE(in, 0) << l.name.toStdString();
    ASSERT_EQ(::symlinkat(text.constData(), in, nameOfLast(name).constData()), 0)
        << l.name.toStdString();
    ::close(in);
  }
  ::close(base);
}

// What the kernel does with the case's path: on a twin of its tree, the errno of
// open(O_WRONLY | O_CREAT), or, once the file it opened holds `bytes`, the tree.
struct KernelAnswer {
  int error = 0;
  Tree tree;
};

inline KernelAnswer kernelAnswer(const KernelPathCase& c, const QByteArray& bytes) {
  QTemporaryDir twin;
  makeKernelPathCase(twin.path(), c);
  const QByteArray path = QFile::encodeName(twin.filePath(c.saved));
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  KernelAnswer answer;
  if (fd < 0) {
    answer.error = errno;
  } else {
    EXPECT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
  }
  answer.tree = treeOf(twin.path());
  return answer;
}

}  // namespace corvel::files::testing
