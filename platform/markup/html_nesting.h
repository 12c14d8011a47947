#pragma once
// Bounds how deeply the elements of an HTML text nest before the HTML parser reads it: the
// parser's tree building slows down with the depth of its open elements, so a very deep
// text would take seconds.

#include <QString>

namespace corvel::markup {

// The text unchanged while no more than `maxDepth` elements are open at once. Deeper, an
// element whose start tag equals that of an open element adds nothing its content does not
// inherit already: its start tag is dropped and the element is written empty where it ends,
// so its content stays where it was and the element still ends there. Other elements are
// kept up to twice `maxDepth` and handled the same way past that.
QString boundHtmlNesting(const QString& html, int maxDepth);

}  // namespace corvel::markup
