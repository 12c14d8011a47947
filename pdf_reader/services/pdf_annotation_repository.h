#pragma once
// The store of highlight annotations inside PDF documents. Every operation is one task record
// carried out on the PDF worker (the thread of all PDFium calls) by the PDFium highlight layer;
// saving writes the encoded document by the safe file replacement.

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/files/file_service.h"
#include "platform/logging/logging.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_highlights.h"
#include "platform/pdf/pdf_safe_save.h"

namespace corvel {

class FileService;

enum class _AnnotationOperation { support, load, add, remove, geometry };

struct _AnnotationTask {
  _AnnotationOperation operation = _AnnotationOperation::support;
  std::optional<pdf::PdfRectGroupsByPage> rectsByPage;  // add
  std::optional<pdf::PdfHighlight> highlight;           // remove, geometry
  std::optional<std::uint32_t> color;                   // add: 0xAARRGGBB
  std::optional<std::vector<pdf::PdfRect>> rects;       // geometry
};

// What a task hands back: its value (support: bool, load: highlights) or a mutation error.
struct _AnnotationResult {
  std::optional<bool> supported;
  std::optional<std::vector<pdf::PdfHighlight>> highlights;
  std::exception_ptr error;
};

// The worker's entry for one task; runs on the PDF worker only.
_AnnotationResult _executeAnnotationTask(pdf::FPDF_DOCUMENT handle, const _AnnotationTask& task);

class PdfAnnotationRepository {
 public:
  explicit PdfAnnotationRepository(std::shared_ptr<FileService> fileService);
  ~PdfAnnotationRepository();

  QFuture<FileContent<QByteArray>> read(const QString& path);
  QFuture<bool> isSupported(const std::shared_ptr<pdf::PdfDocument>& document);
  QFuture<std::vector<pdf::PdfHighlight>> load(const std::shared_ptr<pdf::PdfDocument>& document);
  QFuture<void> add(const std::shared_ptr<pdf::PdfDocument>& document, pdf::PdfRectGroupsByPage rectsByPage,
                    std::uint32_t color);
  QFuture<void> deleteHighlight(const std::shared_ptr<pdf::PdfDocument>& document, pdf::PdfHighlight highlight);
  QFuture<void> replaceGeometry(const std::shared_ptr<pdf::PdfDocument>& document, pdf::PdfHighlight highlight,
                                std::vector<pdf::PdfRect> rects);

  // Writes the bytes to the current path, or to a path chosen in the save dialog when there is
  // none (or it is a "content" URI), by the safe replacement. The file written, or none when
  // the dialog was cancelled. The current path's file is replaced only while it is still
  // `currentVersion` (when given); otherwise the save fails with files::FileChangedError.
  // Failures are logged and passed on. The dialog opens in `startFolder` (the PDF's own
  // folder), or in the home folder without one.
  QFuture<std::optional<SavedFile>> _persist(
      QByteArray bytes, std::optional<QString> currentPath, QString title,
      std::optional<QString> startFolder = std::nullopt,
      std::optional<files::FileVersion> currentVersion = std::nullopt);

  // The name the save dialog suggests: the title with ".pdf" unless it ends so in any case.
  static QString suggestedSaveName(const QString& title);
  // The file system steps of the safe save; replaceable in tests.
  std::shared_ptr<pdf::SafeSaveFileSystem> fileSystem = std::make_shared<pdf::SafeSaveFileSystem>();

 private:
  QFuture<_AnnotationResult> _execute(const std::shared_ptr<pdf::PdfDocument>& document, _AnnotationTask task);
  QFuture<void> _change(const std::shared_ptr<pdf::PdfDocument>& document, _AnnotationTask task);
  QFuture<std::optional<SavedFile>> _persistToDestination(
      QByteArray bytes, std::optional<QString> currentPath, QString title,
      std::optional<QString> startFolder, std::optional<files::FileVersion> currentVersion);

  std::shared_ptr<FileService> fileService_;
  std::unique_ptr<QObject> context_;
  logging::Logger logger_{"PdfAnnotationRepository"};
};

}  // namespace corvel
