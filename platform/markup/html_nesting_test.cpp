/*
 * Tests boundHtmlNesting directly with small bounds and through parseFragment on very deep input,
 * measuring the resulting tree's element depth with depthOf.
 */
#include "platform/markup/html_nesting.h"

#include <gtest/gtest.h>

#include "platform/markup/html_tree.h"

namespace corvel::markup {
namespace {

QString repeated(const QString& s, int n) { return s.repeated(n); }

// The deepest element nesting of a tree.
int depthOf(const Node& node) {
  // Walks the tree with an explicit stack, so a deep tree does not deepen the call stack; only
  // element children add a level, and the root counts as 0.
  int deepest = 0;
  std::vector<std::pair<const Node*, int>> stack{{&node, 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (const auto& c : n->children())
      if (c->isElement()) stack.push_back({c.get(), d + 1});
  }
  return deepest;
}

TEST(HtmlNestingTest, ShallowTextStaysAsItIs) {
  const QString cases[] = {
      QStringLiteral("<p>a<b>b</b></p>"),
      repeated(QStringLiteral("<div>"), 8) + QStringLiteral("x"),
      QStringLiteral("<script>") + repeated(QStringLiteral("<div>"), 20) + QStringLiteral("</script>"),
      QStringLiteral("<!-- <div><div><div><div> --><a title='>'>t</a>"),
  };
  // The first, second and fourth cases have no more "<" than the bound of 8; the script case has
  // more and goes through the scan, where its content is read as raw text and opens nothing.
  for (const QString& html : cases) EXPECT_EQ(boundHtmlNesting(html, 8).toStdString(), html.toStdString());
}

TEST(HtmlNestingTest, DeepRepeatsAreWrittenEmptyWhereTheyEnd) {
  struct Case {
    QString html;
    QString bounded;
  };
  // With a bound of 2, the two outer divs are kept; the third repeats an open start tag at depth
  // 2, so its start tag is dropped and "<div></div>" is written where its end tag was, after "x".
  const Case cases[] = {
      // The third identical div is beyond the bound: empty, at its end.
      {QStringLiteral("<div><div><div>x</div>y</div></div>"), QStringLiteral("<div><div>x<div></div>y</div></div>")},
      // A different element is still kept.
      {QStringLiteral("<div><div><b>x</b></div></div>"), QStringLiteral("<div><div><b>x</b></div></div>")},
      // Open at the end of the text.
      {QStringLiteral("<i><i><i>x"), QStringLiteral("<i><i>x<i></i>")},
      // A closed paragraph is no longer open.
      {QStringLiteral("<p>a<p>b<p>c<p>d"), QStringLiteral("<p>a<p>b<p>c<p>d")},
      // Void elements, raw text and comments open nothing.
      {QStringLiteral("<b><b><br><br><br><script><b><b></script><!--<b>--><b>x</b></b></b>"),
       QStringLiteral("<b><b><br><br><br><script><b><b></script><!--<b>-->x<b></b></b></b>")},
  };
  for (const Case& c : cases) EXPECT_EQ(boundHtmlNesting(c.html, 2).toStdString(), c.bounded.toStdString());
}

// 50000 alternating spans and divs would nest that deep; the parsed tree must stay within 2 × 256
// + 8 levels and still hold all of the text.
TEST(HtmlNestingTest, DeepClipboardParsesShallowAndKeepsItsText) {
  const int levels = 50000;
  QString html;
  for (int i = 0; i < levels; ++i) html += i % 2 ? QStringLiteral("<div>") : QStringLiteral("<span style=\"x\">");
  html += QStringLiteral("<b>core</b><script>hidden</script>");
  const auto tree = parseFragment(html);
  EXPECT_EQ(tree->textContent(), QStringLiteral("corehidden"));
  EXPECT_LE(depthOf(*tree), 2 * 256 + 8);
  const auto script = tree->querySelectorAll(QStringLiteral("script"));
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(script[0]->textContent(), QStringLiteral("hidden"));
  EXPECT_EQ(tree->querySelectorAll(QStringLiteral("b")).size(), 1u);
  // Every div still ends somewhere.
  EXPECT_EQ(tree->querySelectorAll(QStringLiteral("div")).size(), static_cast<size_t>(levels / 2));
}

// 3000 start tags that all differ never repeat an open one, so only the twice-the-bound rule
// limits them, giving at most 200 levels plus a few.
TEST(HtmlNestingTest, DistinctElementsAreBoundedToo) {
  QString html;
  for (int i = 0; i < 3000; ++i) html += QStringLiteral("<span class=\"c%1\">").arg(i);
  html += u"x";
  const QString bounded = boundHtmlNesting(html, 100);
  EXPECT_LE(depthOf(*parseFragment(bounded)), 2 * 100 + 4);
  EXPECT_EQ(parseFragment(bounded)->textContent(), QStringLiteral("x"));
}

}  // namespace
}  // namespace corvel::markup
