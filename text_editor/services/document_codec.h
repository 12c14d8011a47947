#pragma once
// Conversions between the text document (an operation list with "bold", "italic" and
// "header") and its outside forms: the stored markdown subset, plain text and HTML.

#include <QString>

#include "platform/rich_text/delta.h"

namespace corvel::markup {
class Node;
}

namespace corvel {

class DocumentCodec {
 public:
  // Lines joined by "\n": an optional "# ", "## " or "### " prefix, then the runs with every
  // ASCII character other than a letter or digit written as "&#" code ";", italic runs in
  // <em>, bold runs in <strong>.
  QString toMarkdown(const rich_text::Delta& document) const;
  // Reads the stored subset and hand-written lines: a heading prefix, then CommonMark's
  // inline rules with raw inline HTML.
  rich_text::Delta fromMarkdown(const QString& text) const;
  rich_text::Delta fromPlainText(const QString& text) const;
  // Inline HTML and clipboard HTML: bold, italic and headings 1 to 3 survive; blocks end lines.
  rich_text::Delta fromHtml(const QString& html) const;
  // The same for HTML already parsed: the node's children are the fragment's nodes.
  rich_text::Delta fromHtml(const markup::Node& fragment) const;
  // Any "bold" or "italic" equal to true, or a "header" of 1, 2 or 3.
  bool hasFormatting(const rich_text::Delta& document) const;

 private:
  void appendNodes(const markup::Node& parent, rich_text::Delta& operations,
                   const rich_text::Attributes& inherited) const;
  void appendElement(const markup::Node& element, rich_text::Delta& operations,
                     const rich_text::Attributes& inherited) const;
  static QString escape(const QString& run);
};

}  // namespace corvel
