#include "platform/markup/html_split.h"

#include <gtest/gtest.h>

namespace corvel::markup {
namespace {

struct SplitCase {
  const char* name;
  QString prefix;
  QString unit;  // repeated to make the text
  QString suffix;
  bool cuts;  // whether the text may be cut at all
};

const SplitCase kCases[] = {
    {"paragraphs with images and scripts", {}, QStringLiteral("<p class=x>段落 <img src=a.png><script>x()</script></p>\n"), {}, true},
    {"bold and italic in blocks", {}, QStringLiteral("<div><b>粗</b><i>斜 &amp; </i></div>"), {}, true},
    {"text and breaks at the top", {}, QStringLiteral("<p>x</p>&amp;text <br/> more\r\n"), {}, true},
    {"a script holding tags", {}, QStringLiteral("<script>if (a</p><p>b) {}</script><p>y</p>"), {}, true},
    {"comments and a quoted >", {}, QStringLiteral("<!-- <p> --><p title=\"a>b\" data-x='<b>'>x</p><!---->"), {}, true},
    {"an empty text area", {}, QStringLiteral("<textarea></textarea><p>q</p>"), {}, true},
    {"nested links", {}, QStringLiteral("<a href=x>1<a>2</a>3</a>"), {}, true},
    {"a heading inside a heading", {}, QStringLiteral("<h1>t<h2>u</h2></h1>"), {}, true},
    {"a paragraph around a block", {}, QStringLiteral("<p><div>d</div></p>"), {}, true},
    {"names in any case", {}, QStringLiteral("<P>x</p><DIV><B>y</b></Div><SCRIPT>a</p></script>"), {}, true},
    {"a document with a head", QStringLiteral("<html><head><style>p{x:y}</style></head><body>"), QStringLiteral("<p>x</p>"),
     QStringLiteral("</body></html>"), true},
    {"a browser's copy", QStringLiteral("<html><body>\n<!--StartFragment-->"), QStringLiteral("<p><b>中</b>文</p>"),
     QStringLiteral("<!--EndFragment-->\n</body>\n</html>"), true},
    {"implied ends", {}, QStringLiteral("<p>a<li>b"), {}, false},
    {"misnested", {}, QStringLiteral("<b><p>x</b></p>"), {}, false},
    {"tables", {}, QStringLiteral("<table><tr><td>t</td></tr></table><p>after</p>"), {}, false},
    {"a script hiding its end", {}, QStringLiteral("<script><!--<script></script>--></script><p>z</p>"), {}, false},
    {"foreign content", {}, QStringLiteral("<svg><title><p>s</title></svg><p>t</p>"), {}, false},
};

// Cut into parts, the text parses to the same tree as in one piece, as a document and as a
// fragment; the texts that can't be cut safely are not.
TEST(HtmlSplitTest, PartsParseLikeTheWhole) {
  for (const SplitCase& c : kCases) {
    const QString html = c.prefix + c.unit.repeated(60) + c.suffix;
    for (const bool fragment : {false, true}) {
      const bool headOrBody = c.prefix.contains(u"<html");
      const std::vector<qsizetype> points = htmlSplitPoints(html, 16, fragment);
      EXPECT_EQ(!points.empty(), c.cuts && !(fragment && headOrBody)) << c.name << " fragment " << fragment;
      const QString whole = parseInParts(html, fragment, 1 << 30, 1)->innerHtml();
      const QString parts = parseInParts(html, fragment, 16, 8)->innerHtml();
      EXPECT_EQ(parts.toStdString(), whole.toStdString()) << c.name << " fragment " << fragment;
    }
  }
}

// Points fall before a top-level start tag, parts are at least the asked size, and a text
// the scanner stops in keeps the points found before.
TEST(HtmlSplitTest, WhereTheCutsFall) {
  struct Case {
    QString html;
    qsizetype minPart;
    std::vector<qsizetype> points;
  } cases[] = {
      {QStringLiteral("<p>a</p><p>b</p><p>c</p>"), 1, {8, 16}},
      {QStringLiteral("<p>a</p><p>b</p><p>c</p>"), 9, {16}},
      {QStringLiteral("<p>a</p><p>b</p><b><p>x</b></p><p>c</p>"), 1, {8, 16}},
      {QStringLiteral("<p>a</p><p>b</p><table></table><p>c</p>"), 1, {8}},
      {QStringLiteral("<meta charset=utf-8><style>p{}</style><p>a</p><p>b</p>"), 1, {38, 46}},
      {QStringLiteral("<p>unclosed <a href=\"x>"), 1, {}},
      // Tag names in any ASCII case are the same tags.
      {QStringLiteral("<P>a</p><p>b</P><P>c</P>"), 1, {8, 16}},
      {QStringLiteral("<P>a</P><P>b</P><TaBlE></TABLE><p>c</p>"), 1, {8}},
  };
  for (const Case& c : cases) EXPECT_EQ(htmlSplitPoints(c.html, c.minPart, false), c.points) << c.html.toStdString();
}

}  // namespace
}  // namespace corvel::markup
