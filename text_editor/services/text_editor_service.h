#pragma once
// The document state of one text tab: the rich-text document in its controller, the values
// the screen derives from it, the tab record kept in step, and saving as markdown or plain
// text through the file service.

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/tabs/tab_model.h"
#include "platform/files/file_version.h"
#include "platform/files/save_target.h"
#include "platform/logging/logging.h"
#include "platform/registry/observable.h"
#include "platform/rich_text/rich_text_controller.h"
#include "platform/rich_text/saved_delta.h"
#include "text_editor/services/document_codec.h"

namespace corvel {

class FileService;
class TabService;
struct SavedFile;

// The document's plain text, read from the document when first asked for after a change, so
// that a key typed in a long document does not copy all of it. Listeners are told when it
// changed.
class DocumentPlainText : public ChangeNotifier {
 public:
  const QString& value() const;

 private:
  friend class TextEditorService;
  void setValue(QString text);
  // The text changed: the held copy is dropped and the listeners are told.
  void changed();

  std::function<QString()> read_;
  mutable std::optional<QString> value_{QString()};
};

class TextEditorService {
 public:
  TextEditorService(std::shared_ptr<FileService> fileService, std::shared_ptr<TabService> tabService);
  ~TextEditorService();
  TextEditorService(const TextEditorService&) = delete;
  TextEditorService& operator=(const TextEditorService&) = delete;

  rich_text::RichTextController& controller() { return *controller_; }

  // The document's text without its final line break.
  DocumentPlainText plainText;
  // The document differs from the last loaded or saved state.
  Observable<bool> isModified{false};
  // The tab shows the read view; the controller is read-only then.
  Observable<bool> readMode{false};
  // Grows with every document change, formatting included.
  Observable<int> revision{0};

  // Loads a document (markdown or plain text); called once right after the service is made.
  void initialize(const QString& content, const std::optional<QString>& filePath, bool isMarkdown,
                  bool readMode, const QString& tabId);
  // True when the document was written; false when a dialog was cancelled or the service was
  // disposed or re-initialised meanwhile. A write error is logged and raised. Saves of one file
  // run one at a time, across tabs: a save asked for while another runs waits for it and then
  // writes the newest text; two plain saves waiting at once are one. A Save As takes its text
  // when asked, before its dialog.
  QFuture<bool> save(bool saveAs = false);
  // A Save As whose dialog proposes a name that no file beside the document's own has yet
  // ("notes-2.md"), so that accepting it leaves the file as it is.
  QFuture<bool> saveAsNewFile();
  // The document as markdown, cached until the next change.
  QString serializedContent();
  void toggleReadMode();
  void undo();
  void redo();
  bool canUndo() const;
  bool canRedo() const;
  bool isBold() const;
  bool isItalic() const;
  void toggleBold();
  void toggleItalic();
  // 1, 2, 3, or none to remove the heading of the selected lines; other levels raise
  // std::invalid_argument naming "level".
  void setHeading(std::optional<int> level);
  // Stores the current text and modified flag in the tab and ends the service.
  void dispose();

  const std::optional<QString>& tabId() const { return tabId_; }
  const std::optional<QString>& filePath() const { return filePath_; }
  bool isDisposed() const { return disposed_; }
  const DocumentCodec& codec() const { return codec_; }
  FileService& fileService() const { return *fileService_; }
  // Lives as long as the service: continuations that need the service hang on it.
  QObject* context() const { return context_.get(); }

  // Markdown of the file the document was read from that a save over that file would drop
  // (other markdown readers would no longer show it), found from the file as read: none for a
  // save to another file, for a save that keeps what they show, once the user chose to save
  // over the file anyway, and once this tab has written the file.
  QFuture<std::optional<markup::MarkdownConstructs>> markdownDroppedBySave(bool saveAs);
  // The user chose to save over the file anyway: a save over it no longer asks.
  void acceptMarkdownLoss() { unkeptMarkdown_.reset(); }
  // The save that asks about dropping the file's markdown, while its question is open: another
  // save meanwhile ends as it does instead of asking again.
  std::optional<QFuture<bool>> askingSave;

 private:
  // What a save is to do, decided from the document and its path when it is asked for.
  struct SavePlan {
    bool markdown = true;
    std::optional<QString> path;  // none: a save dialog asks for one
    QString suggestedName;
  };
  // What a save writes, taken before anything is awaited: the document, its operation list and
  // the text in the save's format.
  struct SaveSnapshot {
    std::shared_ptr<rich_text::RichTextDocument> document;
    rich_text::Delta delta;
    QString content;
  };
  SavePlan planSave(bool saveAs, const rich_text::Delta& delta);
  QFuture<bool> startSave(bool saveAs, bool newFile);
  // The document and its operation list; the content is added once the format is known.
  SaveSnapshot takeSnapshot();
  QString contentAs(bool markdown);
  // A save to the document's own file: `now` is written when the file is free at once, else a
  // snapshot taken when the file is free.
  QFuture<bool> saveToOwnFile(const QString& path, SaveSnapshot now);
  // Save As, or a first save, or a plain text file that needs a markdown name.
  QFuture<bool> saveThroughDialog(const SavePlan& plan, const SaveSnapshot& snapshot);
  // Writes the snapshot (its turn at the file come) and records it.
  QFuture<bool> writeSnapshot(const files::SavePath& where, const SaveSnapshot& snapshot,
                              const std::optional<files::FileVersion>& expected);
  // The service and the tab name what the write put on disk.
  bool recordSaved(const SaveSnapshot& snapshot, const SavedFile& written);
  TabModelPtr tab() const;

  void updatePlainContent();
  void documentChanged(const rich_text::DocumentChange& change);
  void syncTab(bool retainContent = false);

  std::unique_ptr<rich_text::RichTextController> controller_;
  std::shared_ptr<FileService> fileService_;
  std::shared_ptr<TabService> tabService_;
  DocumentCodec codec_;
  logging::Logger logger_{"TextEditorService"};
  QMetaObject::Connection changeSubscription_;
  rich_text::SavedDelta savedDelta_;
  bool differsFromSaved();
  std::optional<QString> serializedContent_;
  std::optional<QString> tabId_;
  std::optional<QString> filePath_;
  // The file read as markdown and what a save in the stored form would drop of it. That is
  // found on a worker thread from the first change (or save) on, so that it never slows the open.
  struct UnkeptMarkdown {
    QString path;
    QString asRead;
    rich_text::Delta read;
    std::optional<QFuture<std::optional<markup::MarkdownConstructs>>> dropped;
  };
  void checkUnkeptMarkdown();
  std::optional<UnkeptMarkdown> unkeptMarkdown_;
  PlainTextForm plainTextForm_;  // of the plain-text file read, to write it back alike
  bool disposed_ = false;
  std::optional<QFuture<bool>> waitingPlainSave_;  // a plain save waiting for its turn
  std::unique_ptr<QObject> context_;  // continuations of saves run on it
};

// The last component of a path, split at "/" and "\".
QString lastPathComponent(const QString& path);

}  // namespace corvel
