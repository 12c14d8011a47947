#include "text_editor/services/document_codec.h"

#include <gtest/gtest.h>

#include <random>

namespace corvel {
namespace {

using rich_text::Attributes;
using rich_text::Delta;

const Attributes kB{{rich_text::kBold, true}};
const Attributes kI{{rich_text::kItalic, true}};
const Attributes kBI{{rich_text::kBold, true}, {rich_text::kItalic, true}};
Attributes h(int level) { return {{rich_text::kHeader, std::int64_t{level}}}; }

Delta ops(std::initializer_list<std::pair<QString, Attributes>> list) {
  Delta d;
  for (const auto& [text, attrs] : list) d.insert(text, attrs);
  return d;
}

void expectDelta(const Delta& actual, const Delta& expected, const QString& context = {}) {
  EXPECT_EQ(actual, expected) << "actual:   " << toDebugString(actual).toStdString()
                              << "\nexpected: " << toDebugString(expected).toStdString() << "\n"
                              << context.toStdString();
}

TEST(DocumentCodecTest, ToMarkdownWritesTheStoredSubset) {
  const DocumentCodec codec;
  struct Case {
    Delta document;
    QString markdown;
  };
  const Case cases[] = {
      {ops({{"Hello world.\n", {}}}), QStringLiteral("Hello&#32;world&#46;")},
      {ops({{"中文标题", {}}, {"\n", h(2)}}), QStringLiteral("## 中文标题")},
      {ops({{"\n", h(1)}}), QStringLiteral("# ")},
      {ops({{"a\n\n", {}}}), QStringLiteral("a\n")},
      {ops({{"x", kBI}, {"y", kB}, {"z", kI}, {"\n", {}}}),
       QStringLiteral("<strong><em>x</em></strong><strong>y</strong><em>z</em>")},
      {ops({{"#*<&\t", {}}, {"\n", h(3)}}), QStringLiteral("### &#35;&#42;&#60;&#38;&#9;")},
      {ops({{"h", {}}, {"\n", h(4)}}), QStringLiteral("h")},  // no level 4
      {ops({{"a\nb", kB}, {"\n", {}}}), QStringLiteral("<strong>a</strong>\n<strong>b</strong>")},
      {ops({{"😀\u00A0", {}}, {"\n", {}}}), QStringLiteral("😀\u00A0")},
      {ops({{"a\u2028b", {}}, {"\n", h(1)}}), QStringLiteral("# a&#8232;b")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codec.toMarkdown(c.document), c.markdown) << toDebugString(c.document).toStdString();
}

TEST(DocumentCodecTest, FromMarkdownReadsStoredAndHandWrittenLines) {
  const DocumentCodec codec;
  struct Case {
    QString markdown;
    Delta document;
  };
  const Case cases[] = {
      {QString(), ops({{"\n", {}}})},
      {QStringLiteral("## 中文"), ops({{"中文", {}}, {"\n", h(2)}})},
      {QStringLiteral("# "), ops({{"\n", h(1)}})},
      {QStringLiteral("a\n"), ops({{"a\n\n", {}}})},
      {QStringLiteral("**bold** *it* `code`"),
       ops({{"bold", kB}, {" ", {}}, {"it", kI}, {" code\n", {}}})},
      {QStringLiteral("1 < 2 > 0 & x"), ops({{"1 < 2 > 0 & x\n", {}}})},
      {QStringLiteral("#### four"), ops({{"#### four\n", {}}})},
      {QStringLiteral("#tag"), ops({{"#tag\n", {}}})},
      {QStringLiteral(" # indented"), ops({{" # indented\n", {}}})},
      {QStringLiteral("# - not a list"), ops({{"- not a list", {}}, {"\n", h(1)}})},
      {QStringLiteral("> quote\n- item\n1. one"), ops({{"> quote\n- item\n1. one\n", {}}})},
      {QStringLiteral("<strong><em>x</em></strong>"), ops({{"x", kBI}, {"\n", {}}})},
      {QStringLiteral("<span style=\"font-weight:700\">w</span>"), ops({{"w", kB}, {"\n", {}}})},
      // Windows line ends: the CR before each LF is dropped, so headings survive.
      {QStringLiteral("# Title\r\nbody\r\n## Sub\r\n"),
       ops({{"Title", {}}, {"\n", h(1)}, {"body\n", {}}, {"Sub", {}}, {"\n", h(2)}, {"\n", {}}})},
      // A line with a Unicode line or paragraph separator is never a heading.
      {QStringLiteral("# a\u2028b"), ops({{"# a\u2028b\n", {}}})},
      {QStringLiteral("# a\u2029b"), ops({{"# a\u2029b\n", {}}})},
      // A CR inside a line is a line break, as the editor would make it.
      {QStringLiteral("# a\rb"), ops({{"# a\nb\n", {}}})},
      {QStringLiteral("a\u00A0b"), ops({{"a\u00A0b\n", {}}})},
  };
  for (const Case& c : cases) expectDelta(codec.fromMarkdown(c.markdown), c.document, c.markdown);
}

TEST(DocumentCodecTest, FromHtml) {
  const DocumentCodec codec;
  struct Case {
    QString html;
    Delta document;
  };
  const Case cases[] = {
      {QString(), ops({{"\n", {}}})},
      {QStringLiteral("<h2>Head</h2><p>one<br>two</p>"),
       ops({{"Head", {}}, {"\n", h(2)}, {"one\ntwo\n", {}}})},
      {QStringLiteral("<span style=\"font-weight: 700\">b</span><span style=\"font-weight:500\">n</span>"),
       ops({{"b", kB}, {"n\n", {}}})},
      {QStringLiteral("<i>a<b>b</b></i><span style='font-style:italic'>c</span>"),
       ops({{"a", kI}, {"b", kBI}, {"c", kI}, {"\n", {}}})},
      {QStringLiteral("<head><style>p{}</style></head><script>x</script><p>t</p>"), ops({{"t\n", {}}})},
      {QStringLiteral("<ul><li>a</li><li>b</li></ul><h4>c</h4><table><tr><td>d</td></tr></table>"),
       ops({{"a\nb\ncd\n", {}}})},
      {QStringLiteral("<b>line\nbreak</b>"), ops({{"line", kB}, {"\n", {}}, {"break", kB}, {"\n", {}}})},
      {QStringLiteral("<div><h1>T</h1></div>"), ops({{"T", {}}, {"\n", h(1)}, {"\n", {}}})},
      {QStringLiteral("<p>&amp;&lt;&#x41;&nbsp;</p>"), ops({{"&<A\u00A0\n", {}}})},
  };
  for (const Case& c : cases) expectDelta(codec.fromHtml(c.html), c.document, c.html);
}

TEST(DocumentCodecTest, PlainTextAndFormatting) {
  const DocumentCodec codec;
  expectDelta(codec.fromPlainText(QStringLiteral("a\r\nb")), ops({{"a\r\nb\n", {}}}));
  EXPECT_FALSE(codec.hasFormatting(ops({{"x", {}}, {"\n", h(4)}})));
  EXPECT_FALSE(codec.hasFormatting(ops({{"x", {{rich_text::kBold, false}}}, {"\n", {}}})));
  EXPECT_TRUE(codec.hasFormatting(ops({{"x", kI}, {"\n", {}}})));
  EXPECT_TRUE(codec.hasFormatting(ops({{"x", {}}, {"\n", h(3)}})));
}

TEST(DocumentCodecTest, BadMarkdownOpensAsText) {
  const DocumentCodec codec;
  const QString broken = QStringLiteral("<b><i>open</p></div>&#;&#xZZ;&#0;") + QChar(0) + QStringLiteral("end");
  const Delta d = codec.fromMarkdown(broken);
  EXPECT_TRUE(d.text().contains(QStringLiteral("open")));
  EXPECT_TRUE(d.text().contains(QStringLiteral("&#;&#xZZ;")));
  EXPECT_TRUE(d.text().endsWith(QStringLiteral("end\n")));
  const QString big = QString(u'a').repeated(10 * 1024 * 1024);
  EXPECT_EQ(codec.fromMarkdown(big).length(), big.size() + 1);
}

// Random documents of every ASCII punctuation, tabs, CJK, surrogate pairs, empty lines,
// bold, italic and headings survive writing and reading.
TEST(DocumentCodecTest, RandomDocumentsRoundTrip) {
  const DocumentCodec codec;
  std::mt19937 rng(20261215);
  QString alphabet;
  for (char16_t c = 32; c < 127; ++c) alphabet += QChar(c);
  alphabet += QStringLiteral("\t中文字典漢語\u00A0\u2028é");
  const QString surrogates[] = {QStringLiteral("😀"), QStringLiteral("𠀀"), QStringLiteral("𝄞")};
  for (int round = 0; round < 500; ++round) {
    Delta d;
    const int lines = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int l = 0; l < lines; ++l) {
      const int runs = std::uniform_int_distribution<int>(0, 4)(rng);
      for (int r = 0; r < runs; ++r) {
        QString text;
        const int len = std::uniform_int_distribution<int>(1, 8)(rng);
        for (int k = 0; k < len; ++k) {
          if (rng() % 10 == 0) text += surrogates[rng() % 3];
          else text += alphabet[static_cast<qsizetype>(rng() % alphabet.size())];
        }
        Attributes a;
        if (rng() % 3 == 0) a[rich_text::kBold] = true;
        if (rng() % 3 == 0) a[rich_text::kItalic] = true;
        d.insert(text, a);
      }
      const int level = static_cast<int>(rng() % 6);
      d.insert(QStringLiteral("\n"), level >= 1 && level <= 3 ? h(level) : Attributes{});
    }
    const QString md = codec.toMarkdown(d);
    expectDelta(codec.fromMarkdown(md), d, md);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace corvel
