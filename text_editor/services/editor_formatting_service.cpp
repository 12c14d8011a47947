#include "text_editor/services/editor_formatting_service.h"

namespace corvel {

FormattingSnapshot EditorFormattingService::snapshot(const rich_text::RichTextController& controller) {
  const rich_text::Attributes style = controller.selectionStyle();
  FormattingSnapshot s;
  s.heading = rich_text::headingLevel(style).value_or(0);
  s.bold = rich_text::isTrue(style, rich_text::kBold);
  s.italic = rich_text::isTrue(style, rich_text::kItalic);
  s.canUndo = controller.canUndo();
  s.canRedo = controller.canRedo();
  return s;
}

EditorFormattingService::EditorFormattingService(rich_text::RichTextController& controller)
    : Observable<FormattingSnapshot>(snapshot(controller)), controller_(controller), context_(std::make_unique<QObject>()) {
  controllerListener_ = QObject::connect(&controller, &rich_text::RichTextController::notified, context_.get(),
                                         [this] { scheduleRefresh(); });
  changes_ = QObject::connect(controller.document().get(), &rich_text::RichTextDocument::changed, context_.get(),
                              [this] { scheduleRefresh(); });
}

EditorFormattingService::~EditorFormattingService() { dispose(); }

void EditorFormattingService::scheduleRefresh() {
  if (refreshScheduled_ || disposed_) return;
  refreshScheduled_ = true;
  // Runs once the current event's work is done, before later events.
  QMetaObject::invokeMethod(
      context_.get(),
      [this] {
        refreshScheduled_ = false;
        if (!disposed_) setValue(snapshot(controller_));
      },
      Qt::QueuedConnection);
}

void EditorFormattingService::dispose() {
  if (disposed_) return;
  disposed_ = true;
  QObject::disconnect(controllerListener_);
  QObject::disconnect(changes_);
}

}  // namespace corvel
