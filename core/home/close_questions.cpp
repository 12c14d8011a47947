#include "core/home/close_questions.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace corvel {
namespace {

// A question with buttons in a fixed order (a message box would reorder them by role). The
// future gives the index of the pressed button; closing the dialog otherwise gives 0.
QFuture<int> ask(QWidget* context, const QString& text, const QStringList& buttons) {
  auto promise = std::make_shared<QPromise<int>>();
  promise->start();
  QFuture<int> future = promise->future();

  auto* dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("UnsavedChangesDialog"));
  dialog->setWindowTitle(QStringLiteral("Unsaved Changes"));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(16);
  auto* heading = new QLabel(QStringLiteral("Unsaved Changes"), dialog);
  QFont hf = heading->font();
  hf.setPointSizeF(hf.pointSizeF() * 1.3);
  heading->setFont(hf);
  layout->addWidget(heading);
  auto* body = new QLabel(text, dialog);
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setMinimumWidth(320);
  layout->addWidget(body);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto answered = std::make_shared<bool>(false);
  for (int i = 0; i < buttons.size(); ++i) {
    auto* b = new QPushButton(buttons[i], dialog);
    b->setAutoDefault(false);
    row->addWidget(b);
    QObject::connect(b, &QPushButton::clicked, dialog, [dialog, promise, answered, i] {
      if (*answered) return;
      *answered = true;
      promise->addResult(i);
      promise->finish();
      dialog->close();
    });
  }
  layout->addLayout(row);
  QObject::connect(dialog, &QObject::destroyed, [promise, answered] {
    if (*answered) return;
    *answered = true;
    promise->addResult(0);
    promise->finish();
  });
  dialog->open();
  return future;
}

}  // namespace

QString unsavedTabCloseText(const QString& title) {
  return QLatin1Char('"') + title + QStringLiteral("\" has unsaved changes. Do you want to save them before closing?");
}

QString unsavedAppCloseText(int count) {
  return QStringLiteral("You have ") + QString::number(count) + QStringLiteral(" unsaved document") +
         (count == 1 ? QString() : QStringLiteral("s")) +
         QStringLiteral(". If you close the app now, your changes will be lost.");
}

QFuture<UnsavedTabAction> DialogCloseQuestions::showUnsavedTabCloseDialog(QWidget* context, const QString& title) {
  return ask(context, unsavedTabCloseText(title),
             {QStringLiteral("Cancel"), QStringLiteral("Discard"), QStringLiteral("Save")})
      .then([](int i) {
        return i == 2 ? UnsavedTabAction::save : i == 1 ? UnsavedTabAction::discard : UnsavedTabAction::cancel;
      });
}

QFuture<bool> DialogCloseQuestions::showUnsavedAppCloseDialog(QWidget* context, int count) {
  return ask(context, unsavedAppCloseText(count), {QStringLiteral("Cancel"), QStringLiteral("Close Anyway")})
      .then([](int i) { return i == 1; });
}

}  // namespace corvel
