#pragma once
// Conversions between the text document (an operation list with "bold", "italic" and
// "header") and its outside forms: the stored markdown subset, plain text and HTML.

#include <QString>

#include <optional>

#include "platform/markup/markdown_document.h"
#include "platform/rich_text/delta.h"

namespace corvel::markup {
class Node;
}

namespace corvel {

// How a plain-text file writes its lines: the line end it uses and whether it starts with a
// byte-order mark. A save writes the file back in the same form.
struct PlainTextForm {
  QString lineEnd = QStringLiteral("\n");
  bool byteOrderMark = false;
  bool operator==(const PlainTextForm&) const = default;
};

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

  // What other markdown readers show of a file as read that they would not show of
  // `asStored`, the stored form of the document read from it (toMarkdown of fromMarkdown):
  // the file's constructs when the two differ, none when the stored form keeps what they show.
  std::optional<markup::MarkdownConstructs> unkeptMarkdown(const QString& asRead, const QString& asStored) const;

  // The form of a plain text as read: its first line end ("\r\n", "\n" or "\r"; "\n" when
  // it has none) and a leading byte-order mark.
  static PlainTextForm plainTextForm(const QString& text);
  // The document's plain text (lines ended by "\n") as the file's text in that form.
  static QString toPlainTextFile(const QString& plainText, const PlainTextForm& form);

 private:
  void appendNodes(const markup::Node& parent, rich_text::Delta& operations,
                   const rich_text::Attributes& inherited) const;
  void appendElement(const markup::Node& element, rich_text::Delta& operations,
                     const rich_text::Attributes& inherited) const;
  static QString escape(const QString& run);
};

}  // namespace corvel
