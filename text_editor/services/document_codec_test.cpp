/*
 * Tests DocumentCodec as table-driven cases, each test building its own codec and checking every
 * case in a loop rather than stopping at the first mismatch. Documents are written to the stored
 * markdown subset and read back; HTML is read with its style declarations, with unclosed tags
 * nested 50,000 deep, and with scripts that must be skipped. Random and exhaustive round trips
 * check that writing then reading gives back the same delta. The last group checks which
 * constructs unkeptMarkdown reports and how a plain-text file's line ends and byte-order mark are
 * found and written back.
 */
#include "text_editor/services/document_codec.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

#include "platform/rich_text/testing/test_deltas.h"
#include "platform/testing/test_support.h"

namespace corvel {
namespace {

using rich_text::Attributes;
using rich_text::Delta;

using namespace rich_text::test_deltas;
// One run that is both bold and italic, which toMarkdown nests as <strong><em>x</em></strong> in
// the first test.
const Attributes kBI{{rich_text::kBold, true}, {rich_text::kItalic, true}};

// Both deltas are printed through toDebugString, and `context` names the input (markdown or HTML)
// that produced `actual`, so a failing case in a table of many can be found.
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
  // Worked examples: in "Hello world." the space and period are ASCII non-alphanumerics, so they
  // become &#32; and &#46;. The document's final line break writes no "\n", so two lines "a\n\n"
  // give "a\n". Level 4 gets no prefix. CJK, emoji and U+00A0 are written as they are, but U+2028
  // is escaped to &#8232;.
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
  // An empty input still yields one empty line. "a\n" yields two lines. A code span loses its
  // backticks and gets no attribute. Only "# ", "## " or "### " at the very start of a line makes
  // a heading, so "#tag", " # indented" and "#### four" stay text. Quotes and list markers also
  // stay literal text.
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
  // p, li, h4, ul, div and br end lines, but table cells do not, which is why "c" and "d" join as
  // "cd". Weight 500 is not bold. Head, style and script contents are dropped. A raw newline
  // inside <b> splits the run, and the break between the two parts carries no bold. Entities are
  // decoded, and &nbsp; becomes U+00A0.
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

// The style declarations that make bold and italic, found anywhere in the attribute.
TEST(DocumentCodecTest, StyleDeclarationsOfBoldAndItalic) {
  const DocumentCodec codec;
  struct Case {
    const char* style;
    bool bold;
    bool italic;
  };
  // Only certain weights count: 600, 900 and 6000 are bold, but 500 and 650 are not. A declaration
  // may follow others and may match inside a longer name, as "xfont-style:italics" gives italic.
  // Uppercase "FONT-WEIGHT" and "oblique" give nothing.
  const Case cases[] = {
      {"font-weight:bold", true, false},
      {"font-weight : \t bold", true, false},
      {"font-weight:bolder", true, false},
      {"font-weight:600", true, false},
      {"font-weight:900;", true, false},
      {"font-weight:6000", true, false},
      {"font-weight:500", false, false},
      {"font-weight:650", false, false},
      {"font-weight:normal", false, false},
      {"font-weight;bold", false, false},
      {"font-weight: x; font-weight: bold", true, false},
      {"font-weight:", false, false},
      {"FONT-WEIGHT:bold", false, false},
      {"margin:0;font-style:italic", false, true},
      {"font-style :italic;font-weight:700", true, true},
      {"font-style:oblique", false, false},
      {"font-style:", false, false},
      {"xfont-style:italics", false, true},
  };
  for (const Case& c : cases) {
    const QString html = QStringLiteral("<span style=\"%1\">t</span>").arg(QString::fromUtf8(c.style));
    // Keys are set only when true, so a case with neither flag expects empty attributes on "t".
    Attributes expected;
    if (c.bold) expected[rich_text::kBold] = true;
    if (c.italic) expected[rich_text::kItalic] = true;
    expectDelta(codec.fromHtml(html), ops({{"t", expected}, {"\n", {}}}), html);
  }
}

TEST(DocumentCodecTest, RawHtmlInALineKeepsItsMarkdown) {
  const DocumentCodec codec;
  // The raw <p> ends a line, so the document gets a second line. The bold before it is still read
  // as markdown.
  expectDelta(codec.fromMarkdown(QStringLiteral("**bold** <p> rest")),
              ops({{"bold", kB}, {" ", {}}, {" rest", {}}, {"\n", {}}, {"\n", {}}}));
  // The raw span's tags are dropped but its text "b" is kept, and the code span's text is plain.
  expectDelta(codec.fromMarkdown(QStringLiteral("*a* <span>b</span> `c`")),
              ops({{"a", kI}, {" ", {}}, {"b", {}}, {" ", {}}, {"c", {}}, {"\n", {}}}));
}

// Clipboard-sized HTML nested 50,000 deep keeps its formatting and still skips scripts.
TEST(DocumentCodecTest, DeeplyNestedHtmlKeepsItsFormatting) {
  const DocumentCodec codec;
  QString html;
  // Two opening tags per round, never closed, give 50,000 levels of nesting.
  for (int i = 0; i < 25000; ++i) html += QStringLiteral("<div><span>");
  html += QStringLiteral("<h2>head</h2><b>bold <i>both</i></b><script>bad()</script><em>it</em>");
  const Delta d = codec.fromHtml(html);
  // The first 16 units are "head" (4), its line break (1), "bold " (5), "both" (4) and "it" (2).
  const Delta start = d.slice(0, 16);
  expectDelta(start, ops({{"head", {}}, {"\n", h(2)}, {"bold ", kB}, {"both", kBI}, {"it", kI}}));
  // The script's text must be skipped even below 50,000 levels.
  EXPECT_FALSE(d.text().contains(QStringLiteral("bad")));
  // Every div still ends its line.
  EXPECT_EQ(d.text().count(u'\n'), 1 + 25000);
}

TEST(DocumentCodecTest, PlainTextAndFormatting) {
  const DocumentCodec codec;
  // Unlike markdown, plain text keeps "\r\n" as text and gets only a final "\n" appended.
  expectDelta(codec.fromPlainText(QStringLiteral("a\r\nb")), ops({{"a\r\nb\n", {}}}));
  // A level-4 heading and a bold attribute equal to false are both outside what hasFormatting
  // counts.
  EXPECT_FALSE(codec.hasFormatting(ops({{"x", {}}, {"\n", h(4)}})));
  EXPECT_FALSE(codec.hasFormatting(ops({{"x", {{rich_text::kBold, false}}}, {"\n", {}}})));
  EXPECT_TRUE(codec.hasFormatting(ops({{"x", kI}, {"\n", {}}})));
  EXPECT_TRUE(codec.hasFormatting(ops({{"x", {}}, {"\n", h(3)}})));
}

TEST(DocumentCodecTest, BadMarkdownOpensAsText) {
  const DocumentCodec codec;
  // Unclosed and mismatched tags, character references with no valid number, and a NUL in the
  // middle must all still open as text.
  const QString broken = QStringLiteral("<b><i>open</p></div>&#;&#xZZ;&#0;") + QChar(0) + QStringLiteral("end");
  const Delta d = codec.fromMarkdown(broken);
  EXPECT_TRUE(d.text().contains(QStringLiteral("open")));
  // References with no digits are kept exactly as written.
  EXPECT_TRUE(d.text().contains(QStringLiteral("&#;&#xZZ;")));
  EXPECT_TRUE(d.text().endsWith(QStringLiteral("end\n")));
  // 10 Mi characters of 'a' read as one line: the length is the input size plus the appended line
  // break.
  const QString big = QString(u'a').repeated(10 * 1024 * 1024);
  EXPECT_EQ(codec.fromMarkdown(big).length(), big.size() + 1);
}

// Random documents of every ASCII punctuation, tabs, CJK, surrogate pairs, empty lines,
// bold, italic and headings survive writing and reading.
TEST(DocumentCodecTest, RandomDocumentsRoundTrip) {
  const DocumentCodec codec;
  // A fixed seed makes a failing round repeat on every run.
  std::mt19937 rng(20261215);
  QString alphabet;
  // Printable ASCII from 32 through 126, so every punctuation sign markdown might treat as syntax
  // is drawn.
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
      // The level is drawn from 0 to 5, but only 1 to 3 become headings. Levels 0, 4 and 5 give a
      // plain line, since toMarkdown writes no prefix for level 4 and the line would not read back
      // the same.
      const int level = static_cast<int>(rng() % 6);
      d.insert(QStringLiteral("\n"), level >= 1 && level <= 3 ? h(level) : Attributes{});
    }
    const QString md = codec.toMarkdown(d);
    expectDelta(codec.fromMarkdown(md), d, md);
    // Stops after the first failing round so one fault does not repeat 500 messages.
    if (HasFailure()) break;
  }
}


// Every character a document can hold comes back after writing and reading: the whole
// Basic Multilingual Plane outside the surrogates (controls, noncharacters, private use
// included) and characters of the other planes, in formatted lines. Not NUL, which markdown
// reads as U+FFFD however it is written, nor a carriage return, which the document keeps as
// a line break.
TEST(DocumentCodecTest, EveryCharacterRoundTrips) {
  const DocumentCodec codec;
  std::vector<char32_t> points;
  // Every code point from 1 to 0xFFFF except LF, CR and the 2,048 surrogates: 63,485 points.
  for (char32_t c = 1; c < 0x10000; ++c)
    if (c != u'\n' && c != u'\r' && (c < 0xD800 || c > 0xDFFF)) points.push_back(c);
  for (char32_t plane = 1; plane <= 16; ++plane)
    for (char32_t low : {0x0000u, 0x4E00u, 0xFFFDu, 0xFFFEu, 0xFFFFu}) points.push_back(plane << 16 | low);
  std::vector<char32_t> failed;
  const size_t perLine = 64;
  // 63,565 points at 64 per line make 994 lines, the last holding 13.
  for (size_t start = 0; start < points.size(); start += perLine) {
    QString text;
    for (size_t i = start; i < std::min(points.size(), start + perLine); ++i)
      text += QString::fromUcs4(&points[i], 1) + u'x';
    Delta d;
    // Because 64 leaves remainder 1 when divided by 3, successive lines cycle bold, italic, plain.
    d.insert(text, start % 3 == 0 ? kB : start % 3 == 1 ? kI : Attributes{});
    d.insert(QStringLiteral("\n"), start % 2 ? h(2) : Attributes{});
    const Delta back = codec.fromMarkdown(codec.toMarkdown(d));
    // A whole line that survives is accepted at once. Otherwise each of its points is retried
    // alone on a plain line, so exactly the changing characters are named.
    if (back == d) continue;
    for (size_t i = start; i < std::min(points.size(), start + perLine); ++i) {
      Delta one;
      one.insert(QString::fromUcs4(&points[i], 1) + u'x');
      one.insert(QStringLiteral("\n"));
      if (codec.fromMarkdown(codec.toMarkdown(one)) != one) failed.push_back(points[i]);
    }
  }
  QStringList names;
  // Failed points are listed in hexadecimal without a prefix.
  for (char32_t c : failed) names << QString::number(c, 16);
  EXPECT_TRUE(failed.empty()) << failed.size() << " characters change: " << names.join(u' ').toStdString();
}

}  // namespace
}  // namespace corvel

namespace corvel {
namespace {

// What a save in the stored form would drop of a file as read, for other markdown readers.
std::optional<markup::MarkdownConstructs> unkept(const QString& file) {
  const DocumentCodec codec;
  // The file is read and written once, which is what a save in the stored form would produce.
  return codec.unkeptMarkdown(file, codec.toMarkdown(codec.fromMarkdown(file)));
}

TEST(DocumentCodecUnkeptMarkdown, EachKindTheEditorDropsIsFound) {
  using C = markup::MarkdownConstructs;
  struct Case {
    const char* markdown;
    int C::*kind;
  };
  // Each input must report at least one of the kind selected by the pointer to member. A bare
  // address counts as a link because other readers show it as one.
  const Case cases[] = {
      {"see [the site](https://example.org) now", &C::links},
      {"see <https://example.org> now", &C::links},
      {"see https://example.org now", &C::links},  // other readers link a bare address
      {"![cover](cover.png)", &C::images},
      {"- one\n- two", &C::listItems},
      {"1. one\n2. two", &C::listItems},
      {"> quoted", &C::quotes},
      {"run `make` first", &C::codeSpans},
      {"```\ncode\n```", &C::codeBlocks},
      {"    indented code", &C::codeBlocks},
      {"a <span>b</span> c", &C::otherMarkup},
      {"<div>\nblock\n</div>", &C::otherMarkup},
      {"| a | b |\n|---|---|\n| 1 | 2 |", &C::otherMarkup},
      {"~~gone~~", &C::otherMarkup},
      {"a\n\n---\n\nb", &C::otherMarkup},
      {"#### four", &C::otherMarkup},
      {"hard  \nbreak", &C::otherMarkup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    const std::optional<C> found = unkept(QString::fromUtf8(c.markdown));
    ASSERT_TRUE(found.has_value());
    // Reads the counter that the case's pointer to member selects.
    EXPECT_GE((*found).*c.kind, 1);
  }

  // Setext headings keep their text and level in the document but not their form: nothing of
  // the counted kinds, so "other markup".
  const std::optional<C> setext = unkept(QStringLiteral("Title\n====="));
  // A setext heading still yields a value, which is what separates it from a kept file, even
  // though every counter is zero.
  ASSERT_TRUE(setext.has_value());
  EXPECT_EQ(setext->links + setext->images + setext->listItems + setext->quotes + setext->codeSpans +
                setext->codeBlocks + setext->otherMarkup,
            0);

  const QString readme = QString::fromUtf8(
      testing_support::readFile(testing_support::sourceDir() + "/text_editor/services/testdata/unkept_markdown.md"));
  const std::optional<C> all = unkept(readme);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->links, 1);
  EXPECT_EQ(all->images, 1);
  EXPECT_EQ(all->listItems, 2);
  EXPECT_EQ(all->quotes, 1);
  EXPECT_EQ(all->codeSpans, 1);
  EXPECT_EQ(all->codeBlocks, 0);
  EXPECT_EQ(all->otherMarkup, 2);  // <span> and </span>
}

TEST(DocumentCodecUnkeptMarkdown, FilesWhoseSaveKeepsWhatReadersShowAreNotAsked) {
  const DocumentCodec codec;
  // The editor's own form, headings, bold, italic, Chinese and every ASCII sign included.
  const Delta own = ops({{"标题", {}},
                         {"\n", h(1)},
                         {"粗", kB},
                         {"斜", kI},
                         {"both", kBI},
                         {" #*<>&\"'`[]()!_~|\\ 1. - > \t", {}},
                         {"\n\n", {}},
                         {"末", {}},
                         {"\n", h(3)}});
  // The editor's own output, read and stored again, keeps everything, so nothing is reported.
  EXPECT_EQ(unkept(codec.toMarkdown(own)), std::nullopt);
  // Hand-written markdown holding only what the editor keeps, and white space no reader shows.
  const char* handWritten[] = {
      "plain words.\nsecond line\n",
      "# 标题\n\n正文，**粗体**和*斜体*、__粗__、_斜_。\n",
      "a < b & c > d \"quoted\" it's\n",
      "&amp; &copy; &#20013;\n",
      "  leading and trailing spaces  \n",
      "windows\r\nline ends\r\n",
      "\xEF\xBB\xBF# with a byte-order mark\n",
      "",
  };
  for (const char* text : handWritten) {
    SCOPED_TRACE(text);
    EXPECT_EQ(unkept(QString::fromUtf8(text)), std::nullopt);
  }
}

TEST(DocumentCodecPlainTextForm, LineEndsAndByteOrderMarkAreFoundAndWrittenBack) {
  struct Case {
    QString file;
    PlainTextForm form;
  };
  // U+FEFF, the byte-order mark as read into a QString.
  const QString bom(QChar(0xFEFF));
  const Case cases[] = {
      {QStringLiteral("a\nb\n"), {QStringLiteral("\n"), false}},
      {QStringLiteral("a\r\nb\r\n"), {QStringLiteral("\r\n"), false}},
      {QStringLiteral("a\rb"), {QStringLiteral("\r"), false}},
      {bom + QStringLiteral("一\r\n二"), {QStringLiteral("\r\n"), true}},
      {bom + QStringLiteral("no line end"), {QStringLiteral("\n"), true}},
      {QString(), {QStringLiteral("\n"), false}},
  };
  const DocumentCodec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const PlainTextForm form = DocumentCodec::plainTextForm(c.file);
    EXPECT_EQ(form, c.form);
    // The document holds neither the mark nor the line ends' form; the file gets both back.
    QString plain = codec.fromPlainText(c.file).operations().front().text;
    EXPECT_FALSE(plain.startsWith(QChar(0xFEFF)));
    // Removes the final line break that fromPlainText appends.
    plain.chop(1);
    // "\r\n" is replaced before lone "\r". In the other order each CRLF would become two line
    // breaks.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // For example, bom + "一\r\n二" gives plain "一\n二", and the form {"\r\n", true} writes the exact
    // file back.
    EXPECT_EQ(DocumentCodec::toPlainTextFile(plain, form), c.file);
  }
  // In a file with both, the first line end found is the file's.
  EXPECT_EQ(DocumentCodec::plainTextForm(QStringLiteral("a\r\nb\nc")).lineEnd, QStringLiteral("\r\n"));
  // Every "\n" becomes the form's line end, and no trailing one is added.
  EXPECT_EQ(DocumentCodec::toPlainTextFile(QStringLiteral("a\nb\nc"), {QStringLiteral("\r\n"), false}),
            QStringLiteral("a\r\nb\r\nc"));
  // A byte-order mark is no part of a markdown document either.
  expectDelta(codec.fromMarkdown(QChar(0xFEFF) + QStringLiteral("# T")), ops({{"T", {}}, {"\n", h(1)}}));
}

}  // namespace
}  // namespace corvel
