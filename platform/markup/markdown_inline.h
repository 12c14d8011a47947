#pragma once
// Markdown inline rules (emphasis, code spans, links, images, autolinks, character references,
// backslash escapes, raw inline HTML) over one line of text, rendered as HTML.

#include <QString>

namespace corvel::markup {

// The HTML of one line read with the inline rules only: no block syntax (headings, lists,
// quotes, fences, rules, link definitions) is recognised and leading or trailing white space
// is kept. Line terminators inside the text ("\r", "\n") are kept as they are.
QString markdownInlineToHtml(const QString& line);

}  // namespace corvel::markup
