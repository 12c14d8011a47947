#include "platform/pdf/pdf_safe_save.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <filesystem>

#include "platform/files/atomic_file.h"

namespace corvel::pdf {
namespace {

std::filesystem::path fsPath(const QString& p) { return std::filesystem::path(p.toStdString()); }

// The file the destination stands for: a symbolic link's final target (also when that does not
// exist yet), else the destination itself.
QString resolvedDestination(const QString& destination) {
  QString current = QFileInfo(destination).absoluteFilePath();
  for (int hops = 0; hops < 40; ++hops) {
    const QFileInfo info(current);
    if (!info.isSymLink()) return current;
    current = QFileInfo(info.symLinkTarget()).absoluteFilePath();
  }
  throw PdfFileSystemError("Cannot save " + destination.toStdString() + ": too many symbolic links",
                           destination);
}

}  // namespace

QString SafeSaveFileSystem::createFolder(const QString& parent, const QString& prefix) {
  QTemporaryDir dir(parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
  if (!dir.isValid())
    throw PdfFileSystemError("Cannot create a folder in " + parent.toStdString() + ": " +
                                 dir.errorString().toStdString(),
                             parent);
  dir.setAutoRemove(false);
  return dir.path();
}

void SafeSaveFileSystem::writeFile(const QString& path, const QByteArray& bytes) {
  try {
    files::writeFileAtomically(path, bytes);
  } catch (const files::FileWriteError& e) {
    throw PdfFileSystemError(e.what(), path);
  }
}

void SafeSaveFileSystem::rename(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::rename(fsPath(from), fsPath(to), ec);
  if (ec)
    throw PdfFileSystemError("Cannot move " + from.toStdString() + " to " + to.toStdString() + ": " +
                                 ec.message(),
                             to);
}

void SafeSaveFileSystem::removeFolder(const QString& path) {
  std::error_code ec;
  std::filesystem::remove_all(fsPath(path), ec);
  if (ec) throw PdfFileSystemError("Cannot remove " + path.toStdString() + ": " + ec.message(), path);
}

bool SafeSaveFileSystem::exists(const QString& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ec));
}

SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes,
                                 SafeSaveFileSystem& fs) {
  const QString target = resolvedDestination(destination);
  const QString folder = fs.createFolder(QFileInfo(target).absolutePath(), QString::fromLatin1(kSafeSaveFolderPrefix));
  const QString written = folder + QStringLiteral("/document.pdf");
  const QString original = folder + QStringLiteral("/original.pdf");
  // Everything up to the new file in place: a failure removes the folder and passes on.
  auto failAndClean = [&](std::exception_ptr error) {
    try {
      fs.removeFolder(folder);
    } catch (...) {
    }
    std::rethrow_exception(error);
  };
  bool retained = false;
  try {
    fs.writeFile(written, bytes);
    if (fs.exists(target)) {
      std::error_code ec;
      const auto perms = std::filesystem::status(fsPath(target), ec).permissions();
      if (!ec) std::filesystem::permissions(fsPath(written), perms, ec);
      fs.rename(target, original);
      try {
        fs.rename(written, target);
      } catch (const std::exception& moveIn) {
        try {
          fs.rename(original, target);
        } catch (const std::exception& putBack) {
          retained = true;
          throw PdfFileSystemError("Replacement failed; original PDF retained at " +
                                       original.toStdString() + ": " + putBack.what(),
                                   target);
        }
        throw;
      }
    } else {
      fs.rename(written, target);
    }
  } catch (...) {
    // The old file is only in the folder then: keep it.
    if (retained) throw;
    failAndClean(std::current_exception());
  }
  SafeSaveResult result{target, std::nullopt};
  try {
    fs.removeFolder(folder);
  } catch (const std::exception& e) {
    // The new file is in place: a folder left behind does not make the save fail.
    result.warning = QString::fromUtf8(e.what());
  }
  return result;
}

SafeSaveResult replaceFileSafely(const QString& destination, const QByteArray& bytes) {
  SafeSaveFileSystem fs;
  return replaceFileSafely(destination, bytes, fs);
}

}  // namespace corvel::pdf
