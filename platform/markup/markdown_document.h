#pragma once
// Whole markdown documents as other markdown readers see them (GitHub's dialect): their HTML,
// and how many of the constructs that carry more than text they hold.

#include <QByteArray>

namespace corvel::markup {

// The document's HTML, UTF-8 in and out; an initial byte-order mark is no part of it.
QByteArray markdownDocumentToHtml(const QByteArray& markdown);

// Whether two HTML texts show the same, white space a browser does not show aside: runs of
// spaces, tabs and line ends count as one space, and none at the start or end of a paragraph or
// heading.
bool sameShownHtml(const QByteArray& a, const QByteArray& b);

struct MarkdownConstructs {
  int links = 0;  // link targets: links and autolinks
  int images = 0;
  int listItems = 0;
  int quotes = 0;  // block quotes
  int codeSpans = 0;
  int codeBlocks = 0;
  // Tables, rules, HTML blocks, raw inline HTML other than <strong> and <em>, struck text,
  // hard line breaks, headings of levels 4 to 6.
  int otherMarkup = 0;
};

MarkdownConstructs markdownConstructs(const QByteArray& markdown);

}  // namespace corvel::markup
