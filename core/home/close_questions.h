#pragma once
// The two modal questions asked before closing: one tab with unsaved changes, and the window
// while tabs have unsaved changes.

#include <QFuture>
#include <QString>
#include <QWidget>

namespace corvel {

enum class UnsavedTabAction { cancel, discard, save };

// "Unsaved Changes" texts, as the dialogs show them.
QString unsavedTabCloseText(const QString& title);
QString unsavedAppCloseText(int count);

class CloseQuestions {
 public:
  virtual ~CloseQuestions() = default;
  // "Cancel" / "Discard" / "Save"; dismissing the dialog answers cancel.
  virtual QFuture<UnsavedTabAction> showUnsavedTabCloseDialog(QWidget* context, const QString& title) = 0;
  // "Cancel" (false) / "Close Anyway" (true); dismissing answers false.
  virtual QFuture<bool> showUnsavedAppCloseDialog(QWidget* context, int count) = 0;
};

// Window-modal dialogs over the context's window.
class DialogCloseQuestions : public CloseQuestions {
 public:
  QFuture<UnsavedTabAction> showUnsavedTabCloseDialog(QWidget* context, const QString& title) override;
  QFuture<bool> showUnsavedAppCloseDialog(QWidget* context, int count) override;
};

}  // namespace corvel
