#include "text_editor/services/editor_clipboard_service.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>

#include <random>

#include "platform/markup/html_tree.h"
#include "platform/rich_text/rich_text_controller.h"
#include "platform/testing/test_support.h"
#include "text_editor/services/delta_test_support.h"
#include "text_editor/services/clipboard_css.h"

namespace corvel {
namespace {

using rich_text::Attributes;
using rich_text::Delta;
using rich_text::RichTextClipboard;
using rich_text::RichTextController;
using rich_text::TextSelection;
using testing_support::readFile;
using testing_support::sourceDir;
using testing_support::waitFor;

using delta_test::h;
using delta_test::kB;
using delta_test::kI;
using delta_test::ops;

QString fixture(const char* name) {
  return QString::fromUtf8(readFile(sourceDir() + "/text_editor/services/testdata/" + name));
}

std::string show(const Delta& d) { return toDebugString(d).toStdString(); }

// Limits of processor time that catch work growing faster than its input; sanitizer builds run
// many times slower.
qint64 timeLimitMs(qint64 releaseMs) {
#if defined(__SANITIZE_ADDRESS__)
  return releaseMs * 10;
#else
  return releaseMs;
#endif
}

// The FINE records of the service while it lives.
struct FineRecords {
  std::vector<logging::LogRecord> records;
  logging::ListenerId id;
  FineRecords() {
    logging::setLoggerLevel("EditorClipboardService", logging::Level::Fine);
    id = logging::addListener([this](const logging::LogRecord& r) { records.push_back(r); });
  }
  ~FineRecords() {
    logging::removeListener(id);
    logging::setLoggerLevel("EditorClipboardService", std::nullopt);
  }
  int count(const std::string& message) const {
    return static_cast<int>(std::count_if(records.begin(), records.end(),
                                          [&](const auto& r) { return r.message == message; }));
  }
};

TEST(EditorClipboardServiceTest, HtmlFromRealSourcesKeepsTextBoldItalicAndHeadings) {
  const EditorClipboardService service;
  struct Case {
    const char* name;
    QString html;
    Delta content;
    std::optional<int> trailingHeading;
  };
  const Case cases[] = {
      // A word processor: heading paragraphs by element, by outline level and by class; the
      // style sheet's comment and at-rules are refused, its h1 rule makes the heading bold;
      // "MsoHeading10" is no heading.
      {"word processor", fixture("word_headings.html"),
       ops({{"第一章总则", kB}, {"\n", h(1)}, {"Scope", kB}, {"\n", h(2)}, {"Terms", {}}, {"\n", h(3)},
            {"Body text with ", {}}, {"italic", kI}, {" and ", {}}, {"bold", kB}, {".\n\u00A0\n", {}},
            {"Numbered style ten", {}}}),
       std::nullopt},
      // A browser: class rules of a style sheet (upper case included, and a rule inside an
      // at-rule's block), a pseudo-element refused, nested divs that add no empty lines.
      {"browser", fixture("browser_page.html"),
       ops({{"标题文字", kB}, {"\n", {}}, {"Lead paragraph", kI}, {"\nNormal ", {}}, {"strong", kB}, {" ", {}},
            {"note", kB}, {"\none\ntwo", {}}}),
       std::nullopt},
      // A document editor's "b" wrapper with a normal weight makes nothing bold.
      {"docs wrapper", fixture("google_docs.html"),
       ops({{"Meeting notes", {}}, {"\n", h(2)}, {"Decision:", kB}, {" ship it", kI}, {"\n\nNext steps 下一步\n", {}}}),
       std::nullopt},
      {"one paragraph pastes inline", QStringLiteral("<p>hello <b>world</b></p>"),
       ops({{"hello ", {}}, {"world", kB}}), std::nullopt},
      {"last line a heading", QStringLiteral("<p>one</p><h2>two</h2>"), ops({{"one\ntwo", {}}}), 2},
      {"class heading in any case", QStringLiteral("<p class='x msoHEADING3'>t</p>"), ops({{"t", {}}}), 3},
      {"outline level", QStringLiteral("<p style='MSO-OUTLINE-LEVEL: 1'>t</p>"), ops({{"t", {}}}), 1},
      {"outline level 10", QStringLiteral("<p style='mso-outline-level:10'>t</p>"), ops({{"t", {}}}), std::nullopt},
      {"heading class only on p", QStringLiteral("<div class=MsoHeading1>t</div>"), ops({{"t", {}}}), std::nullopt},
      {"class rule makes bold", QStringLiteral("<style>.k{font-weight:bold}</style><p><span class=k>b</span> n</p>"),
       ops({{"b", kB}, {" n", {}}}), std::nullopt},
      {"b of weight 400", QStringLiteral("<b style='font-weight: 400'>x</b><b>y</b>"),
       ops({{"x", {}}, {"y", kB}}), std::nullopt},
      {"empty paragraph is one line", QStringLiteral("<p>a</p><p><br></p><p>b</p>"), ops({{"a\n\nb", {}}}),
       std::nullopt},
      {"underline colour link image", QStringLiteral("<p><u>u</u> <span style='color:red'>c</span> "
                                                     "<a href='https://x'>link</a><img src='x.png' alt='pic'></p>"),
       ops({{"u c link", {}}}), std::nullopt},
      {"only a style sheet", QStringLiteral("<style>p{color:red}</style>"), Delta(), std::nullopt},
      {"script and table", QStringLiteral("<script>alert('x')</script><table><tr><td>a</td><td>b</td></tr></table>"),
       ops({{"ab", {}}}), std::nullopt},
      {"unterminated tags", QStringLiteral("<p>open <b>bold <i>both"), ops({{"open ", {}}, {"bold ", kB},
                                                                                  {"both", {{rich_text::kBold, true}, {rich_text::kItalic, true}}}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const PasteContent content = service.htmlContent(c.html);
    EXPECT_EQ(content.operations, c.content) << c.name << "\n  actual:   " << show(content.operations)
                                             << "\n  expected: " << show(c.content);
    EXPECT_EQ(content.trailingHeading, c.trailingHeading) << c.name;
  }
}

TEST(EditorClipboardServiceTest, InlineStylesFoldRulesInOrderAndSkipRefusedSelectors) {
  FineRecords log;
  const EditorClipboardService service;
  const QString out = service._inlineStyles(QStringLiteral(
      "<style>P{A:1} .c{B:2} p::before{x:y} /* c */ .c{z:0} @font-face{f:g}</style>"
      "<p class=c style='C:3'>x</p><p>y</p>"));
  // Later rules first, the element's own style last; all lower-cased.
  EXPECT_TRUE(out.contains(QStringLiteral("<p class=\"c\" style=\"b:2;a:1;c:3\">x</p>"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("<p style=\"a:1;\">y</p>"))) << out.toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("<style>")));
  EXPECT_EQ(log.count("Unsupported clipboard CSS selector"), 3);
  EXPECT_EQ(service._inlineStyles(QString()), QString());
}

TEST(EditorClipboardServiceTest, NormalizeBlocksReplacesHeadingsWrappersAndHolders) {
  const EditorClipboardService service;
  struct Case {
    const char* body;
    const char* normalized;
  };
  const Case cases[] = {
      {"<p class=MsoHeading2 style='a:b'><b>T</b></p>", "<h2 class=\"MsoHeading2\" style=\"a:b\"><b>T</b></h2>"},
      {"<p style='mso-outline-level:3'>T</p>", "<h3 style=\"mso-outline-level:3\">T</h3>"},
      {"<p class=MsoHeading10>T</p>", "<p class=\"MsoHeading10\">T</p>"},
      {"<b style='font-weight:normal'><p>a</p></b>", "<span style=\"font-weight:normal\"><p>a</p></span>"},
      {"<b style='font-weight:normalx'>a</b>", "<b style=\"font-weight:normalx\">a</b>"},
      {"<div>\n<div>a</div>\n<span><p>b</p></span></div>", "<span><div>a</div><span><p>b</p></span></span>"},
      {"<div><div>a</div>text</div>", "<div><div>a</div>text</div>"},
      {"<div><div>a</div><span>b</span></div>", "<div><div>a</div><span>b</span></div>"},
      {"<div>\n</div>", "<div>\n</div>"},
      {"<p><br></p><p> <br> </p><p>x<br></p>", "<p></p><p>  </p><p>x<br></p>"},
      {"<ul>\n <li>a</li>\n</ul>", "<ul><li>a</li></ul>"},
  };
  for (const Case& c : cases) {
    const markup::Node::Ptr doc = markup::parseDocument(QString::fromUtf8(c.body));
    service._normalizeBlocks(doc->body());
    EXPECT_EQ(doc->body()->innerHtml(), QString::fromUtf8(c.normalized)) << c.body;
  }
  service._normalizeBlocks(nullptr);
}

TEST(EditorClipboardServiceTest, SupportedDeltaKeepsOnlyBoldItalicAndHeadings) {
  Delta in;
  in.insert(QStringLiteral("a"), {{rich_text::kBold, true}, {QStringLiteral("underline"), true}});
  in.insertEmbed(QStringLiteral("image"));
  in.insert(QStringLiteral("b"), {{rich_text::kBold, true}, {QStringLiteral("link"), QStringLiteral("https://x")}});
  in.insert(QStringLiteral("c"), {{rich_text::kBold, false}, {rich_text::kItalic, true}});
  in.insert(QStringLiteral("\n"), {{rich_text::kHeader, std::int64_t{4}}});
  in.insert(QStringLiteral("d"), {{rich_text::kItalic, QStringLiteral("true")}});
  in.insert(QStringLiteral("\n"), h(2));
  in.append({QString(), std::nullopt, kB});
  EXPECT_EQ(EditorClipboardService::_supportedDelta(in), ops({{"ab", kB}, {"c", kI}, {"\nd", {}}, {"\n", h(2)}}))
      << show(EditorClipboardService::_supportedDelta(in));
}

// The regular expression the scan stands for, for comparison on small texts.
std::vector<CssRule> regexRules(const QString& sheet) {
  static const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]+)\\}"));
  std::vector<CssRule> out;
  for (auto it = rule.globalMatch(sheet); it.hasNext();) {
    const auto m = it.next();
    out.push_back({m.captured(1), m.captured(2)});
  }
  return out;
}

TEST(ClipboardCssTest, ScanFindsWhatTheRuleExpressionFinds) {
  const QString samples[] = {QStringLiteral("a{b}c{d}"), QStringLiteral("@media x{a{b}}"), QStringLiteral("a}b{c}"),
                             QStringLiteral("{}a{}b{c"), QStringLiteral("a{b{c}d}")};
  for (const QString& s : samples) EXPECT_EQ(scanCssRules(s), regexRules(s)) << s.toStdString();
  std::mt19937 random(7);
  const char16_t alphabet[] = u"ab {},";
  for (int n = 0; n < 3000; ++n) {
    QString s;
    const int length = static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) s += QChar(alphabet[random() % 6]);
    ASSERT_EQ(scanCssRules(s), regexRules(s)) << s.toStdString();
  }
}

TEST(ClipboardCssTest, HostileSheetsStayLinear) {
  const qint64 start = testing_support::threadCpuMs();
  EXPECT_TRUE(scanCssRules(QString(2'000'000, u'a')).empty());
  EXPECT_TRUE(scanCssRules(QString(1'000'000, u'a') + QStringLiteral("{") + QString(1'000'000, u'b')).empty());
  EXPECT_EQ(scanCssRules(QStringLiteral("a{b}").repeated(200'000)).size(), 200'000u);
  EXPECT_LT(testing_support::threadCpuMs() - start, timeLimitMs(1000));
}

// Clipboard HTML far beyond the ordinary: the paste ends soon and keeps only what it may.
TEST(EditorClipboardServiceTest, BadInputFinishesQuicklyAndKeepsOnlyText) {
  const EditorClipboardService service;
  // 5 MB of UTF-8 each: an article of long paragraphs, and markup as dense as it comes.
  const QString sheet5 = QStringLiteral("<style>p{font-weight:bold} .x{font-style:italic} div p{color:red}</style>");
  auto fiveMegabytes = [&](const QString& unit) {
    QString page = sheet5;
    const qsizetype units = 5'000'000 / unit.toUtf8().size();
    page.reserve(page.size() + units * unit.size());
    for (qsizetype i = 0; i < units; ++i) page += unit;
    return page;
  };
  const QString article = fiveMegabytes(
      QStringLiteral("<p class=x>") + QStringLiteral("段落的文字，").repeated(30) + QStringLiteral("<b>重点</b></p>\n"));
  const QString dense = fiveMegabytes(QStringLiteral("<p class=x>段落 <img src=a.png><script>x()</script></p>\n"));
  QString nested;
  for (int i = 0; i < 10'000; ++i) nested += QStringLiteral("<div><span>");
  nested += QStringLiteral("deep");
  QString sheet = QStringLiteral("<style>") + QStringLiteral("/* c */ @x{y} *{a:b} ").repeated(20'000) +
                  QStringLiteral("</style><p>t</p>");
  struct Case {
    const char* name;
    QString html;
    qint64 limitMs;
  };
  const Case cases[] = {{"5 MB article", article, 2000},
                        {"5 MB of dense markup", dense, 10000},
                        {"10,000 levels", nested, 2000},
                        {"hostile sheet", sheet, 1000},
                        {"unterminated", QStringLiteral("<p><b>x<i>y<table><tr><td>z<style>p{"), 100}};
  for (const Case& c : cases) {
    const qint64 start = testing_support::threadCpuMs();
    const PasteContent content = service.htmlContent(c.html);
    const qint64 ms = testing_support::threadCpuMs() - start;
    RecordProperty(c.name, static_cast<int>(ms));
    EXPECT_LT(ms, timeLimitMs(c.limitMs)) << c.name;
    for (const auto& op : content.operations.operations()) {
      EXPECT_TRUE(op.isText());
      for (const auto& [name, value] : op.attributes)
        EXPECT_TRUE(name == rich_text::kBold || name == rich_text::kItalic || name == rich_text::kHeader) << c.name;
      EXPECT_FALSE(op.text.contains(QStringLiteral("x()"))) << c.name;
    }
  }
  EXPECT_TRUE(service.htmlContent(nested).operations.text().contains(QStringLiteral("deep")));
}

// --- paste into a controller -------------------------------------------------------------

struct PasteFixture : ::testing::Test {
  EditorClipboardService service;
  std::unique_ptr<RichTextController> controller = std::make_unique<RichTextController>();

  void SetUp() override { RichTextClipboard::clearRecord(); }
  void TearDown() override { RichTextClipboard::clearRecord(); }

  void setDocument(const Delta& d, TextSelection selection) {
    controller->setDocument(d);
    controller->updateSelection(selection);
  }
  static void putOnClipboard(const std::optional<QString>& html, const std::optional<QString>& text) {
    auto* data = new QMimeData;
    if (html) data->setHtml(*html);
    if (text) data->setText(*text);
    QGuiApplication::clipboard()->setMimeData(data);
  }
  void paste(std::optional<rich_text::ClipboardContent> given = std::nullopt) {
    QFuture<void> f = service.paste(*controller, std::move(given));
    waitFor(f);
  }
};

TEST_F(PasteFixture, HtmlReplacesTheSelectionAndTheLastLineTakesItsHeading) {
  setDocument(ops({{"start end\n", {}}}), {6, 9});
  putOnClipboard(QStringLiteral("<p>first <i>it</i></p><h2>second</h2>"), QStringLiteral("ignored"));
  paste();
  EXPECT_EQ(controller->delta(), ops({{"start first ", {}}, {"it", kI}, {"\nsecond", {}}, {"\n", h(2)}}))
      << show(controller->delta());
  EXPECT_EQ(controller->selection(), TextSelection::collapsed(21));
  // One step of the history takes the whole paste back.
  controller->undo();
  EXPECT_EQ(controller->delta(), ops({{"start end\n", {}}}));
}

TEST_F(PasteFixture, OneParagraphPastesInlineAtTheCaret) {
  setDocument(ops({{"ab\n", {}}}), TextSelection::collapsed(1));
  putOnClipboard(QStringLiteral("<meta charset='utf-8'><p><b>中文</b></p>"), std::nullopt);
  paste();
  EXPECT_EQ(controller->delta(), ops({{"a", {}}, {"中文", kB}, {"b\n", {}}})) << show(controller->delta());
  EXPECT_EQ(controller->selection(), TextSelection::collapsed(3));
}

TEST_F(PasteFixture, PlainTextTakesTheFormattingOfTheSameTextCopiedHere) {
  RichTextClipboard::recordCopy({QStringLiteral("copied"), ops({{"cop", kB}, {"ied", {{QStringLiteral("x"), true}}}})});
  struct Case {
    QString clipboardText;
    Delta inserted;
  };
  const Case cases[] = {{QStringLiteral("copied"), ops({{"cop", kB}, {"ied", {}}})},
                        {QStringLiteral("other\r\ntext"), ops({{"other\ntext", {}}})}};
  for (const Case& c : cases) {
    setDocument(ops({{"\n", {}}}), TextSelection::collapsed(0));
    putOnClipboard(std::nullopt, c.clipboardText);
    paste();
    Delta expected = c.inserted;
    expected.insert(QStringLiteral("\n"));
    EXPECT_EQ(controller->delta(), expected) << show(controller->delta());
    EXPECT_EQ(controller->selection(), TextSelection::collapsed(static_cast<int>(c.inserted.length())));
  }
}

TEST_F(PasteFixture, NothingIsPastedWhenThereIsNothingToPasteOrTheUserMovedOn) {
  const Delta doc = ops({{"text\n", {}}});
  // A style sheet alone pastes nothing, even beside plain text.
  setDocument(doc, TextSelection::collapsed(0));
  putOnClipboard(QStringLiteral("<style>p{}</style>"), QStringLiteral("plain"));
  paste();
  EXPECT_EQ(controller->delta(), doc);

  // A read-only document takes no paste.
  putOnClipboard(QStringLiteral("<p>x</p>"), QStringLiteral("x"));
  controller->setReadOnly(true);
  paste();
  EXPECT_EQ(controller->delta(), doc);
  controller->setReadOnly(false);

  // The selection moved, the switch turned read-only, or the document was replaced while the
  // HTML was read.
  const std::function<void()> moves[] = {[&] { controller->updateSelection(TextSelection::collapsed(2)); },
                                         [&] { controller->setReadOnly(true); },
                                         [&] { controller->setDocument(doc); }};
  for (const auto& move : moves) {
    setDocument(doc, TextSelection::collapsed(0));
    controller->setReadOnly(false);
    QFuture<void> f = service.paste(*controller);
    move();
    waitFor(f);
    EXPECT_EQ(controller->delta(), doc) << show(controller->delta());
  }
}

TEST_F(PasteFixture, GivenContentIsPastedAndAControllerGoneMeanwhileEndsThePaste) {
  setDocument(ops({{"\n", {}}}), TextSelection::collapsed(0));
  putOnClipboard(std::nullopt, QStringLiteral("clipboard"));
  paste(rich_text::ClipboardContent{QStringLiteral("<i>dropped</i>"), QStringLiteral("dropped")});
  EXPECT_EQ(controller->delta(), ops({{"dropped", kI}, {"\n", {}}})) << show(controller->delta());

  putOnClipboard(QStringLiteral("<p>late</p>"), std::nullopt);
  QFuture<void> f = service.paste(*controller);
  controller.reset();
  waitFor(f);
  EXPECT_TRUE(f.isCanceled());
}

}  // namespace
}  // namespace corvel
