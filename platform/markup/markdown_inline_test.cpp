/*
 * Checks markdownInlineToHtml against fixed expectations. A table covers the inline rules and
 * expects block syntax back as plain, escaped text. Further tests cover line terminators kept
 * inside one line, and malformed or very large input. Each table row is compared as UTF-8 text,
 * and a failing row reports its input.
 */
#include "platform/markup/markdown_inline.h"

#include <gtest/gtest.h>

namespace corvel::markup {
namespace {

// One table row: the UTF-8 input and the exact HTML expected for it, compared as std::string.
struct Case {
  const char* input;
  const char* html;
};

// Block markers such as "#", "-", "1.", ">" and fences must come back as literal text, and leading
// or trailing spaces and tabs must survive, while emphasis at the start of a line still renders.
TEST(MarkdownInlineTest, InlineRulesOnly) {
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"**bold** *it* `code`", "<strong>bold</strong> <em>it</em> <code>code</code>"},
      {"__b__ _i_", "<strong>b</strong> <em>i</em>"},
      {"a < b > c & d", "a &lt; b &gt; c &amp; d"},
      {"&#35; &#32;x&#42;&#160;", "#  x*&nbsp;"},  // references come back as characters
      {"<span style=\"x\">raw</span>", "<span style=\"x\">raw</span>"},
      {"\\*not\\*", "*not*"},
      {"[link](http://x)", "<a href=\"http://x\">link</a>"},
      // Block syntax is plain text here.
      {"# not a heading", "# not a heading"},
      {"- item", "- item"},
      {"* item", "* item"},
      {"+ item", "+ item"},
      {"1. first", "1. first"},
      {"2) second", "2) second"},
      {"> quote", "&gt; quote"},
      {"---", "---"},
      {"***", "***"},
      {"```", "```"},
      {"~~~ x", "~~~ x"},
      {"[ref]: /url", "[ref]: /url"},
      {"<div>block</div>", "<div>block</div>"},
      {"    indented", "    indented"},
      {"\tTab", "\tTab"},
      {"trailing  ", "trailing  "},
      {"*emph at start*", "<em>emph at start</em>"},
  };
  for (const Case& c : cases) {
    QString html = markdownInlineToHtml(QString::fromUtf8(c.input));
    // A "&#160;" reference renders as U+00A0; mapping it back lets the table spell the expectation
    // in ASCII.
    html.replace(QChar(0xA0), QStringLiteral("&nbsp;"));
    EXPECT_EQ(html.toStdString(), c.html) << "input: " << c.input;
  }
}

// A "# " or "- " after a "\r" or "\r\n" must not start a heading or list, and emphasis may span an
// embedded "\n".
TEST(MarkdownInlineTest, LineTerminatorsStayInTheLine) {
  EXPECT_EQ(markdownInlineToHtml(QStringLiteral("a\r# b")), QStringLiteral("a\r# b"));
  EXPECT_EQ(markdownInlineToHtml(QStringLiteral("*a\nb*")), QStringLiteral("<em>a\nb</em>"));
  EXPECT_EQ(markdownInlineToHtml(QStringLiteral("x\r\n- y")), QStringLiteral("x\r\n- y"));
}

// Bad references stay literal text (an out-of-range number gives U+FFFD), and an unclosed tag is
// escaped.
TEST(MarkdownInlineTest, BadInputGivesText) {
  // NUL is replaced, broken HTML and references stay text.
  const QString nul = markdownInlineToHtml(QString::fromUtf16(u"a\0b", 3));
  EXPECT_EQ(nul, QString::fromUtf16(u"a\uFFFDb"));
  EXPECT_EQ(markdownInlineToHtml(QStringLiteral("&#;&#x;&#9999999;")), QStringLiteral("&amp;#;&amp;#x;\uFFFD"));
  EXPECT_EQ(markdownInlineToHtml(QStringLiteral("<b unclosed")), QStringLiteral("&lt;b unclosed"));
  // Ten mebi-characters of '*' must still produce output, and plain text of the same length must
  // come back with its length unchanged.
  const QString longLine(10 * 1024 * 1024, u'*');
  EXPECT_FALSE(markdownInlineToHtml(longLine).isEmpty());
  const QString longText = QString(u'x').repeated(10 * 1024 * 1024);
  EXPECT_EQ(markdownInlineToHtml(longText).size(), longText.size());
}

}  // namespace
}  // namespace corvel::markup
