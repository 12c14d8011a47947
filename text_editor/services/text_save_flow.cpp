/*
 * Decides how a text tab saves when writing the file would drop markdown the editor cannot keep.
 * saveAskingFirst asks the service which constructs a save would drop; with none it saves at once,
 * otherwise it asks the user through the file service's dialogs and runs Save Anyway (after
 * acceptMarkdownLoss), Save As, or nothing. The pending future is kept in askingSave and reset
 * once the question is answered or the check fails, so requests made meanwhile join it.
 * Continuations hold weak pointers and yield false once the service is gone or disposed. The file
 * also words save failures and makes the save handle looked up by tab id.
 */
#include "text_editor/services/text_save_flow.h"

#include <QStringList>

#include "core/app/service_locator.h"
#include "core/files/file_service.h"
#include "platform/async/continue_on_ui.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_version.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_editor_service_registry.h"

namespace corvel {
namespace {

// Example: counted(2, "image", "images") gives "2 images"; only exactly 1 takes the singular.
QString counted(int n, const char* one, const char* many) {
  return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many);
}

}  // namespace

dialogs::QuestionRequest unkeptMarkdownQuestion(const QString& fileName,
                                                const markup::MarkdownConstructs& c) {
  QStringList lost;
  if (c.links > 0) lost << counted(c.links, "link target", "link targets");
  if (c.images > 0) lost << counted(c.images, "image", "images");
  if (c.listItems > 0) lost << counted(c.listItems, "list item", "list items");
  if (c.quotes > 0) lost << counted(c.quotes, "block quote", "block quotes");
  if (c.codeSpans > 0) lost << counted(c.codeSpans, "code span", "code spans");
  if (c.codeBlocks > 0) lost << counted(c.codeBlocks, "code block", "code blocks");
  // Whatever else makes other readers show the file differently.
  if (c.otherMarkup > 0 || lost.isEmpty()) lost << QStringLiteral("other markup");
  // {"1 link target", "2 images", "other markup"} becomes "1 link target, 2 images and other
  // markup"; a single entry stands alone.
  QString list = lost.takeLast();
  if (!lost.isEmpty()) list = lost.join(QStringLiteral(", ")) + QStringLiteral(" and ") + list;

  dialogs::QuestionRequest q;
  q.title = QStringLiteral("Markdown Would Be Lost");
  q.text = QLatin1Char('"') + fileName +
           QStringLiteral("\" holds markdown that this editor does not keep: ") + list +
           QStringLiteral(". Saving over it keeps the text, bold, italic and headings, and drops the rest "
                          "from the file. \"Save As…\" writes a new file and leaves this one as it is.");
  q.buttons = {QStringLiteral("Cancel"), QStringLiteral("Save Anyway"), QStringLiteral("Save As…")};
  // Both are indexes into buttons taken from the answer enum, so the enum's values must follow the
  // order Cancel, Save Anyway, Save As.
  q.defaultButton = static_cast<int>(UnkeptMarkdownAnswer::saveAs);
  q.cancelButton = static_cast<int>(UnkeptMarkdownAnswer::cancel);
  return q;
}

namespace {

// The question, then the save its answer asks for.
QFuture<bool> askThenSave(const std::shared_ptr<TextEditorService>& service,
                          const markup::MarkdownConstructs& dropped) {
  const dialogs::QuestionRequest question =
      unkeptMarkdownQuestion(lastPathComponent(service->filePath().value_or(QString())), dropped);
  std::weak_ptr<TextEditorService> weak = service;
  return continueOnUi(service->fileService().dialogs().ask(question), service->context(),
                      [weak, cancel = question.cancelButton](QFuture<int> answered) -> QFuture<bool> {
                        const std::shared_ptr<TextEditorService> s = weak.lock();
                        if (!s || s->isDisposed()) return QtFuture::makeReadyFuture(false);
                        // The question is over, so a later request starts its own check rather
                        // than joining this future.
                        s->askingSave.reset();
                        // A question that went away unanswered counts as cancelled.
                        const int answer = answered.resultCount() > 0 ? answered.result() : cancel;
                        switch (static_cast<UnkeptMarkdownAnswer>(answer)) {
                          case UnkeptMarkdownAnswer::saveAnyway:
                            s->acceptMarkdownLoss();
                            return s->save(false);
                          case UnkeptMarkdownAnswer::saveAs:
                            return s->saveAsNewFile();
                          case UnkeptMarkdownAnswer::cancel:
                            break;
                        }
                        return QtFuture::makeReadyFuture(false);
                      })
      .unwrap();
}

}  // namespace

QFuture<bool> saveAskingFirst(const std::shared_ptr<TextEditorService>& service, bool saveAs) {
  if (service->askingSave) {
    // A plain save asked for meanwhile is the one asking; a Save As opens its dialog once that
    // save has ended, so that one dialog is on screen at a time.
    if (!saveAs) return *service->askingSave;
    std::weak_ptr<TextEditorService> weak = service;
    return continueOnUi(*service->askingSave, service->context(),
                        [weak](QFuture<bool>) -> QFuture<bool> {
                          const std::shared_ptr<TextEditorService> s = weak.lock();
                          if (!s || s->isDisposed()) return QtFuture::makeReadyFuture(false);
                          return saveAskingFirst(s, true);
                        })
        .unwrap();
  }
  using Dropped = std::optional<markup::MarkdownConstructs>;
  const QFuture<Dropped> checked = service->markdownDroppedBySave(saveAs);
  QFuture<bool> saving;
  if (checked.isFinished() && checked.resultCount() > 0) {
    // An empty result means the save drops nothing: it saves at once, and askingSave stays unset
    // because no question is pending.
    if (!checked.result()) return service->save(saveAs);
    saving = askThenSave(service, *checked.result());
  } else {
    // The check of the file as read is still running (a save right after the open).
    std::weak_ptr<TextEditorService> weak = service;
    // While the check runs, askingSave holds this chain, so a second plain save returns the same
    // future instead of asking twice.
    saving = continueOnUi(checked, service->context(),
                          [weak, saveAs](QFuture<Dropped> done) -> QFuture<bool> {
                            const std::shared_ptr<TextEditorService> s = weak.lock();
                            if (!s || s->isDisposed()) return QtFuture::makeReadyFuture(false);
                            Dropped dropped;
                            try {
                              dropped = resultOf(done);
                            } catch (...) {
                              // Cleared before rethrowing so that the next save starts afresh
                              // instead of returning this failed future.
                              s->askingSave.reset();
                              throw;  // the save fails with it
                            }
                            if (dropped) return askThenSave(s, *dropped);
                            s->askingSave.reset();
                            return s->save(saveAs);
                          })
                 .unwrap();
  }
  service->askingSave = saving;
  return saving;
}

// A FileWriteError for "/d/notes.md" gives "Could not save notes.md: " plus its reason. With an
// empty name the text reads "Could not save: reason". A final period is added only when the reason
// lacks one.
QString saveFailureMessage(const std::exception& error, const QString& documentName) {
  QString name = documentName;
  std::string reason = error.what();
  if (const auto* changed = dynamic_cast<const files::FileChangedError*>(&error)) {
    name = lastPathComponent(changed->path());
    reason = files::FileChangedError::reason();
  } else if (const auto* failed = dynamic_cast<const files::FileWriteError*>(&error)) {
    name = lastPathComponent(failed->path());
    reason = failed->reason();
  }
  QString text = QStringLiteral("Could not save");
  if (!name.isEmpty()) text += QLatin1Char(' ') + name;
  text += QStringLiteral(": ") + QString::fromStdString(reason);
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  return text;
}

std::optional<TabDocumentHandle> lookupTextSaveHandle(const QString& tabId) {
  auto service = serviceLocator().get<TextEditorServiceRegistry>()->lookup(tabId);
  if (!service) return std::nullopt;
  std::weak_ptr<TextEditorService> weak = service;
  // The save runs only while the tab's service is alive; otherwise the handle yields false.
  return TabDocumentHandle{nullptr, [weak]() -> QFuture<bool> {
                             auto s = weak.lock();
                             return s ? saveAskingFirst(s) : QtFuture::makeReadyFuture(false);
                           }};
}

}  // namespace corvel
