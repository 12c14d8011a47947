#pragma once
// Clipboard access for rich-text editors: the clipboard's HTML and plain text, and the
// process-wide record of what an editor of this process last copied or cut.

#include <QClipboard>
#include <QString>

#include <optional>

#include "platform/rich_text/delta.h"

namespace corvel::rich_text {

struct CopiedContent {
  QString plainText;
  Delta operations;  // the copied range, without a final line break of its own
};

// What a paste takes: HTML and plain text, each none when absent.
struct ClipboardContent {
  std::optional<QString> html;
  std::optional<QString> plainText;
};

class RichTextClipboard {
 public:
  // The content of the clipboard, or of the X11 selection.
  static ClipboardContent read(QClipboard::Mode mode = QClipboard::Clipboard);
  // The content of data dropped on an editor or handed to it.
  static ClipboardContent fromMimeData(const QMimeData* data);
  // The clipboard's HTML text; none when it holds none.
  static std::optional<QString> html();
  // The clipboard's plain text; none when it holds none.
  static std::optional<QString> plainText();

  // What an editor of this process last copied or cut.
  static const std::optional<CopiedContent>& lastCopy();
  static void recordCopy(CopiedContent content);
  static void clearRecord();
};

}  // namespace corvel::rich_text
