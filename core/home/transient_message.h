#pragma once
// Transient messages: one short text at the bottom of the window, shown for 4 seconds.

#include <QString>
#include <QWidget>

namespace corvel {

inline constexpr int kTransientMessageMs = 4000;

// Shows the text at the bottom of the context's window, replacing the current message.
void showTransientMessage(QWidget* context, const QString& text);
// Hides the message shown in the context's window, if any.
void hideCurrentTransientMessage(QWidget* context);
// The text shown now in the context's window; empty when none.
QString currentTransientMessage(QWidget* context);

}  // namespace corvel
