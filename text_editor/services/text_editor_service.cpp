#include "text_editor/services/text_editor_service.h"

#include <QFuture>

#include <stdexcept>
#include <utility>

#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "platform/async/continue_on_ui.h"
#include "platform/registry/run_async.h"

namespace corvel {

using rich_text::Delta;

QString lastPathComponent(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}

const QString& DocumentPlainText::value() const {
  if (!value_) value_ = read_ ? read_() : QString();
  return *value_;
}

void DocumentPlainText::setValue(QString text) {
  if (value() == text) return;
  value_ = std::move(text);
  notifyListeners();
}

void DocumentPlainText::changed() {
  value_.reset();
  notifyListeners();
}

TextEditorService::TextEditorService(std::shared_ptr<FileService> fileService, std::shared_ptr<TabService> tabService)
    : controller_(std::make_unique<rich_text::RichTextController>()),
      fileService_(std::move(fileService)),
      tabService_(std::move(tabService)),
      context_(std::make_unique<QObject>()) {
  plainText.read_ = [this] {
    QString text = controller_->document()->toPlainText();
    text.chop(1);
    return text;
  };
}

TextEditorService::~TextEditorService() { QObject::disconnect(changeSubscription_); }

void TextEditorService::initialize(const QString& content, const std::optional<QString>& filePath,
                                   bool isMarkdown, bool readModeFlag, const QString& tabId) {
  QObject::disconnect(changeSubscription_);
  plainText.value();  // the old text, for telling whether the new one differs
  rich_text::Delta read = isMarkdown ? codec_.fromMarkdown(content) : codec_.fromPlainText(content);
  controller_->setDocument(read);
  tabId_ = tabId;
  filePath_ = filePath;
  readMode.setValue(readModeFlag);
  controller_->setReadOnly(readModeFlag);
  serializedContent_.reset();
  plainTextForm_ = isMarkdown ? PlainTextForm{} : DocumentCodec::plainTextForm(content);
  unkeptMarkdown_.reset();
  askingSave.reset();
  // Measured once, on the file as read: the user's edits are no part of it.
  if (isMarkdown && filePath) unkeptMarkdown_ = UnkeptMarkdown{*filePath, content, std::move(read), std::nullopt};
  // The saved state is the document as the controller holds it, so that comparisons later
  // see the same canonical form.
  savedDelta_.reset(controller_->delta(), true);
  isModified.setValue(false);
  updatePlainContent();
  changeSubscription_ = QObject::connect(controller_->document().get(), &rich_text::RichTextDocument::changed,
                                         context_.get(), [this](const rich_text::DocumentChange& change) {
                                           documentChanged(change);
                                         });
}

bool TextEditorService::differsFromSaved() { return savedDelta_.differs(*controller_->document()); }

void TextEditorService::updatePlainContent() { plainText.setValue(plainText.read_()); }

void TextEditorService::documentChanged(const rich_text::DocumentChange& change) {
  if (disposed_) return;
  checkUnkeptMarkdown();
  serializedContent_.reset();
  if (change.textChanged) plainText.changed();
  savedDelta_.noteChange(change, controller_->document()->length());
  isModified.setValue(differsFromSaved());
  revision.setValue(revision.value() + 1);
  syncTab();
}

void TextEditorService::syncTab(bool retainContent) {
  if (!tabId_ || !tabService_) return;
  const TabModelPtr tab = tabService_->tryFindTab(*tabId_);
  if (!tab) return;
  if (retainContent) {
    if (codec_.hasFormatting(controller_->delta())) {
      tab->textContent = serializedContent();
      tab->textIsMarkdown = true;
    } else {
      tab->textContent = plainText.value();
      tab->textIsMarkdown = false;
    }
  }
  tabService_->setModified(*tabId_, isModified.value());
}

QString TextEditorService::serializedContent() {
  if (!serializedContent_) serializedContent_ = codec_.toMarkdown(controller_->delta());
  return *serializedContent_;
}

QFuture<bool> TextEditorService::save(bool saveAs) {
  // Logged whether or not the service is still there when the write fails.
  auto logFailure = [logger = logger_](const std::exception& e) {
    logger.severe("Could not save document", std::string(e.what()));
  };
  try {
    const std::shared_ptr<rich_text::RichTextDocument> document = controller_->document();
    const Delta snapshot = document->toDelta();
    const bool plainTextFile = filePath_ && filePath_->toLower().endsWith(QStringLiteral(".txt"));
    const bool markdown = plainTextFile ? codec_.hasFormatting(snapshot) : true;
    const bool needsMarkdownName = plainTextFile && markdown;
    const QString content =
        markdown ? serializedContent() : DocumentCodec::toPlainTextFile(plainText.value(), plainTextForm_);
    QString suggestedName = filePath_ ? lastPathComponent(*filePath_) : QStringLiteral("document.md");
    std::optional<QString> path = filePath_;
    if (saveAs || needsMarkdownName) path.reset();
    if (needsMarkdownName && suggestedName.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)) {
      suggestedName.chop(4);
      suggestedName += QStringLiteral(".md");
    }
    // A save over the tab's own file replaces only the version the tab read or wrote.
    const TabModelPtr tab = tabId_ ? tabService_->tryFindTab(*tabId_) : nullptr;
    const std::optional<files::FileVersion> version = tab ? tab->fileVersion : std::nullopt;
    QFuture<std::optional<SavedFile>> writing =
        fileService_
            ->saveTextFile(content, markdown, path, suggestedName,
                           filePath_ ? FileService::folderOf(*filePath_) : std::nullopt, version)
            .onFailed([logFailure](const std::exception& e) -> std::optional<SavedFile> {
              logFailure(e);
              throw;
            });
    // A service destroyed meanwhile never sees the result: the save then ends cancelled.
    return continueOnUi(writing, context_.get(),
                        [this, document, snapshot](QFuture<std::optional<SavedFile>> done) -> bool {
                          if (done.resultCount() == 0) {
                            done.waitForFinished();  // rethrows the write's error
                            return false;
                          }
                          const std::optional<SavedFile> written = done.result();
                          if (!written) return false;
                          if (disposed_ || controller_->document() != document) {
                            // The file is still the one this tab wrote.
                            const TabModelPtr tab =
                                tabId_ ? tabService_->tryFindTab(*tabId_) : nullptr;
                            if (tab && tab->filePath == written->path)
                              tab->fileVersion = written->version;
                            return false;
                          }
                          filePath_ = written->path;
                          savedDelta_.reset(snapshot, false);
                          // Edits made while the dialog was open keep the document modified.
                          isModified.setValue(differsFromSaved());
                          if (tabId_) {
                            if (const TabModelPtr tab = tabService_->tryFindTab(*tabId_)) {
                              tab->filePath = written->path;
                              tab->fileVersion = written->version;
                              tabService_->setTitle(*tabId_, lastPathComponent(written->path));
                            }
                          }
                          syncTab(true);
                          return true;
                        });
  } catch (const std::exception& e) {
    logFailure(e);
    return QtFuture::makeExceptionalFuture<bool>(std::current_exception());
  }
}

void TextEditorService::checkUnkeptMarkdown() {
  if (!unkeptMarkdown_ || unkeptMarkdown_->dropped) return;
  unkeptMarkdown_->dropped =
      runAsync([asRead = std::exchange(unkeptMarkdown_->asRead, {}), read = std::exchange(unkeptMarkdown_->read, {})] {
        const DocumentCodec codec;
        return codec.unkeptMarkdown(asRead, codec.toMarkdown(read));
      });
}

QFuture<std::optional<markup::MarkdownConstructs>> TextEditorService::markdownDroppedBySave(bool saveAs) {
  if (saveAs || !unkeptMarkdown_ || filePath_ != unkeptMarkdown_->path)
    return QtFuture::makeReadyFuture(std::optional<markup::MarkdownConstructs>());
  checkUnkeptMarkdown();
  return *unkeptMarkdown_->dropped;
}

void TextEditorService::toggleReadMode() {
  readMode.setValue(!readMode.value());
  controller_->setReadOnly(readMode.value());
}

void TextEditorService::undo() {
  if (canUndo()) controller_->undo();
}

void TextEditorService::redo() {
  if (canRedo()) controller_->redo();
}

bool TextEditorService::canUndo() const { return controller_->canUndo(); }
bool TextEditorService::canRedo() const { return controller_->canRedo(); }

bool TextEditorService::isBold() const { return rich_text::isTrue(controller_->selectionStyle(), rich_text::kBold); }
bool TextEditorService::isItalic() const {
  return rich_text::isTrue(controller_->selectionStyle(), rich_text::kItalic);
}

void TextEditorService::toggleBold() {
  controller_->formatSelection(rich_text::kBold, isBold() ? std::nullopt : std::optional<rich_text::AttributeValue>(true));
}

void TextEditorService::toggleItalic() {
  controller_->formatSelection(rich_text::kItalic,
                               isItalic() ? std::nullopt : std::optional<rich_text::AttributeValue>(true));
}

void TextEditorService::setHeading(std::optional<int> level) {
  if (level && (*level < 1 || *level > 3))
    throw std::invalid_argument("Invalid argument (level): must be 1, 2, 3 or none: " + std::to_string(*level));
  controller_->formatSelection(rich_text::kHeader,
                               level ? std::optional<rich_text::AttributeValue>(std::int64_t{*level}) : std::nullopt);
}

void TextEditorService::dispose() {
  if (disposed_) return;
  syncTab(true);
  disposed_ = true;
  QObject::disconnect(changeSubscription_);
}

}  // namespace corvel
