#pragma once
// Where a large HTML text can be cut so that its parts, parsed side by side, give the same
// tree as one parse: only before a start tag at the top level of the body, after markup
// whose elements all closed in the order they opened. Anything whose parse depends on more
// than that (tables, templates, foreign content, misnested or unclosed elements, a second
// body) ends the search: the rest stays in the last part.

#include <QString>
#include <QStringView>

#include "platform/markup/html_tree.h"

#include <vector>

namespace corvel::markup {

// Offsets of the second and later parts, ascending, each part at least `minPart` characters.
// `fragment`: the text is read as the content of a body element, not as a whole document.
std::vector<qsizetype> htmlSplitPoints(QStringView html, qsizetype minPart, bool fragment);

// Parses `html` (as parseDocument, or as parseFragment when `fragment`) in parts of at least
// `minPart` characters, at most one part per thread; one thread parses it whole.
Node::Ptr parseInParts(const QString& html, bool fragment, qsizetype minPart, int threads);

}  // namespace corvel::markup
