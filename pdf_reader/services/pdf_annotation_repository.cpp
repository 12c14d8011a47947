#include "pdf_reader/services/pdf_annotation_repository.h"

#include <QFileInfo>

#include "core/files/file_service.h"
#include "pdf_reader/services/future_value.h"
#include "platform/async/continue_on_ui.h"
#include "platform/files/save_queue.h"
#include "platform/registry/run_async.h"

namespace corvel {
namespace {

_AnnotationTask taskFor(_AnnotationOperation operation) {
  _AnnotationTask task;
  task.operation = operation;
  return task;
}

std::string orNull(const std::optional<QString>& path) { return path ? path->toStdString() : "null"; }

}  // namespace

_AnnotationResult _executeAnnotationTask(pdf::FPDF_DOCUMENT handle, const _AnnotationTask& task) {
  const pdf::NativeAnnotations native;
  _AnnotationResult result;
  try {
    switch (task.operation) {
      case _AnnotationOperation::support:
        result.supported = native.isSupported(handle);
        break;
      case _AnnotationOperation::load:
        result.highlights = native.load(handle);
        break;
      case _AnnotationOperation::add:
        native.add(handle, task.rectsByPage.value(), task.color.value());
        break;
      case _AnnotationOperation::remove:
        native.remove(handle, task.highlight.value());
        break;
      case _AnnotationOperation::geometry:
        native.replaceGeometry(handle, task.highlight.value(), task.rects.value());
        break;
    }
  } catch (const pdf::PdfAnnotationMutationException& e) {
    // Only texts cross back from the worker.
    result.error = std::make_exception_ptr(pdf::PdfAnnotationMutationException(e.mutationError(), e.rollbackError()));
  }
  return result;
}

PdfAnnotationRepository::PdfAnnotationRepository(std::shared_ptr<FileService> fileService)
    : fileService_(std::move(fileService)), context_(std::make_unique<QObject>()) {}

PdfAnnotationRepository::~PdfAnnotationRepository() = default;

QFuture<FileContent<QByteArray>> PdfAnnotationRepository::read(const QString& path) {
  return fileService_->readPdfFile(path);
}

QFuture<_AnnotationResult> PdfAnnotationRepository::_execute(const std::shared_ptr<pdf::PdfDocument>& document,
                                                             _AnnotationTask task) {
  QFuture<_AnnotationResult> ran;
  try {
    if (!document) throw pdf::PdfException("Document is already disposed.");
    // The engine refuses a disposed document here.
    ran = document->runTask([task = std::move(task)](const pdf::PdfiumApi&, pdf::FPDF_DOCUMENT handle) {
      return _executeAnnotationTask(handle, task);
    });
  } catch (...) {
    return failed<_AnnotationResult>(std::current_exception());
  }
  // Back on the UI thread before anything is chained on: Qt 6.4 can crash when then() is
  // attached to a future that is finishing on the worker at that moment.
  return continueOnUi(ran, context_.get(), [](QFuture<_AnnotationResult> done) {
    _AnnotationResult r = resultOf(done);
    if (r.error) std::rethrow_exception(r.error);
    return r;
  });
}

QFuture<bool> PdfAnnotationRepository::isSupported(const std::shared_ptr<pdf::PdfDocument>& document) {
  return _execute(document, taskFor(_AnnotationOperation::support)).then([](const _AnnotationResult& r) {
    return r.supported.value_or(false);
  });
}

QFuture<std::vector<pdf::PdfHighlight>> PdfAnnotationRepository::load(const std::shared_ptr<pdf::PdfDocument>& document) {
  return _execute(document, taskFor(_AnnotationOperation::load)).then([](const _AnnotationResult& r) {
    return r.highlights.value_or(std::vector<pdf::PdfHighlight>{});
  });
}

QFuture<void> PdfAnnotationRepository::_change(const std::shared_ptr<pdf::PdfDocument>& document, _AnnotationTask task) {
  return _execute(document, std::move(task)).then([](const _AnnotationResult&) {});
}

QFuture<void> PdfAnnotationRepository::add(const std::shared_ptr<pdf::PdfDocument>& document,
                                           pdf::PdfRectGroupsByPage rectsByPage, std::uint32_t color) {
  _AnnotationTask task = taskFor(_AnnotationOperation::add);
  task.rectsByPage = std::move(rectsByPage);
  task.color = color;
  return _change(document, std::move(task));
}

QFuture<void> PdfAnnotationRepository::deleteHighlight(const std::shared_ptr<pdf::PdfDocument>& document,
                                                       pdf::PdfHighlight highlight) {
  _AnnotationTask task = taskFor(_AnnotationOperation::remove);
  task.highlight = std::move(highlight);
  return _change(document, std::move(task));
}

QFuture<void> PdfAnnotationRepository::replaceGeometry(const std::shared_ptr<pdf::PdfDocument>& document,
                                                       pdf::PdfHighlight highlight, std::vector<pdf::PdfRect> rects) {
  _AnnotationTask task = taskFor(_AnnotationOperation::geometry);
  task.highlight = std::move(highlight);
  task.rects = std::move(rects);
  return _change(document, std::move(task));
}

// --- Saving

QString PdfAnnotationRepository::suggestedSaveName(const QString& title) {
  return title.toLower().endsWith(QLatin1String(".pdf")) ? title : title + QStringLiteral(".pdf");
}

QFuture<std::optional<SavedFile>> PdfAnnotationRepository::_persist(
    QByteArray bytes, std::optional<QString> currentPath, QString title,
    std::optional<QString> startFolder, std::optional<files::FileVersion> currentVersion) {
  QFuture<std::optional<SavedFile>> saving;
  try {
    saving = _persistToDestination(std::move(bytes), currentPath, title, std::move(startFolder),
                                   currentVersion);
  } catch (...) {
    saving = failed<std::optional<SavedFile>>(std::current_exception());
  }
  return continueOnUi(saving, context_.get(),
                      [this, currentPath, title](QFuture<std::optional<SavedFile>> done) {
                        try {
                          return futureValue(done);
                        } catch (...) {
                          logger_.severe("PDF save failed: originalPath=" + orNull(currentPath) +
                                             ", title=" + title.toStdString(),
                                         pdf::exceptionText(std::current_exception()));
                          throw;
                        }
                      });
}

QFuture<std::optional<SavedFile>> PdfAnnotationRepository::_persistToDestination(
    QByteArray bytes, std::optional<QString> currentPath, QString title,
    std::optional<QString> startFolder, std::optional<files::FileVersion> currentVersion) {
  // A path chosen in the dialog replaces whatever is there; the current path only the version
  // the tab holds.
  auto write =
      [this, bytes, currentPath](
          const QString& destination,
          std::optional<files::FileVersion> expected) -> QFuture<std::optional<SavedFile>> {
    logger_.info("Saving PDF: originalPath=" + orNull(currentPath) + ", destination=" + destination.toStdString());
    auto fs = fileSystem;
    auto replaced = files::SaveQueue::instance().whenFree<pdf::SafeSaveResult>(
        destination, std::function<QFuture<pdf::SafeSaveResult>(const files::SavePath&)>(
                         [fs, bytes, expected](const files::SavePath& where) {
                           return runAsync([fs, where, bytes, expected] {
                             return pdf::replaceFileSafely(where, bytes, *fs, expected);
                           });
                         }));
    return continueOnUi(replaced, context_.get(), [this, destination](QFuture<pdf::SafeSaveResult> done) {
      const pdf::SafeSaveResult r = futureValue(done);
      for (const pdf::SafeSaveWarning& w : r.warnings) logger_.warning(w.message, w.error);
      // The tab keeps the path it knows, also when it is a link to the file written.
      return std::optional<SavedFile>(SavedFile{destination, r.version});
    });
  };
  if (currentPath && !FileService::isContentUri(*currentPath))
    return write(*currentPath, currentVersion);
  dialogs::SaveFileRequest request;
  request.typeGroups = {{QStringLiteral("PDF"), {QStringLiteral("pdf")}}};
  request.suggestedName = suggestedSaveName(title);
  request.startFolder = FileService::dialogStartFolder(startFolder);
  auto chosen = fileService_->dialogs().pickSavePath(request);
  return continueOnUi(
             chosen, context_.get(),
             [write](QFuture<std::optional<QString>> done) -> QFuture<std::optional<SavedFile>> {
               const std::optional<QString> path = futureValue(done);
               if (!path) return QtFuture::makeReadyFuture(std::optional<SavedFile>());
               return write(*path, std::nullopt);
             })
      .unwrap();
}

}  // namespace corvel
