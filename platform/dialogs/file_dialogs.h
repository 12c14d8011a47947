#pragma once
// The program's dialogs behind an interface (open, save, and questions with buttons): Qt's
// dialogs in the program, a scripted one in tests. Qt's open as children of the window that
// asked, centred over it.

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QWidget>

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

// A modal question with buttons in a fixed order.
struct QuestionRequest {
  QString title;
  QString text;
  QStringList buttons;    // in the order shown
  int defaultButton = -1;  // pressed by Enter; -1 for none
  int cancelButton = 0;   // the answer to Escape, to closing the dialog, to no answer at all
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // None when the user cancels.
  virtual QFuture<std::optional<PickedFile>> pickFile(const OpenFileRequest& request) = 0;
  virtual QFuture<std::optional<QString>> pickSavePath(const SaveFileRequest& request) = 0;
  // The index of the button pressed; the cancel button's when the question went unanswered.
  virtual QFuture<int> ask(const QuestionRequest& request) = 0;
};

// Qt's own (non-native) dialogs, window-modal children of the owner window, asynchronously.
class QtFileDialogs : public FileDialogs {
 public:
  // `ownerWindow` gives the window the dialogs belong to; without one (or when it gives none)
  // it is the active window.
  explicit QtFileDialogs(std::function<QWidget*()> ownerWindow = {});

  QFuture<std::optional<PickedFile>> pickFile(const OpenFileRequest& request) override;
  QFuture<std::optional<QString>> pickSavePath(const SaveFileRequest& request) override;
  QFuture<int> ask(const QuestionRequest& request) override;

  // Qt's filter text: the name's label with the patterns separated by spaces, which is how
  // Qt splits them ("Files (*.md *.txt)").
  static QString qtFilter(const QString& label, const QStringList& extensions);

 private:
  QWidget* owner() const;
  std::function<QWidget*()> ownerWindow_;
};

// Shows the question as a window-modal child of `owner`'s window (none: a window of its own);
// the future gives the index of the pressed button, the cancel button's when dismissed.
QFuture<int> showQuestion(QWidget* owner, const QuestionRequest& request);

// Answers from a script, in order; records every request.
class ScriptedFileDialogs : public FileDialogs {
 public:
  QFuture<std::optional<PickedFile>> pickFile(const OpenFileRequest& request) override;
  QFuture<std::optional<QString>> pickSavePath(const SaveFileRequest& request) override;
  QFuture<int> ask(const QuestionRequest& request) override;

  std::deque<std::optional<QString>> openAnswers;  // paths; none = cancel
  std::deque<std::optional<QString>> saveAnswers;  // paths; none = cancel
  // Button texts; a question without a scripted answer, or answered with a text it does not
  // offer, gets its cancel button.
  std::deque<QString> questionAnswers;
  std::vector<OpenFileRequest> openRequests;
  std::vector<SaveFileRequest> saveRequests;
  std::vector<QuestionRequest> questionRequests;
};

}  // namespace corvel::dialogs
