#include "platform/dialogs/file_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPromise>

#include <memory>
#include <stdexcept>

namespace corvel::dialogs {
namespace {

PickedFile pickedFromPath(const QString& path) {
  PickedFile f;
  f.name = QFileInfo(path).fileName();
  f.path = path;
  f.readAll = [path] {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      throw std::runtime_error("Cannot read " + path.toStdString() + ": " +
                               file.errorString().toStdString());
    }
    return file.readAll();
  };
  return f;
}

// Runs a dialog without blocking the caller's event loop; the future completes when the
// user accepts or cancels.
template <class T>
QFuture<std::optional<T>> runDialog(QFileDialog* dialog,
                                    std::function<std::optional<T>(const QString&)> convert) {
  auto promise = std::make_shared<QPromise<std::optional<T>>>();
  promise->start();
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise, convert](const QString& p) {
    promise->addResult(convert(p));
    promise->finish();
  });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [promise] {
    promise->addResult(std::optional<T>());
    promise->finish();
  });
  dialog->open();
  return promise->future();
}

}  // namespace

QString QtFileDialogs::qtFilter(const QString& label, const QStringList& extensions) {
  QStringList patterns;
  for (const auto& e : extensions) patterns << QStringLiteral("*.") + e;
  return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QFuture<std::optional<PickedFile>> QtFileDialogs::pickFile(const OpenFileRequest& request) {
  auto* dialog = new QFileDialog(nullptr, request.title);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  QString label = request.filterName;
  const int paren = label.indexOf(QLatin1String(" ("));
  if (paren > 0) label = label.left(paren);
  dialog->setNameFilter(qtFilter(label, request.extensions));
  if (request.startFolder) dialog->setDirectory(*request.startFolder);
  return runDialog<PickedFile>(dialog, [](const QString& p) { return std::optional(pickedFromPath(p)); });
}

QFuture<std::optional<QString>> QtFileDialogs::pickSavePath(const SaveFileRequest& request) {
  auto* dialog = new QFileDialog(nullptr);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  // Our own loop corrects the extension and asks again; Qt must not append one itself.
  dialog->setDefaultSuffix(QString());
  QStringList filters;
  for (const auto& g : request.typeGroups) filters << qtFilter(g.label, g.extensions);
  dialog->setNameFilters(filters);
  if (request.startFolder) dialog->setDirectory(*request.startFolder);
  dialog->selectFile(request.suggestedName);
  return runDialog<QString>(dialog, [](const QString& p) { return std::optional(p); });
}

QFuture<std::optional<PickedFile>> ScriptedFileDialogs::pickFile(const OpenFileRequest& request) {
  openRequests.push_back(request);
  std::optional<PickedFile> result;
  if (!openAnswers.empty()) {
    if (auto p = openAnswers.front()) result = pickedFromPath(*p);
    openAnswers.pop_front();
  }
  return QtFuture::makeReadyFuture(result);
}

QFuture<std::optional<QString>> ScriptedFileDialogs::pickSavePath(const SaveFileRequest& request) {
  saveRequests.push_back(request);
  std::optional<QString> result;
  if (!saveAnswers.empty()) {
    result = saveAnswers.front();
    saveAnswers.pop_front();
  }
  return QtFuture::makeReadyFuture(result);
}

}  // namespace corvel::dialogs
