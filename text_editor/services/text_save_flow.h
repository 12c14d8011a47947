#pragma once
// Saving a text tab from any of its save roads (the keys, the toolbar, the menu, the tab's
// close question). A save over a markdown file whose content the stored form would not keep
// asks first: "Cancel", "Save Anyway" or "Save As…".

#include <QFuture>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include "core/home/home_screen.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/markup/markdown_document.h"

namespace corvel {

class TextEditorService;

// The question's buttons, in the order shown.
enum class UnkeptMarkdownAnswer { cancel, saveAnyway, saveAs };

// The question about a file named `fileName` that holds `constructs`.
dialogs::QuestionRequest unkeptMarkdownQuestion(const QString& fileName, const markup::MarkdownConstructs& constructs);

// The service's save, asked about first when it would drop markdown of the file it goes over.
// True when the document was written; false when the user cancelled the question or a dialog.
QFuture<bool> saveAskingFirst(const std::shared_ptr<TextEditorService>& service, bool saveAs = false);

// What the user is told of a failed save: "Could not save notes.md: No space left on device."
// The file is named once, from the error where it names one, else as `documentName`.
QString saveFailureMessage(const std::exception& error, const QString& documentName);

// The home screen's handle of the text tab `tabId`: its save asks as the screen's does.
std::optional<TabDocumentHandle> lookupTextSaveHandle(const QString& tabId);

}  // namespace corvel
