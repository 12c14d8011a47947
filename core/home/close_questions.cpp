#include "core/home/close_questions.h"

#include "platform/dialogs/file_dialogs.h"

namespace corvel {
namespace {

// The index of the pressed button; dismissing the dialog gives the first.
QFuture<int> ask(QWidget* context, const QString& text, const QStringList& buttons) {
  return dialogs::showQuestion(context, {QStringLiteral("Unsaved Changes"), text, buttons, -1, 0});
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
