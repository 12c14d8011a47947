/*
 * Checks the tree from parsing to writing: fragments keep their top-level nodes, documents gain a
 * body, references are decoded on reading and escaped on writing, nodes move by hand, the selector
 * subset matches or throws, and broken or very deep input still parses.
 */
#include "platform/markup/html_tree.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace corvel::markup {
namespace {

TEST(HtmlTreeTest, FragmentKeepsTopLevelNodes) {
  auto doc = parseFragment(QStringLiteral("<h2>Head</h2><p>a<br>b</p>tail<!--c-->"));
  ASSERT_EQ(doc->children().size(), 4u);
  EXPECT_TRUE(doc->children()[0]->isElement(u"h2"));
  EXPECT_TRUE(doc->children()[1]->isElement(u"p"));
  // The two text nodes and the br make the p's three children; br is a void element, so writing
  // adds no closing tag and the text comes back unchanged.
  EXPECT_EQ(doc->children()[1]->children().size(), 3u);
  EXPECT_TRUE(doc->children()[2]->isText());
  EXPECT_EQ(doc->children()[3]->type(), NodeType::comment);
  EXPECT_EQ(doc->innerHtml(), QStringLiteral("<h2>Head</h2><p>a<br>b</p>tail<!--c-->"));
}

TEST(HtmlTreeTest, DocumentHasBodyAndDecodesReferences) {
  auto doc = parseDocument(QStringLiteral("<style>p{x:y}</style><p class=a>1 &amp; 2&nbsp;&lt;</p>"));
  Node* body = doc->body();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->textContent(), QStringLiteral("1 & 2\u00A0<"));
  // The unquoted class value is written in double quotes, and the decoded no-break space and
  // less-than sign are escaped again.
  EXPECT_EQ(body->innerHtml(), QStringLiteral("<p class=\"a\">1 &amp; 2&nbsp;&lt;</p>"));
  EXPECT_EQ(doc->querySelector(QStringLiteral("style"))->innerHtml(), QStringLiteral("p{x:y}"));
}

TEST(HtmlTreeTest, EditingTheTree) {
  auto doc = parseFragment(QStringLiteral("<b style=\"s\">x<i>y</i></b>"));
  Node* b = doc->children()[0].get();
  auto span = Node::makeElement(QStringLiteral("SPAN"));
  // makeElement lower-cases SPAN; moving children from the front keeps their order, and
  // replaceChild puts span at b's index.
  for (const auto& [k, v] : b->attributes()) span->setAttribute(k, v);
  while (!b->children().empty()) span->appendChild(b->removeChild(b->children().front().get()));
  doc->replaceChild(b, std::move(span));
  EXPECT_EQ(doc->innerHtml(), QStringLiteral("<span style=\"s\">x<i>y</i></span>"));
}

TEST(HtmlTreeTest, Selectors) {
  auto doc = parseDocument(QStringLiteral(
      "<div id=main class='x y'><p class=MsoNormal>1</p><p lang=en-US>2</p><span>3</span>"
      "<ul><li>4</li></ul></div><p>5</p>"));
  auto texts = [&](const char* sel) {
    QStringList out;
    for (Node* n : doc->querySelectorAll(QString::fromUtf8(sel))) out << n->textContent();
    return out.join(u',').toStdString();
  };
  EXPECT_EQ(texts("p"), "1,2,5");
  EXPECT_EQ(texts("P.MsoNormal"), "1");
  EXPECT_EQ(texts("div.x.y > p"), "1,2");
  EXPECT_EQ(texts("#main li"), "4");
  EXPECT_EQ(texts("[lang|=en]"), "2");
  EXPECT_EQ(texts("p + p"), "2");
  EXPECT_EQ(texts("p ~ span, li"), "3,4");
  // Only the div has class y, and its text content joins all four inner texts, so the one match
  // reads 1234 with no commas.
  EXPECT_EQ(texts("*[class~=y]"), "1234");
  EXPECT_EQ(texts("[class^=Mso]"), "1");
  for (const char* bad : {"a:link", "p::before", "<!-- p", "/* c */ p", "@page WordSection1", "", "p,",
                          "p >", "[x", "ns|p"}) {
    EXPECT_THROW(doc->querySelectorAll(QString::fromUtf8(bad)), SelectorException) << bad;
  }
}

TEST(HtmlTreeTest, BrokenAndDeepInputParses) {
  auto broken = parseFragment(QStringLiteral("<p><b>a<i>b</p>c</b><x-y z>d"));
  EXPECT_EQ(broken->textContent(), QStringLiteral("abcd"));
  QString deep;
  // Twenty thousand nested spans go far past the parser's 256 levels and the 4096-level depth
  // guard; freeing and writing the tree must not recurse per level.
  for (int i = 0; i < 20000; ++i) deep += u"<span>";
  deep += u"core";
  auto doc = parseFragment(deep);
  EXPECT_EQ(doc->textContent(), QStringLiteral("core"));
  EXPECT_FALSE(doc->innerHtml().isEmpty());
}

}  // namespace
}  // namespace corvel::markup
