#pragma once
// Rich paste into a text document. The clipboard's HTML is preferred: its style sheets are
// folded into the elements' own styles, word-processor heading paragraphs become headings,
// wrappers that would add false bold or empty lines are neutralised, and only bold, italic
// and headings 1 to 3 survive. Without HTML the plain text goes in, or the rich copy an editor
// of this process made of that very text.

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "platform/logging/logging.h"
#include "platform/rich_text/delta.h"
#include "platform/rich_text/rich_text_clipboard.h"

namespace corvel {

namespace markup {
class Node;
}
namespace rich_text {
class RichTextController;
}

// What a paste inserts: text with only "bold", "italic" and "header" (on its line breaks),
// and the heading of its last line, whose line break is not pasted.
struct PasteContent {
  rich_text::Delta operations;
  std::optional<int> trailingHeading;
};

class EditorClipboardService {
 public:
  // Pastes at the controller's selection: the clipboard's content, or the given content (a
  // drop, the X11 selection). The HTML is read on a worker; the result is applied only when
  // the controller still shows the same document with the same selection and is editable.
  // The future fails with what reading the HTML raised; it finishes cancelled when the
  // controller went away first. `beforeApply` runs on the UI thread just before the content
  // goes into the document (a long paste holds the window then).
  QFuture<void> paste(rich_text::RichTextController& controller,
                      std::optional<rich_text::ClipboardContent> given = std::nullopt,
                      std::function<void(const PasteContent&)> beforeApply = {}) const;

  // The content of a paste of this HTML. Safe on any thread.
  PasteContent htmlContent(const QString& html) const;

  // Style sheets folded into the elements' style attributes (lower-cased), then the body's
  // blocks normalised; the body's inner HTML, or the input when it has no body.
  QString _inlineStyles(const QString& html) const;
  // Word-processor headings, bold-cancelling "b" wrappers and "div" block holders below the
  // node are replaced; empty "br" lines and white space between blocks go.
  void _normalizeBlocks(markup::Node* node) const;
  // Text inserts with only "bold" = true, "italic" = true and "header" 1 to 3.
  static rich_text::Delta _supportedDelta(const rich_text::Delta& operations);

  const logging::Logger logger{"EditorClipboardService"};

 private:
  // The parsed document with its styles folded in and its body normalised.
  std::unique_ptr<markup::Node> styledDocument(const QString& html) const;
};

}  // namespace corvel
