#include "platform/dialogs/file_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>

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

// A dialog no larger than the window it belongs to, so that centred over it none of its fields
// or buttons lie outside the window, also when the window is small or the screen scaled.
void fitInto(QDialog* dialog) {
  const QWidget* owner = dialog->parentWidget();
  if (!owner) return;
  dialog->ensurePolished();
  dialog->resize(dialog->sizeHint().boundedTo(owner->window()->size()).expandedTo(dialog->minimumSizeHint()));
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
  fitInto(dialog);
  dialog->open();
  return promise->future();
}

}  // namespace

QFuture<int> showQuestion(QWidget* owner, const QuestionRequest& request) {
  auto promise = std::make_shared<QPromise<int>>();
  promise->start();
  QFuture<int> future = promise->future();
  auto answered = std::make_shared<bool>(false);
  auto answer = [promise, answered](int i) {
    if (*answered) return;
    *answered = true;
    promise->addResult(i);
    promise->finish();
  };

  auto* dialog = new QDialog(owner ? owner->window() : nullptr);
  dialog->setObjectName(QStringLiteral("QuestionDialog"));
  dialog->setWindowTitle(request.title);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(16);
  auto* heading = new QLabel(request.title, dialog);
  QFont hf = heading->font();
  hf.setPointSizeF(hf.pointSizeF() * 1.3);
  heading->setFont(hf);
  layout->addWidget(heading);
  auto* body = new QLabel(request.text, dialog);
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setMinimumWidth(320);
  layout->addWidget(body);
  // Fixed order: a message box would reorder the buttons by their roles.
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  for (int i = 0; i < request.buttons.size(); ++i) {
    auto* b = new QPushButton(request.buttons[i], dialog);
    b->setAutoDefault(false);
    if (i == request.defaultButton) {
      b->setDefault(true);
      b->setFocus();
    }
    row->addWidget(b);
    QObject::connect(b, &QPushButton::clicked, dialog, [dialog, answer, i] {
      answer(i);
      dialog->close();
    });
  }
  layout->addLayout(row);
  const int cancel = request.cancelButton;
  QObject::connect(dialog, &QDialog::rejected, dialog, [answer, cancel] { answer(cancel); });
  QObject::connect(dialog, &QObject::destroyed, [answer, cancel] { answer(cancel); });
  dialog->open();
  return future;
}

QtFileDialogs::QtFileDialogs(std::function<QWidget*()> ownerWindow) : ownerWindow_(std::move(ownerWindow)) {}

QWidget* QtFileDialogs::owner() const {
  QWidget* w = ownerWindow_ ? ownerWindow_() : nullptr;
  if (!w) w = QApplication::activeWindow();
  return w ? w->window() : nullptr;
}

QFuture<int> QtFileDialogs::ask(const QuestionRequest& request) { return showQuestion(owner(), request); }

QString QtFileDialogs::qtFilter(const QString& label, const QStringList& extensions) {
  QStringList patterns;
  for (const auto& e : extensions) patterns << QStringLiteral("*.") + e;
  return label + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QFuture<std::optional<PickedFile>> QtFileDialogs::pickFile(const OpenFileRequest& request) {
  auto* dialog = new QFileDialog(owner(), request.title);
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
  auto* dialog = new QFileDialog(owner());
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

QFuture<int> ScriptedFileDialogs::ask(const QuestionRequest& request) {
  questionRequests.push_back(request);
  int result = request.cancelButton;
  if (!questionAnswers.empty()) {
    const qsizetype i = request.buttons.indexOf(questionAnswers.front());
    if (i >= 0) result = static_cast<int>(i);
    questionAnswers.pop_front();
  }
  return QtFuture::makeReadyFuture(result);
}

}  // namespace corvel::dialogs
