#pragma once
// Export of a text document to an A4 PDF in the packaged Noto Sans SC faces: headings and
// paragraphs by the document's line styles, bold and italic runs kept, the text embedded so
// that it can be searched. One export runs at a time, shared by all tabs.

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/logging/logging.h"
#include "platform/rich_text/delta.h"

namespace corvel {

class FileService;

// A document the export cannot write.
class PdfExportException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PdfRun {
  QString text;
  bool bold = false;
  bool italic = false;
  bool operator==(const PdfRun&) const = default;
};

struct PdfParagraph {
  std::vector<PdfRun> runs;
  double fontSize = 12;  // points
  bool bold = false;     // the paragraph's weight; a bold run is bold either way
  bool operator==(const PdfParagraph&) const = default;
};

class TextPdfExportService {
 public:
  // Page format in points: A4 portrait, 48 on every side, 4 between lines.
  static constexpr double kPageWidth = 595.275590551181;
  static constexpr double kPageHeight = 841.8897637795275;
  static constexpr double kMargin = 48;
  static constexpr double kLineSpacing = 4;
  // The faces in the order they are loaded: base, bold, italic, bold italic.
  static const QStringList& fontFaces();

  explicit TextPdfExportService(std::shared_ptr<FileService> fileService);
  ~TextPdfExportService();

  // Renders the operations and saves them through the save dialog under a name made from the
  // name source (the tab's path, or its title). Ignored while an export runs. A failure is
  // logged and fails the future.
  QFuture<void> exportPdf(const rich_text::Delta& operations, const QString& nameSource);
  bool isExporting() const { return _exporting; }

  // One paragraph per line of the operations, styled by the line's "header".
  static std::vector<PdfParagraph> _paragraphs(const rich_text::Delta& operations);
  // The name source's last component without its extension (or "document"), then ".pdf".
  static QString suggestedName(const QString& nameSource);
  // The PDF of the paragraphs, set in the faces (TrueType files in fontFaces' order).
  static QByteArray renderPdf(const std::vector<PdfParagraph>& paragraphs, const QList<QByteArray>& faces);

  const std::shared_ptr<FileService> fileService;
  const logging::Logger logger{"TextPdfExportService"};

 private:
  bool _exporting = false;
  std::unique_ptr<QObject> context_;  // owns the continuations; they end with the service
};

}  // namespace corvel
