/*
 * Reads and writes document files. Reads run on the async pool through readAllBytes, which opens
 * only a regular file, checks its size and records a version of the bytes read; text is then
 * decoded as strict UTF-8. A save to a known file path goes straight to the save queue with the
 * version the caller expects. Any other save first runs a save dialog, repeated until the name has
 * a fitting extension, and then writes through the queue with no expected version. The steps that
 * follow dialogs and writes run on the UI thread under context_, a QObject the service owns.
 */
#include "core/files/file_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/async/continue_on_ui.h"
#include "platform/files/atomic_file.h"
#include "platform/files/regular_file.h"
#include "platform/files/save_queue.h"
#include "platform/registry/run_async.h"

namespace corvel {
namespace {

const QRegularExpression& extensionPattern() {
  // Matches a dot and then one or more characters that are not a dot, slash or backslash, at the
  // end: "a.tar.gz" gives ".gz", "/dir.v2/notes" gives nothing, and "trailing." gives nothing.
  static const QRegularExpression re(QStringLiteral(R"(\.[^./\\]+$)"));
  return re;
}

// Only a regular file is read: a pipe or a device at the path would block the read, or never
// end it, and nothing could stop that thread.
FileContent<QByteArray> readAllBytes(const QString& path, qint64 maxBytes = -1) {
  const std::string shown = path.toStdString();
  int error = 0;
  const files::FileDescriptor fd =
      files::openRegularFile(QFile::encodeName(path), O_RDONLY, &error);
  // openRegularFile reports its failure through error; each errno becomes a full message for the
  // log and a short reason for the user.
  if (!fd.valid()) {
    switch (error) {
      case ENOENT:
        throw FileException("Cannot open " + shown + ": no such file", "the file was not found");
      case EISDIR:
        throw FileException("Cannot open " + shown + ": a folder", "it is a folder");
      case EACCES:
      case EPERM:
        throw FileException("Cannot open " + shown + ": " + files::osReason(error),
                            QStringLiteral("permission was denied"));
      default:
        throw FileException("Cannot open " + shown + ": " + files::osReason(error),
                            QString::fromStdString(files::osReason(error)));
    }
  }
  struct stat st {};
  // fstat runs on the descriptor already opened, so the size belongs to the file that will be
  // read, not to whatever is at the path now.
  if (::fstat(fd.get(), &st) != 0) {
    throw FileException("Cannot read " + shown + ": " + files::osReason(errno),
                        QString::fromStdString(files::osReason(errno)));
  }
  // A maxBytes of -1 means no limit. For text files the limit is 256 MiB, and the integer division
  // makes the reason read "over 256 MB".
  if (maxBytes >= 0 && st.st_size > maxBytes) {
    throw FileException(
        "Cannot open " + shown + ": " + std::to_string(st.st_size) + " bytes",
        QStringLiteral("the file is too large (over %1 MB)").arg(maxBytes / (1024 * 1024)));
  }
  QFile f;
  // DontCloseHandle leaves the descriptor with fd; QFile only reads through it.
  if (!f.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
    throw FileException("Cannot open " + shown + ": " + f.errorString().toStdString(),
                        f.errorString());
  }
  QByteArray bytes = f.readAll();
  // readAll reports a failure only through error(), so the error is checked after the read.
  if (f.error() != QFileDevice::NoError) {
    throw FileException("Cannot read " + shown + ": " + f.errorString().toStdString(),
                        f.errorString());
  }
  // Of the bytes read, also when another file took the path meanwhile.
  const files::FileVersion version = files::versionOfBytes(bytes);
  return {std::move(bytes), version};
}

template <class T>
QFuture<T> ready(T value) {
  return QtFuture::makeReadyFuture(std::move(value));
}

// The future's value as an optional one; a future that fails or ends cancelled does so too.
// The future may be finished by a pool thread, so the value is taken over on the UI thread.
template <class T>
QFuture<std::optional<T>> asOptional(QFuture<T> future) {
  return continueOnUi(future, QCoreApplication::instance(),
                      [](QFuture<T> done) { return std::optional<T>(resultOf(done)); });
}

// The dialog's answer (or the write's); one that went away unanswered counts as cancelled.
template <class T>
std::optional<T> answerOf(QFuture<std::optional<T>> done) {
  // A future without a result either failed, in which case waitForFinished throws, or ended
  // without a value, which counts as none.
  if (done.resultCount() == 0) {
    done.waitForFinished();  // rethrows its error, if it had one
    return std::nullopt;
  }
  return done.result();
}

// Writes off the UI thread, one save of the file at a time; refused when the file at the path
// is no longer the expected version.
QFuture<SavedFile> writeWhenFree(const QString& path, const QByteArray& bytes,
                                 const std::optional<files::FileVersion>& expected) {
  // whenFree runs the factory once no other save of the same file is running, and passes it the
  // path resolved for this save. The lambdas capture bytes and expected by value because the write
  // happens later, on a pool thread.
  return files::SaveQueue::instance().whenFree<SavedFile>(
      path,
      std::function<QFuture<SavedFile>(const files::SavePath&)>([bytes, expected](
                                                                    const files::SavePath& where) {
        return runAsync([where, bytes, expected] {
          return SavedFile{where.given.shown, files::writeFileAtomically(where, bytes, expected)};
        });
      }));
}

// The text as UTF-8, written off the UI thread.
QFuture<SavedFile> writeText(const files::SavePath& where, const QString& content,
                             const std::optional<files::FileVersion>& expected) {
  return runAsync([where, content, expected] {
    // The text is encoded on the pool thread, so a large text is not converted on the UI thread.
    const QByteArray bytes = content.toUtf8();
    return SavedFile{where.given.shown, files::writeFileAtomically(where, bytes, expected)};
  });
}

// Writes to the path the dialog chose; nothing when it was cancelled.
QFuture<std::optional<SavedFile>> writeWhenChosen(QFuture<std::optional<QString>> chosen,
                                                  QObject* context, const QByteArray& bytes) {
  return continueOnUi(
             chosen, context,
             [bytes](QFuture<std::optional<QString>> done) -> QFuture<std::optional<SavedFile>> {
               const std::optional<QString> path = answerOf(done);
               // A cancelled dialog gives an empty optional, and no write is queued.
               if (!path) return ready(std::optional<SavedFile>());
               // The user chose the path: whatever is there is replaced.
               return asOptional(writeWhenFree(*path, bytes, std::nullopt));
             })
      .unwrap();
}

}  // namespace

// context_ is the object that the UI-thread steps after the save dialogs run under; it lives
// exactly as long as the service.
FileService::FileService(std::shared_ptr<dialogs::FileDialogs> dialogs)
    : dialogs_(std::move(dialogs)), context_(std::make_unique<QObject>()) {}

FileService::~FileService() = default;

QString FileService::removeExtension(const QString& name) {
  QString out = name;
  // remove changes the string in place, hence the copy: "notes.md" gives "notes", "a.tar.gz" gives
  // "a.tar", and ".bashrc" gives an empty string.
  return out.remove(extensionPattern());
}

QString FileService::withTextExtension(const QString& name, bool markdown) {
  const QString lower = name.toLower();
  // The check ignores case, so "notes.MD" is kept as it is for markdown, while "notes.txt" becomes
  // "notes.md".
  if (markdown && (lower.endsWith(QLatin1String(".md")) || lower.endsWith(QLatin1String(".markdown")))) {
    return name;
  }
  if (!markdown && lower.endsWith(QLatin1String(".txt"))) return name;
  // Any other extension is replaced rather than appended to: as text, "notes.md" gives
  // "notes.txt"; "trailing." has no extension to remove, so it gives "trailing..md".
  return removeExtension(name) + (markdown ? QStringLiteral(".md") : QStringLiteral(".txt"));
}

QString FileService::withPdfExtension(const QString& name) {
  if (name.toLower().endsWith(QLatin1String(".pdf"))) return name;
  return removeExtension(name) + QStringLiteral(".pdf");
}

bool FileService::isContentUri(const QString& path) {
  // This is only a case-insensitive prefix test, so no parsing of the path can fail on odd
  // characters.
  return path.startsWith(QLatin1String("content:"), Qt::CaseInsensitive);
}

std::optional<QString> FileService::folderOf(const QString& path) {
  if (isContentUri(path)) return std::nullopt;
  const QFileInfo info(path);
  // A relative name such as "Untitled" has no folder.
  if (!info.isAbsolute()) return std::nullopt;
  return info.absolutePath();
}

QString FileService::freeNameIn(const QString& folder, const QString& name) {
  const QRegularExpressionMatch extension = extensionPattern().match(name);
  // "notes.md" splits into "notes" and ".md", so the first candidate is "notes-2.md"; a name
  // without an extension gives "notes-2".
  const QString stem = extension.hasMatch() ? name.left(extension.capturedStart()) : name;
  const QString suffix = extension.hasMatch() ? extension.captured() : QString();
  const QDir dir(folder);
  // There is no upper bound: the loop runs until a free name turns up.
  for (int n = 2;; ++n) {
    const QString candidate = stem + QLatin1Char('-') + QString::number(n) + suffix;
    const QFileInfo taken(dir.filePath(candidate));
    if (!taken.exists() && !taken.isSymLink()) return candidate;  // a dangling link is taken too
  }
}

QString FileService::dialogStartFolder(const std::optional<QString>& folder) {
  // A folder that no longer exists, or a path that is a file, also falls back to home.
  if (folder && QFileInfo(*folder).isDir()) return *folder;
  return QDir::homePath();
}

QString FileService::decodeUtf8Strict(const QByteArray& bytes, const QString& sourceName) {
  // An initial byte-order mark stays in the text, so that a plain-text file is written back
  // with it; the document codec keeps it out of the document.
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  // The whole input is decoded in one call, so a malformed byte anywhere rejects the file.
  if (decoder.hasError()) {
    throw FileException("Invalid UTF-8 in " + sourceName.toStdString() + ": the file is not a UTF-8 text file",
                        QStringLiteral("it is not valid UTF-8 text"));
  }
  return text;
}

QFuture<FileContent<QString>> FileService::readTextFile(const QString& path) {
  return runAsync([path] {
    // This runs on the pool. Both the size check and the UTF-8 check throw FileException, which
    // reaches the caller through the future.
    FileContent<QByteArray> read = readAllBytes(path, kMaxTextFileBytes);
    return FileContent<QString>{decodeUtf8Strict(read.content, path), read.version};
  });
}

QFuture<FileContent<QByteArray>> FileService::readPdfFile(const QString& path) {
  // PDF files are read whole, with no size limit.
  return runAsync([path] { return readAllBytes(path); });
}

QFuture<std::optional<dialogs::PickedFile>> FileService::pickFile(
    const std::optional<QString>& startFolder) {
  const QStringList exts{QStringLiteral("md"), QStringLiteral("markdown"), QStringLiteral("txt"),
                         QStringLiteral("pdf")};
  dialogs::OpenFileRequest request;
  request.title = QStringLiteral("Select File");
  // Gives "Files (*.md,*.markdown,*.txt,*.pdf)"; the extensions are also passed on their own.
  request.filterName = QStringLiteral("Files (*.") + exts.join(QStringLiteral(",*.")) + QLatin1Char(')');
  request.extensions = exts;
  request.startFolder = dialogStartFolder(startFolder);
  return dialogs_->pickFile(request);
}

QFuture<std::optional<QString>> FileService::pickDesktopSavePath(
    const dialogs::FileTypeGroup& group, const QString& proposedName,
    const std::optional<QString>& startFolder, std::function<QString(const QString&)> correct) {
  dialogs::SaveFileRequest request;
  request.typeGroups = {group};
  request.suggestedName = proposedName;
  // The public callers pass a folder already resolved by dialogStartFolder; a repeat passes the
  // folder of the corrected name.
  request.startFolder = startFolder;
  return continueOnUi(
             dialogs_->pickSavePath(request), context_.get(),
             [this, group,
              correct](QFuture<std::optional<QString>> done) -> QFuture<std::optional<QString>> {
               const std::optional<QString> chosen = answerOf(done);
               if (!chosen) return ready(std::optional<QString>());
               const QString corrected = correct(*chosen);
               // A name the rule leaves unchanged ends the loop; one it changes, for example
               // "notes" to "notes.md", opens the dialog again for the user to confirm.
               if (corrected == *chosen) return ready(chosen);
               // Ask again in the same folder with the corrected name, so the user confirms it.
               const QFileInfo info(corrected);
               // Each repeat is a new future that unwrap chains into this one, so cancelling at
               // any repeat gives none and nothing is written.
               return pickDesktopSavePath(group, info.fileName(), info.absolutePath(), correct);
             })
      .unwrap();
}

QFuture<std::optional<QString>> FileService::pickTextSavePath(bool markdown, const QString& suggestedName,
                                                              const std::optional<QString>& startFolder) {
  const dialogs::FileTypeGroup group =
      markdown ? dialogs::FileTypeGroup{QStringLiteral("Markdown"), {QStringLiteral("md"), QStringLiteral("markdown")}}
               : dialogs::FileTypeGroup{QStringLiteral("Text"), {QStringLiteral("txt")}};
  // The suggested name and every later choice go through the same extension rule.
  return pickDesktopSavePath(group, withTextExtension(suggestedName, markdown), dialogStartFolder(startFolder),
                             [markdown](const QString& p) { return withTextExtension(p, markdown); });
}

QFuture<SavedFile> FileService::writeTextFile(const files::SavePath& where, const QString& content,
                                              const std::optional<files::FileVersion>& expected) {
  return writeText(where, content, expected);
}

QFuture<std::optional<SavedFile>> FileService::saveTextFile(
    const QString& content, bool markdown, const std::optional<QString>& currentPath,
    const QString& suggestedName, const std::optional<QString>& startFolder,
    const std::optional<files::FileVersion>& currentVersion) {
  // A known file path is saved without a dialog, whatever its extension, and is checked against
  // currentVersion. A content URI, or no path at all, goes through the save dialog instead.
  if (currentPath && !isContentUri(*currentPath)) {
    const QString path = *currentPath;
    return asOptional(files::SaveQueue::instance().whenFree<SavedFile>(
        path, std::function<QFuture<SavedFile>(const files::SavePath&)>(
                  [content, currentVersion](const files::SavePath& where) {
                    return writeText(where, content, currentVersion);
                  })));
  }
  // The text is encoded on the UI thread here because the dialog path writes raw bytes. A path
  // chosen in the dialog is written with no expected version.
  return writeWhenChosen(pickTextSavePath(markdown, suggestedName, startFolder), context_.get(),
                         content.toUtf8());
}

QFuture<std::optional<QString>> FileService::savePdfFile(const QByteArray& bytes,
                                                         const QString& suggestedName,
                                                         const std::optional<QString>& startFolder) {
  const dialogs::FileTypeGroup group{QStringLiteral("PDF"), {QStringLiteral("pdf")}};
  // The PDF save uses the same dialog-then-write chain, reduced to the path that was written.
  return continueOnUi(
      writeWhenChosen(pickDesktopSavePath(group, withPdfExtension(suggestedName),
                                          dialogStartFolder(startFolder),
                                          [](const QString& p) { return withPdfExtension(p); }),
                      context_.get(), bytes),
      context_.get(), [](QFuture<std::optional<SavedFile>> done) -> std::optional<QString> {
        // A cancelled dialog gives none; a failed write throws from answerOf and so fails this
        // future.
        const std::optional<SavedFile> saved = answerOf(done);
        return saved ? std::optional<QString>(saved->path) : std::nullopt;
      });
}

}  // namespace corvel
