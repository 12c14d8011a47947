#pragma once
// Clipboard access for rich-text editors: the clipboard's HTML and plain text, and the
// process-wide record of what an editor of this process last copied or cut.

#include <QString>

#include <optional>

#include "platform/rich_text/delta.h"

namespace corvel::rich_text {

struct CopiedContent {
  QString plainText;
  Delta operations;  // the copied range, without a final line break of its own
};

class RichTextClipboard {
 public:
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
