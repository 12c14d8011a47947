/*
 * Tests the PDF export at two levels: the static steps (_paragraphs, suggestedName, renderPdf)
 * called directly with the packaged faces, and the whole exportPdf run through a service whose
 * file dialogs are scripted. Rendered bytes are read back through the program's PDF document, with
 * pdfium calls run as a task, to check page sizes, text order, font sizes and character boxes.
 * Where poppler-utils or qpdf are installed, their output is checked as well. The fixture collects
 * severe log records through a listener and restores the asset root when it ends, so a test that
 * points the assets at a temporary folder leaves the others unchanged.
 */
#include "text_editor/services/text_pdf_export_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <set>

#include "core/files/file_service.h"
#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_text_searcher.h"
#include "platform/testing/test_support.h"
#include "text_editor/services/delta_test_support.h"

namespace corvel {
namespace {

using rich_text::Attributes;
using rich_text::Delta;
using testing_support::readFile;
using testing_support::waitFor;

using delta_test::h;
using delta_test::kB;
using delta_test::kI;
using delta_test::ops;

// Loads the faces as exportPdf does: every name from fontFaces, in that order, read from the
// assets and gunzipped. renderPdf takes its family from the first face, so the order matters.
QList<QByteArray> packagedFaces() {
  QList<QByteArray> faces;
  for (const QString& face : TextPdfExportService::fontFaces())
    faces.push_back(assets::gunzip(assets::read(assets::notoFontAsset(face))));
  return faces;
}

template <class T>
T await(QFuture<T> f) {
  waitFor(f);
  // For a void future, waitForFinished rethrows an exception the future holds, so a failed void
  // task fails here rather than passing silently.
  if constexpr (!std::is_void_v<T>) return f.result();
  else f.waitForFinished();
}

// One character of a page as the PDF engine reads it back.
struct ReadChar {
  QChar ch;
  double fontSize;
  pdf::PdfRect box;
};

struct ReadPage {
  double width = 0, height = 0;
  QString text;
  // text holds every character pdfium counts, generated ones included, while chars keeps only
  // those with a glyph box worth measuring.
  std::vector<ReadChar> chars;  // the characters that are not generated
};

std::vector<ReadPage> readBack(const QByteArray& bytes) {
  auto doc = await(pdf::PdfDocument::openData(bytes, QStringLiteral("export")));
  // The lambda runs as a task of the document with the pdfium API and document handle; its page
  // list becomes the future's result, which await then takes.
  return await(doc->runTask([](const pdf::PdfiumApi& api, pdf::FPDF_DOCUMENT d) {
    std::vector<ReadPage> pages;
    for (int i = 0; i < api.FPDF_GetPageCount(d); ++i) {
      pdf::PageHandle page(api.FPDF_LoadPage(d, i));
      pdf::TextPageHandle text(api.FPDFText_LoadPage(page.get()));
      ReadPage out;
      out.width = api.FPDF_GetPageWidthF(page.get());
      out.height = api.FPDF_GetPageHeightF(page.get());
      for (int c = 0; c < api.FPDFText_CountChars(text.get()); ++c) {
        const QChar ch(char16_t(api.FPDFText_GetUnicode(text.get(), c)));
        out.text += ch;
        // Generated characters (the breaks pdfium adds between lines) and spaces are kept in text
        // but skipped here, since they have no glyph whose box or size the tests compare.
        if (api.FPDFText_IsGenerated(text.get(), c) == 1 || ch.isSpace()) continue;
        pdf::FS_RECTF box{};
        api.FPDFText_GetLooseCharBox(text.get(), c, &box);
        out.chars.push_back({ch, api.FPDFText_GetFontSize(text.get(), c), {box.left, box.top, box.right, box.bottom}});
      }
      pages.push_back(out);
    }
    return pages;
  }));
}

// Returns the first character equal to ch on the page, or nullptr; the tests look up only
// characters that occur once in their document.
const ReadChar* findChar(const ReadPage& page, QChar ch) {
  for (const ReadChar& c : page.chars)
    if (c.ch == ch) return &c;
  return nullptr;
}

// In each case the line style sits on the "\n" operation, so it styles the whole line before it.
// With h(2), "标题 斜体" becomes one paragraph of 19 points, bold, with the italic run kept. The level
// 4 header is expected to stay at 12 points but bold. A lone "\n" gives one paragraph whose single
// space run keeps the empty line's height. A "b" with no closing break gives no paragraph, since
// one is only pushed at a "\n".
TEST(TextPdfExportTest, ParagraphsFollowTheLineStyles) {
  using P = PdfParagraph;
  struct Case {
    const char* name;
    Delta document;
    std::vector<P> paragraphs;
  };
  const std::vector<PdfRun> space{{QStringLiteral(" ")}};
  const Case cases[] = {
      {"empty document", ops({{"\n", {}}}), {P{space, 12, false}}},
      {"three empty lines", ops({{"\n\n\n", {}}}), {P{space, 12, false}, P{space, 12, false}, P{space, 12, false}}},
      {"heading with an italic word",
       ops({{"标题 ", {}}, {"斜体", kI}, {"\n", h(2)}, {"正文", kB}, {" text\n", {}}}),
       {P{{{QStringLiteral("标题 ")}, {QStringLiteral("斜体"), false, true}}, 19, true},
        P{{{QStringLiteral("正文"), true}, {QStringLiteral(" text")}}, 12, false}}},
      {"heading levels", ops({{"a", {}}, {"\n", h(1)}, {"b", {}}, {"\n", h(3)}, {"c", {}}, {"\n", h(4)}}),
       {P{{{QStringLiteral("a")}}, 24, true}, P{{{QStringLiteral("b")}}, 15, true}, P{{{QStringLiteral("c")}}, 12, true}}},
      {"text after the last break", ops({{"a\nb", {}}}), {P{{{QStringLiteral("a")}}, 12, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextPdfExportService::_paragraphs(c.document), c.paragraphs) << c.name;

  // An embed is not a text operation, so _paragraphs throws before it builds any paragraph.
  Delta embedded = ops({{"a", {}}});
  embedded.insertEmbed(QStringLiteral("image"));
  try {
    TextPdfExportService::_paragraphs(embedded);
    ADD_FAILURE() << "an embedded object was exported";
  } catch (const PdfExportException& e) {
    EXPECT_STREQ(e.what(), "PDF export does not support embedded content");
  }
}

// The name is whatever follows the last "/" or "\", without its last extension: "a.tar.gz" keeps
// ".tar". ".md", "/x/" and "" all leave an empty name, which becomes "document". In "/dir.d/name"
// the dot lies in the folder, so "name" keeps its whole text.
TEST(TextPdfExportTest, SuggestedNameComesFromThePathOrTitle) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/notes.md", "notes.pdf"},     {"C:\\docs\\报告.txt", "报告.pdf"}, {"Untitled", "Untitled.pdf"},
      {"a.tar.gz", "a.tar.pdf"},             {".md", "document.pdf"},          {"/x/", "document.pdf"},
      {"/dir.d/name", "name.pdf"},           {"", "document.pdf"}};
  for (const auto& [source, name] : cases)
    EXPECT_EQ(TextPdfExportService::suggestedName(QString::fromUtf8(source)), QString::fromUtf8(name)) << source;
}

// Three headings and a body line fit on one A4 page, so every check reads page 0.
TEST(TextPdfExportTest, PdfHoldsA4PagesWithEveryParagraphInOrderAndTheHeadingSizes) {
  const Delta document = ops({{"一级标题", {}}, {"\n", h(1)}, {"二级", {}}, {"斜", kI}, {"\n", h(2)},
                              {"三级标题", {}}, {"\n", h(3)}, {"正文", {}}, {"粗", kB}, {"字。\n", {}}});
  const std::vector<ReadPage> pages =
      readBack(TextPdfExportService::renderPdf(TextPdfExportService::_paragraphs(document), packagedFaces()));
  ASSERT_EQ(pages.size(), 1u);
  const ReadPage& page = pages[0];
  EXPECT_NEAR(page.width, TextPdfExportService::kPageWidth, 0.5);
  EXPECT_NEAR(page.height, TextPdfExportService::kPageHeight, 0.5);
  QString text = page.text;
  text.remove(QRegularExpression(QStringLiteral("\\s")));
  EXPECT_EQ(text, QStringLiteral("一级标题二级斜三级标题正文粗字。"));

  // Levels 1 to 3 are expected at 24, 19 and 15 points and the body at 12. 斜 is italic but takes
  // its heading line's 19. For 一 at 24, the box-height ratio to 正 should be 24/12 = 2.
  const std::pair<QChar, double> sizes[] = {{u'一', 24}, {u'二', 19}, {u'斜', 19}, {u'三', 15}, {u'正', 12}, {u'粗', 12}};
  const ReadChar* body = findChar(page, u'正');
  ASSERT_NE(body, nullptr);
  for (const auto& [ch, size] : sizes) {
    const ReadChar* c = findChar(page, ch);
    ASSERT_NE(c, nullptr) << QString(ch).toStdString();
    EXPECT_NEAR(c->fontSize, size, 0.01) << QString(ch).toStdString();
    // The characters' boxes grow with the size: their heights stand as the sizes do.
    EXPECT_NEAR(c->box.height() / body->box.height(), size / 12.0, 0.02) << QString(ch).toStdString();
  }
  // The text starts at the margins.
  const ReadChar* first = findChar(page, u'一');
  // Box coordinates count from the bottom left, so the top margin lies at page.height − 48. Left
  // has 3 points of slack, top 1.
  EXPECT_NEAR(first->box.left, TextPdfExportService::kMargin, 3);
  EXPECT_NEAR(first->box.top, page.height - TextPdfExportService::kMargin, 1.0);
}

// 120 paragraphs of about 205 characters each must flow over more than three pages. The first page
// must begin with paragraph 0, and the last must hold paragraph 119.
TEST(TextPdfExportTest, LongDocumentFlowsOverPagesAndAnEmptyOneIsOneEmptyPage) {
  Delta long_;
  for (int i = 0; i < 120; ++i) long_.insert(QStringLiteral("第%1段。").arg(i) + QStringLiteral("长").repeated(200) + u'\n');
  const std::vector<ReadPage> pages =
      readBack(TextPdfExportService::renderPdf(TextPdfExportService::_paragraphs(long_), packagedFaces()));
  ASSERT_GT(pages.size(), 3u);
  EXPECT_TRUE(pages.front().text.startsWith(QStringLiteral("第0段。")));
  EXPECT_TRUE(pages.back().text.contains(QStringLiteral("第119段。")));
  for (const ReadPage& p : pages) {
    ASSERT_FALSE(p.chars.empty());
    for (const ReadChar& c : p.chars) {
      // No glyph may reach more than 4 points into the bottom margin or more than 1 point past the
      // right one.
      EXPECT_GE(c.box.bottom, TextPdfExportService::kMargin - 4);  // nothing in the bottom margin
      EXPECT_LE(c.box.right, TextPdfExportService::kPageWidth - TextPdfExportService::kMargin + 1);
    }
  }

  // A single empty line still yields one page; its only run is a space, which readBack skips, so
  // no characters remain.
  const std::vector<ReadPage> empty = readBack(
      TextPdfExportService::renderPdf(TextPdfExportService::_paragraphs(ops({{"\n", {}}})), packagedFaces()));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].chars.empty());
}

// Skipped without poppler-utils. pdffonts must list both the regular and bold Noto Sans SC faces,
// each with a "yes" column, and pdftotext must read back the text in order.
TEST(TextPdfExportTest, OtherReadersFindTheEmbeddedFacesAndTheText) {
  const QString pdffonts = QStandardPaths::findExecutable(QStringLiteral("pdffonts"));
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdffonts.isEmpty() || pdftotext.isEmpty()) GTEST_SKIP() << "poppler-utils are not installed";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("export.pdf"));
  const Delta document = ops({{"中文标题", {}}, {"\n", h(1)}, {"粗体", kB}, {"和", {}}, {"斜体", kI}, {"。\n", {}}});
  testing_support::writeFile(path, TextPdfExportService::renderPdf(TextPdfExportService::_paragraphs(document),
                                                                   packagedFaces()));
  // Waits up to 20 seconds; a non-zero exit prints the tool's error output.
  auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  const QString fonts = run(pdffonts, {path});
  EXPECT_TRUE(fonts.contains(QStringLiteral("NotoSansSC-Regular"))) << fonts.toStdString();
  EXPECT_TRUE(fonts.contains(QStringLiteral("NotoSansSC-Bold"))) << fonts.toStdString();
  for (const QString& line : fonts.split(u'\n')) {
    if (line.contains(QStringLiteral("NotoSansSC"))) EXPECT_TRUE(line.contains(QStringLiteral(" yes "))) << line.toStdString();
  }
  QString text = run(pdftotext, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
  text.remove(QRegularExpression(QStringLiteral("\\s")));
  EXPECT_EQ(text, QStringLiteral("中文标题粗体和斜体。"));
}

// The text the program's own PDF view reads, page by page.
std::vector<pdf::PdfPageText> pageTexts(const QByteArray& bytes) {
  auto doc = await(pdf::PdfDocument::openData(bytes, QStringLiteral("export")));
  std::vector<pdf::PdfPageText> pages;
  for (int i = 1; i <= doc->pageCount(); ++i) pages.push_back(await(doc->loadText(i)));
  return pages;
}

// What another program runs on the file: its standard output, after a clean exit.
QString runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  EXPECT_TRUE(p.waitForFinished(20000)) << program.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                             << p.readAllStandardOutput().toStdString()
                             << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Characters outside the BMP keep their text: in the packaged face (二𫫇英, 普通𫛭), in a
// fallback face (𠵱𠺢 share a high surrogate), an emoji, in every style the export sets, on
// every page.
TEST(TextPdfExportTest, TheTextLayerHoldsEveryCharacter) {
  struct Case {
    const char* name;
    Delta document;
  };
  // 150 paragraphs, each with 𫛭, 😀 and 𠵱, and 0 to 240 extra 长 (i % 7 × 40), so line lengths vary
  // and page breaks fall after different paragraphs.
  Delta pages;
  for (int i = 0; i < 150; ++i)
    pages.insert(QStringLiteral("第%1段𫛭").arg(i) + QStringLiteral("长").repeated(i % 7 * 40) +
                 QStringLiteral("😀𠵱\n"));
  const Case cases[] = {
      {"BMP only", ops({{"二英普通\n", {}}})},
      {"packaged face", ops({{"二𫫇英，普通𫛭。\n", {}}})},
      {"fallback face", ops({{"嘅𠵱𠺢。\n", {}}})},
      {"emoji", ops({{"好😀😃\n", {}}})},
      {"styles", ops({{"𫫇𫛭", {}},
                      {"\n", h(1)},
                      {"𫛭", kB},
                      {"𠵱", kI},
                      {"😀𫫇", {}},
                      {"二", kB},
                      {"\n", {}}})},
      {"pages", pages},
  };
  const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  QTemporaryDir dir;
  for (const Case& c : cases) {
    QString expected;
    // The expected text is every operation's text run together without line breaks; whitespace is
    // stripped from the read text because pdfium adds its own.
    for (const rich_text::Operation& op : c.document.operations()) expected += op.text;
    expected.remove(u'\n');
    const QByteArray pdf = TextPdfExportService::renderPdf(
        TextPdfExportService::_paragraphs(c.document), packagedFaces());
    const std::vector<pdf::PdfPageText> pages = pageTexts(pdf);
    QString read;
    for (const pdf::PdfPageText& page : pages) read += page.fullText;
    EXPECT_EQ(read.remove(QRegularExpression(QStringLiteral("\\s"))).toStdString(),
              expected.toStdString())
        << c.name;
    // The view's search finds each character outside the BMP as often as the document has it.
    std::set<QString> outsideBmp;
    // Collects each distinct surrogate pair once; a high surrogate at i is taken together with the
    // unit after it.
    for (qsizetype i = 0; i + 1 < expected.size(); ++i)
      if (expected[i].isHighSurrogate()) outsideBmp.insert(expected.mid(i, 2));
    for (const QString& character : outsideBmp) {
      qsizetype found = 0;
      for (const pdf::PdfPageText& page : pages) {
        // Each match must have rectangles, so the character's text is tied to a placed glyph. The
        // count across all pages must equal its count in the document. Drawing a line on two
        // pages, or losing a character's text, would change that count.
        for (const pdf::PdfTextMatch& m : pdf::PdfTextSearcher::findInPage(page, character)) {
          ++found;
          EXPECT_FALSE(m.rects.isEmpty()) << c.name;
        }
      }
      EXPECT_EQ(found, expected.count(character)) << c.name << " " << character.toStdString();
    }
    // Each case is written to its own file so that qpdf --check and pdftotext can run on it when
    // installed.
    const QString path = dir.filePath(QStringLiteral("%1.pdf").arg(QString::fromUtf8(c.name)));
    testing_support::writeFile(path, pdf);
    if (!qpdf.isEmpty()) runTool(qpdf, {QStringLiteral("--check"), path});
    if (!pdftotext.isEmpty()) {
      QString text = runTool(
          pdftotext, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
      EXPECT_EQ(text.remove(QRegularExpression(QStringLiteral("\\s"))).toStdString(),
                expected.toStdString())
          << c.name;
    }
  }
}

// --- the export as the screen runs it ---------------------------------------------------

struct ExportFixture : ::testing::Test {
  QTemporaryDir dir;
  // The scripted dialogs answer each save request from saveAnswers in turn and record it in
  // saveRequests, which the tests inspect.
  std::shared_ptr<dialogs::ScriptedFileDialogs> dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  std::shared_ptr<TextPdfExportService> service =
      std::make_shared<TextPdfExportService>(std::make_shared<FileService>(dialogs));
  std::vector<logging::LogRecord> severe;
  logging::ListenerId listener = logging::addListener([this](const logging::LogRecord& r) {
    if (r.level == logging::Level::Severe) severe.push_back(r);
  });
  // Read when the fixture is built, before any test changes the root, so the destructor can
  // restore it.
  const QString originalRoot = assets::root();

  ~ExportFixture() override {
    logging::removeListener(listener);
    assets::setRoot(originalRoot);
  }

  // The failure's text, or "" when the export succeeded.
  std::string run(const Delta& document, const QString& nameSource) {
    // An empty string means success, a cancelled dialog included. A failed export rethrows from
    // waitForFinished, and its message is returned.
    QFuture<void> f = service->exportPdf(document, nameSource);
    waitFor(f);
    try {
      f.waitForFinished();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(ExportFixture, ExportSavesThroughThePdfDialogOneAtATime) {
  const QString path = dir.filePath(QStringLiteral("chosen.pdf"));
  dialogs->saveAnswers.push_back(path);
  // A single answer is queued, so a second dialog would find none; the count of requests proves
  // the second call never reached it.
  QFuture<void> first = service->exportPdf(ops({{"内容\n", {}}}), QStringLiteral("/docs/notes.md"));
  EXPECT_TRUE(service->isExporting());
  // A second request while the first runs is ignored.
  QFuture<void> second = service->exportPdf(ops({{"other\n", {}}}), QStringLiteral("other.md"));
  EXPECT_TRUE(second.isFinished());
  waitFor(first);
  first.waitForFinished();
  EXPECT_FALSE(service->isExporting());
  ASSERT_EQ(dialogs->saveRequests.size(), 1u);
  // "/docs/notes.md" yields "notes.pdf".
  EXPECT_EQ(dialogs->saveRequests[0].suggestedName, QStringLiteral("notes.pdf"));
  ASSERT_EQ(dialogs->saveRequests[0].typeGroups.size(), 1u);
  EXPECT_EQ(dialogs->saveRequests[0].typeGroups[0].label, QStringLiteral("PDF"));
  EXPECT_TRUE(readFile(path).startsWith("%PDF-"));

  // A cancelled dialog writes nothing and is no error.
  dialogs->saveAnswers.push_back(std::nullopt);
  EXPECT_EQ(run(ops({{"x\n", {}}}), QStringLiteral("Untitled")), "");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("chosen.pdf")});
  EXPECT_TRUE(severe.empty());
}

// The asset root points at an empty fonts folder, so loading fails before any rendering. In the
// missing case, the error must name the Regular face's file, the first one loaded. The not-gzip
// case expects no particular text, since "" is found in any message.
TEST_F(ExportFixture, AFaceMissingOrNotGzipFailsTheExportAndWritesNothing) {
  QTemporaryDir assetsDir;
  QDir(assetsDir.path()).mkpath(QStringLiteral("assets/fonts"));
  assets::setRoot(assetsDir.path());
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* reason;
  };
  const QString fonts = assetsDir.filePath(QStringLiteral("assets/fonts/"));
  const Case cases[] = {
      {"missing", [] {}, "NotoSansSC-Regular.ttf.gz"},
      {"not gzip",
       [&] {
         for (const QString& face : TextPdfExportService::fontFaces())
           testing_support::writeFile(fonts + "NotoSansSC-" + face + ".ttf.gz", "plain bytes, no gzip");
       },
       ""},
  };
  for (const Case& c : cases) {
    c.prepare();
    severe.clear();
    dialogs->saveAnswers.push_back(dir.filePath(QStringLiteral("never.pdf")));
    const std::string error = run(ops({{"x\n", {}}}), QStringLiteral("x.md"));
    EXPECT_NE(error, "") << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // Exactly one severe record, whose error equals the future's message, so exportPdf logs the
    // failure once and then rethrows it.
    ASSERT_EQ(severe.size(), 1u) << c.name;
    EXPECT_EQ(severe[0].message, "Could not export PDF");
    EXPECT_EQ(severe[0].error, error);
    EXPECT_TRUE(dialogs->saveRequests.empty()) << c.name;
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("never.pdf")))) << c.name;
    EXPECT_FALSE(service->isExporting());
    // Drops the unused answer so it cannot answer a dialog in the next case.
    dialogs->saveAnswers.clear();
  }
}

}  // namespace
}  // namespace corvel
