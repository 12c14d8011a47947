#pragma once
// One open tab: what document it shows and the per-tab view state of the text and PDF screens.

#include <QString>

#include <memory>
#include <optional>

#include "platform/files/file_version.h"

namespace corvel {

enum class DocumentType { text, pdf };

// "text" or "pdf": also the stored form in the document history.
QString documentTypeName(DocumentType type);
// The type whose name equals the text; text for anything else.
DocumentType documentTypeFromName(const QString& name);

struct TabModel {
  QString id;
  QString title;
  DocumentType type = DocumentType::text;
  std::optional<QString> filePath;
  // The file at filePath as the tab read or last wrote it: a save does not replace another one.
  std::optional<files::FileVersion> fileVersion;
  bool isModified = false;
  std::optional<QString> textContent;
  bool textIsMarkdown = false;
  bool textReadMode = false;
  bool textShowSearch = false;
  QString textSearchQuery;
  double textReadScrollOffset = 0.0;
  double textEditScrollOffset = 0.0;
  double textFontSize = 18.0;
  int pdfPageNumber = 1;
  bool pdfShowThumbnails = false;
  bool pdfShowSearch = false;
  QString pdfSearchQuery;
  std::optional<bool> pdfOcrEnabled;
  bool pdfPopupDictEnabled = true;
};

using TabModelPtr = std::shared_ptr<TabModel>;

}  // namespace corvel
