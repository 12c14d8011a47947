#pragma once
// Open and save dialogs behind an interface: Qt's file dialog in the program, a scripted one
// in tests.

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace corvel::dialogs {

struct PickedFile {
  QString name;                 // last component of the path
  std::optional<QString> path;  // none when the platform gives no file path
  std::function<QByteArray()> readAll;
};

struct OpenFileRequest {
  QString title;
  QString filterName;      // shown to the user
  QStringList extensions;  // without the dot, e.g. "md"
  std::optional<QString> startFolder;
};

struct FileTypeGroup {
  QString label;
  QStringList extensions;  // without the dot
};

struct SaveFileRequest {
  std::vector<FileTypeGroup> typeGroups;
  QString suggestedName;
  std::optional<QString> startFolder;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // None when the user cancels.
  virtual QFuture<std::optional<PickedFile>> pickFile(const OpenFileRequest& request) = 0;
  virtual QFuture<std::optional<QString>> pickSavePath(const SaveFileRequest& request) = 0;
};

// Qt's own (non-native) dialogs, shown without an owner window, asynchronously.
class QtFileDialogs : public FileDialogs {
 public:
  QFuture<std::optional<PickedFile>> pickFile(const OpenFileRequest& request) override;
  QFuture<std::optional<QString>> pickSavePath(const SaveFileRequest& request) override;

  // Qt's filter text: the name's label with the patterns separated by spaces, which is how
  // Qt splits them ("Files (*.md *.txt)").
  static QString qtFilter(const QString& label, const QStringList& extensions);
};

// Answers from a script, in order; records every request.
class ScriptedFileDialogs : public FileDialogs {
 public:
  QFuture<std::optional<PickedFile>> pickFile(const OpenFileRequest& request) override;
  QFuture<std::optional<QString>> pickSavePath(const SaveFileRequest& request) override;

  std::deque<std::optional<QString>> openAnswers;  // paths; none = cancel
  std::deque<std::optional<QString>> saveAnswers;  // paths; none = cancel
  std::vector<OpenFileRequest> openRequests;
  std::vector<SaveFileRequest> saveRequests;
};

}  // namespace corvel::dialogs
