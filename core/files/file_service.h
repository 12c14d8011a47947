#pragma once
// Access to document files: text read and written as UTF-8, PDF files as bytes, the open
// dialog and the save dialogs that insist on an extension fitting the kind of file.

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/dialogs/file_dialogs.h"
#include "platform/files/file_version.h"
#include "platform/files/save_target.h"

namespace corvel {

class FileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  FileException(const std::string& message, QString reason) : std::runtime_error(message), reason_(std::move(reason)) {}
  // What the user is told about the failure ("the file was not found"); empty when unknown.
  const QString& reason() const { return reason_; }

 private:
  QString reason_;
};

// Text files above this size are not opened: their text would not fit the views.
inline constexpr qint64 kMaxTextFileBytes = 256LL * 1024 * 1024;

// What a read gave: the content and the version of the file it came from (none when the system
// could not say).
template <class T>
struct FileContent {
  T content;
  std::optional<files::FileVersion> version;
};

// What a save wrote: the path and the version of the file it left there.
struct SavedFile {
  QString path;
  std::optional<files::FileVersion> version;
};

class FileService {
 public:
  explicit FileService(std::shared_ptr<dialogs::FileDialogs> dialogs);
  ~FileService();

  // The whole file decoded as UTF-8; FileException on malformed UTF-8 or a read failure.
  QFuture<FileContent<QString>> readTextFile(const QString& path);
  // All bytes of a PDF file.
  QFuture<FileContent<QByteArray>> readPdfFile(const QString& path);
  // The open dialog for md, markdown, txt and pdf files; none when cancelled. It opens in
  // `startFolder` (that of the last document opened), or in the home folder as the save
  // dialogs do.
  QFuture<std::optional<dialogs::PickedFile>> pickFile(
      const std::optional<QString>& startFolder = std::nullopt);
  // The file written, or none when the save dialog was cancelled. Writes go through the atomic
  // writer, one save of a file at a time (files::SaveQueue): a failure is a files::FileWriteError
  // naming the system's reason, the old file kept. A save to the current path is refused with
  // files::FileChangedError when the file there no longer holds `currentVersion` (what the caller
  // read or wrote). A save dialog opens in `startFolder` (the document's own folder), or in the
  // user's home folder without one or when it is no folder (any longer).
  QFuture<std::optional<SavedFile>> saveTextFile(
      const QString& content, bool markdown, const std::optional<QString>& currentPath,
      const QString& suggestedName, const std::optional<QString>& startFolder = std::nullopt,
      const std::optional<files::FileVersion>& currentVersion = std::nullopt);
  // The save dialog for a text file of the kind, repeated until the chosen name has a fitting
  // extension; none when cancelled.
  QFuture<std::optional<QString>> pickTextSavePath(bool markdown, const QString& suggestedName,
                                                   const std::optional<QString>& startFolder);
  // Writes the text as UTF-8 to the path off the UI thread, refused with files::FileChangedError
  // when `expected` is given and the file there holds other content; the version is that of the
  // bytes written. The caller makes it wait for its turn at the file (files::SaveQueue), which
  // gives the path as worked out for this save.
  QFuture<SavedFile> writeTextFile(const files::SavePath& where, const QString& content,
                                   const std::optional<files::FileVersion>& expected);
  QFuture<std::optional<QString>> savePdfFile(const QByteArray& bytes, const QString& suggestedName,
                                              const std::optional<QString>& startFolder = std::nullopt);

  dialogs::FileDialogs& dialogs() { return *dialogs_; }

  // Helpers with fixed rules, public for the callers and tests.
  static QString withTextExtension(const QString& name, bool markdown);
  static QString withPdfExtension(const QString& name);
  static QString removeExtension(const QString& name);
  static bool isContentUri(const QString& path);
  // The folder holding a document's file; none for a path that is no file-system path.
  static std::optional<QString> folderOf(const QString& path);
  // `name` with the first number from 2 that no entry of `folder` has ("notes-2.md", then
  // "notes-3.md"), for a new file beside one that is to stay as it is.
  static QString freeNameIn(const QString& folder, const QString& name);
  // Where a dialog opens: `folder` while it is a folder, else the user's home folder. Without
  // a folder of its own a dialog would open in the process's working folder.
  static QString dialogStartFolder(const std::optional<QString>& folder);
  // Strict UTF-8: any malformed sequence is an error naming the source.
  static QString decodeUtf8Strict(const QByteArray& bytes, const QString& sourceName);

 private:
  QFuture<std::optional<QString>> pickDesktopSavePath(const dialogs::FileTypeGroup& group,
                                                      const QString& proposedName,
                                                      const std::optional<QString>& startFolder,
                                                      std::function<QString(const QString&)> correct);

  std::shared_ptr<dialogs::FileDialogs> dialogs_;
  std::unique_ptr<QObject> context_;
};

}  // namespace corvel
