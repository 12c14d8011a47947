#include "text_editor/services/text_editor_service.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>

#include <stdexcept>
#include <utility>

#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "platform/async/continue_on_ui.h"
#include "platform/files/save_queue.h"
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

TabModelPtr TextEditorService::tab() const {
  return tabId_ && tabService_ ? tabService_->tryFindTab(*tabId_) : nullptr;
}

TextEditorService::SavePlan TextEditorService::planSave(bool saveAs, const Delta& delta) {
  SavePlan plan;
  const bool plainTextFile = filePath_ && filePath_->toLower().endsWith(QStringLiteral(".txt"));
  plan.markdown = plainTextFile ? codec_.hasFormatting(delta) : true;
  const bool needsMarkdownName = plainTextFile && plan.markdown;
  plan.suggestedName = filePath_ ? lastPathComponent(*filePath_) : QStringLiteral("document.md");
  if (needsMarkdownName && plan.suggestedName.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)) {
    plan.suggestedName.chop(4);
    plan.suggestedName += QStringLiteral(".md");
  }
  if (!saveAs && !needsMarkdownName && filePath_ && !FileService::isContentUri(*filePath_)) plan.path = filePath_;
  return plan;
}

TextEditorService::SaveSnapshot TextEditorService::takeSnapshot() {
  // Typing on after the save is asked for is a step of its own, so that undo comes back to
  // the saved text.
  controller_->endTypingRun();
  SaveSnapshot s;
  s.document = controller_->document();
  s.delta = s.document->toDelta();
  return s;
}

QString TextEditorService::contentAs(bool markdown) {
  return markdown ? serializedContent() : DocumentCodec::toPlainTextFile(plainText.value(), plainTextForm_);
}

QFuture<bool> TextEditorService::save(bool saveAs) { return startSave(saveAs, false); }

QFuture<bool> TextEditorService::saveAsNewFile() { return startSave(true, true); }

QFuture<bool> TextEditorService::startSave(bool saveAs, bool newFile) {
  try {
    // A plain save asked for while another waits for the file writes the same newest text.
    if (!saveAs && waitingPlainSave_) return *waitingPlainSave_;
    SaveSnapshot snapshot = takeSnapshot();
    SavePlan plan = planSave(saveAs, snapshot.delta);
    if (plan.path) return saveToOwnFile(*plan.path, std::move(snapshot));
    const std::optional<QString> folder =
        filePath_ ? FileService::folderOf(*filePath_) : std::nullopt;
    if (newFile && folder)
      plan.suggestedName = FileService::freeNameIn(
          *folder, FileService::withTextExtension(plan.suggestedName, plan.markdown));
    snapshot.content = contentAs(plan.markdown);
    return saveThroughDialog(plan, snapshot);
  } catch (const std::exception& e) {
    logger_.severe("Could not save document", std::string(e.what()));
    return QtFuture::makeExceptionalFuture<bool>(std::current_exception());
  }
}

void TextEditorService::checkUnkeptMarkdown() {
  if (!unkeptMarkdown_ || unkeptMarkdown_->dropped) return;
  unkeptMarkdown_->dropped =
      runAsyncOrHere([asRead = std::exchange(unkeptMarkdown_->asRead, {}), read = std::exchange(unkeptMarkdown_->read, {})] {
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

QFuture<bool> TextEditorService::saveToOwnFile(const QString& path, SaveSnapshot now) {
  auto asked = std::make_shared<std::optional<SaveSnapshot>>(std::move(now));
  auto started = std::make_shared<bool>(false);
  const QPointer<QObject> alive = context_.get();
  // A save whose turn comes at once writes the snapshot taken when it was asked for; one that
  // waited takes its snapshot when its turn comes, so it writes the newest text and checks
  // against the version the save before it wrote. The queue works the path out off the UI
  // thread first, so the turn comes after this returns: plain saves asked for until then join
  // this one, and it writes the text as it is then. None: the document needs a markdown name by
  // now.
  QFuture<std::optional<bool>> turn = files::SaveQueue::instance().whenFree<std::optional<bool>>(
      path, std::function<QFuture<std::optional<bool>>(const files::SavePath&)>(
                [this, alive, started, asked, path](
                    const files::SavePath& where) -> QFuture<std::optional<bool>> {
        const bool atOnce = !*started;
        *started = true;
        if (!alive) return QtFuture::makeReadyFuture(std::optional<bool>(false));
        if (!atOnce) waitingPlainSave_.reset();
        if (disposed_) return QtFuture::makeReadyFuture(std::optional<bool>(false));
        // The tab holds the version of the file it read or wrote; without it there is nothing
        // to check the file against, so nothing is written (a closed tab had its answer).
        const TabModelPtr t = tab();
        if (!t) return QtFuture::makeReadyFuture(std::optional<bool>(false));
        SaveSnapshot snapshot = atOnce ? std::move(**asked) : takeSnapshot();
        asked->reset();
        const SavePlan plan = planSave(false, snapshot.delta);
        if (plan.path != path) return QtFuture::makeReadyFuture(std::optional<bool>());
        snapshot.content = contentAs(plan.markdown);
        // Not on the context: the file's turn must outlast this service while the write runs.
        return continueOnUi(writeSnapshot(where, snapshot, t->fileVersion),
                            QCoreApplication::instance(),
                            [](QFuture<bool> done) { return std::optional<bool>(resultOf(done)); });
      }));
  QFuture<bool> saving = continueOnUi(turn, context_.get(), [this](QFuture<std::optional<bool>> done) -> QFuture<bool> {
                           const std::optional<bool> saved = resultOf(done);
                           if (saved) return QtFuture::makeReadyFuture(*saved);
                           return save(false);
                         }).unwrap();
  if (!*started) waitingPlainSave_ = saving;
  *started = true;
  return saving;
}

QFuture<bool> TextEditorService::saveThroughDialog(const SavePlan& plan, const SaveSnapshot& snapshot) {
  // The text as it is when the user asks; edits made while the dialog is open stay unsaved.
  QFuture<std::optional<QString>> chosen = fileService_->pickTextSavePath(
      plan.markdown, plan.suggestedName, filePath_ ? FileService::folderOf(*filePath_) : std::nullopt);
  return continueOnUi(chosen, context_.get(),
                      [this, snapshot](QFuture<std::optional<QString>> done) -> QFuture<bool> {
                        const std::optional<QString> path = resultOf(done);
                        if (!path) return QtFuture::makeReadyFuture(false);
                        const QPointer<QObject> alive = context_.get();
                        // The user chose the path: whatever is there is replaced.
                        return files::SaveQueue::instance().whenFree<bool>(
                            *path, std::function<QFuture<bool>(const files::SavePath&)>(
                                       [this, alive, snapshot](const files::SavePath& where) {
                                         if (!alive) return QtFuture::makeReadyFuture(false);
                                         return writeSnapshot(where, snapshot, std::nullopt);
                                       }));
                      })
      .unwrap();
}

QFuture<bool> TextEditorService::writeSnapshot(const files::SavePath& where, const SaveSnapshot& snapshot,
                                               const std::optional<files::FileVersion>& expected) {
  // Logged whether or not the service is still there when the write fails.
  QFuture<SavedFile> writing =
      continueOnUi(fileService_->writeTextFile(where, snapshot.content, expected), QCoreApplication::instance(),
                   [logger = logger_](QFuture<SavedFile> done) {
                     try {
                       return resultOf(done);
                     } catch (const std::exception& e) {
                       logger.severe("Could not save document", std::string(e.what()));
                       throw;
                     }
                   });
  // A service destroyed meanwhile never sees the result: the save then ends cancelled.
  QFuture<bool> recorded = continueOnUi(writing, context_.get(), [this, snapshot](QFuture<SavedFile> done) {
    return recordSaved(snapshot, resultOf(done));
  });
  // But not before the write has ended: the file's save queue lets the next save of the file
  // start when this future finishes, and the write runs on whether or not the service lives.
  return continueOnUi(writing, QCoreApplication::instance(), [recorded](QFuture<SavedFile>) { return recorded; })
      .unwrap();
}

bool TextEditorService::recordSaved(const SaveSnapshot& snapshot, const SavedFile& written) {
  const TabModelPtr t = tab();
  if (disposed_ || controller_->document() != snapshot.document) {
    // The file is still the one this tab wrote.
    if (t && t->filePath == written.path) t->fileVersion = written.version;
    return false;
  }
  filePath_ = written.path;
  // The file now holds what this editor keeps: a later save over it drops nothing.
  unkeptMarkdown_.reset();
  savedDelta_.reset(snapshot.delta, false);
  // Edits made while the save ran keep the document modified.
  isModified.setValue(differsFromSaved());
  if (t) {
    t->filePath = written.path;
    t->fileVersion = written.version;
    tabService_->setTitle(*tabId_, lastPathComponent(written.path));
  }
  syncTab(true);
  return true;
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
