#include "platform/pdf/pdf_highlights.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "platform/pdf/pdf_document.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/testing/test_support.h"

namespace corvel::pdf {
namespace {

using testing::TestAnnotation;
using testing::TestPage;

template <class T>
T await(QFuture<T> f) {
  corvel::testing_support::waitFor(f);
  if constexpr (!std::is_void_v<T>) return f.result();
  else f.waitForFinished();
}

constexpr std::uint32_t kYellow = 0xFFFFEB3B;
const PdfRect kWordA{72, 722, 130, 696};
const PdfRect kWordB{140, 722, 220, 696};
const PdfRect kLine2{72, 672, 200, 646};

TestPage textPage(QList<TestAnnotation> annotations = {}) {
  TestPage p;
  p.content = testing::textOp(72, 700, 24, "Hello highlight") + testing::textOp(72, 650, 24, "Second line");
  p.annotations = std::move(annotations);
  return p;
}

QByteArray quadPoints(const PdfRect& r) {
  auto n = [](double v) { return QByteArray::number(v); };
  return "/QuadPoints [" + n(r.left) + " " + n(r.top) + " " + n(r.right) + " " + n(r.top) + " " + n(r.left) +
         " " + n(r.bottom) + " " + n(r.right) + " " + n(r.bottom) + "]";
}

TestAnnotation highlightAnnot(const PdfRect& r, const QByteArray& extra = "/F 4 /C [1 0 0]") {
  return {"/Subtype /Highlight /Rect [72 646 220 722] " + quadPoints(r) + " " + extra, {}, {}, {}};
}

class PdfHighlightsTest : public ::testing::Test {
 protected:
  std::shared_ptr<PdfDocument> open(const QByteArray& bytes) {
    return await(PdfDocument::openData(bytes, QStringLiteral("highlights")));
  }
  std::shared_ptr<PdfDocument> openPages(QList<TestPage> pages) { return open(testing::writeTestPdf(pages)); }

  template <class F>
  auto onWorker(const std::shared_ptr<PdfDocument>& doc, F f) {
    return await(doc->runTask([f](const PdfiumApi&, FPDF_DOCUMENT h) {
      const NativeAnnotations n;
      return f(n, h);
    }));
  }
  std::vector<PdfHighlight> load(const std::shared_ptr<PdfDocument>& doc) {
    return onWorker(doc, [](const NativeAnnotations& n, FPDF_DOCUMENT h) { return n.load(h); });
  }
  // The failure text of a change, "" when it succeeded.
  template <class F>
  std::string failure(const std::shared_ptr<PdfDocument>& doc, F f) {
    try {
      onWorker(doc, [f](const NativeAnnotations& n, FPDF_DOCUMENT h) {
        f(n, h);
        return 0;
      });
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  struct Native {
    int flags = 0;
    std::uint32_t color = 0;
    FS_RECTF rect{};
    std::vector<FS_QUADPOINTSF> quads;
  };
  // What PDFium reads back from one annotation.
  Native native(const std::shared_ptr<PdfDocument>& doc, int pageNumber, int index) {
    return await(doc->runTask([pageNumber, index](const PdfiumApi& api, FPDF_DOCUMENT h) {
      PageHandle page(api.FPDF_LoadPage(h, pageNumber - 1));
      AnnotationHandle a(api.FPDFPage_GetAnnot(page.get(), index));
      Native out;
      if (!a) return out;
      out.flags = api.FPDFAnnot_GetFlags(a.get());
      out.color = NativeAnnotations().color(a.get());
      api.FPDFAnnot_GetRect(a.get(), &out.rect);
      for (size_t i = 0; i < api.FPDFAnnot_CountAttachmentPoints(a.get()); ++i) {
        FS_QUADPOINTSF q{};
        api.FPDFAnnot_GetAttachmentPoints(a.get(), i, &q);
        out.quads.push_back(q);
      }
      return out;
    }));
  }
};

// A copy of the real table whose entries a test may replace.
PdfiumApi realTable() {
  return await(PdfWorker::instance().run([] { return pdfium(); }));
}

TEST_F(PdfHighlightsTest, SupportNeedsTheAnnotatePermissionAndNoSignature) {
  EXPECT_TRUE(onWorker(openPages({textPage()}), [](auto& n, auto h) { return n.isSupported(h); }));
  testing::TestPdfOptions signed_;
  signed_.signatureField = true;
  EXPECT_FALSE(onWorker(open(testing::writeTestPdf({textPage()}, signed_)),
                        [](auto& n, auto h) { return n.isSupported(h); }));

  // Encrypted by another tool with annotations forbidden, opened without a password.
  QTemporaryDir dir;
  const QString plain = dir.filePath("plain.pdf"), locked = dir.filePath("locked.pdf");
  corvel::testing_support::writeFile(plain, testing::writeTestPdf({textPage()}));
  if (QStandardPaths::findExecutable("qpdf").isEmpty()) GTEST_SKIP() << "qpdf is not installed";
  QProcess qpdf;
  qpdf.start("qpdf", {"--encrypt", "", "owner", "256", "--annotate=n", "--", plain, locked});
  ASSERT_TRUE(qpdf.waitForFinished(20000));
  ASSERT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardError().toStdString();
  auto doc = open(corvel::testing_support::readFile(locked));
  EXPECT_EQ(doc->permissions() & kPermissionAnnotate, 0u);
  EXPECT_FALSE(onWorker(doc, [](auto& n, auto h) { return n.isSupported(h); }));
}

TEST_F(PdfHighlightsTest, AddedHighlightsLoadBackWithPrintFlagOpaqueColourAndOneQuadPerRect) {
  auto doc = openPages({textPage(), textPage()});
  PdfRectGroupsByPage groups;
  groups[1] = {{kWordA, kLine2}, {kWordB}};
  groups[2] = {{kWordB}};
  onWorker(doc, [groups](auto& n, auto h) { n.add(h, groups, 0x80FFEB3B); return 0; });

  const std::vector<PdfHighlight> expected{
      {1, 0, {kWordA, kLine2}, false}, {1, 1, {kWordB}, false}, {2, 0, {kWordB}, false}};
  EXPECT_EQ(load(doc), expected);
  const Native first = native(doc, 1, 0);
  EXPECT_EQ(first.flags, kAnnotFlagPrint);
  EXPECT_EQ(first.color, kYellow) << "the alpha is always 255";
  EXPECT_FLOAT_EQ(first.rect.left, 72);
  EXPECT_FLOAT_EQ(first.rect.top, 722);
  EXPECT_FLOAT_EQ(first.rect.right, 200);
  EXPECT_FLOAT_EQ(first.rect.bottom, 646);
  ASSERT_EQ(first.quads.size(), 2u);
  // Upper-left, upper-right, lower-left, lower-right.
  EXPECT_FLOAT_EQ(first.quads[1].x1, 72);
  EXPECT_FLOAT_EQ(first.quads[1].y1, 672);
  EXPECT_FLOAT_EQ(first.quads[1].x4, 200);
  EXPECT_FLOAT_EQ(first.quads[1].y4, 646);
}

TEST_F(PdfHighlightsTest, ReshapingKeepsTheQuadCountWithEmptyOnesAtTheUnionsCorner) {
  auto doc = openPages({textPage()});
  PdfRectGroupsByPage groups;
  groups[1] = {{kWordA, kWordB, kLine2}};
  onWorker(doc, [groups](auto& n, auto h) { n.add(h, groups, kYellow); return 0; });
  const PdfHighlight h = load(doc).at(0);
  onWorker(doc, [h](auto& n, auto d) { n.replaceGeometry(d, h, {kWordB}); return 0; });

  const Native after = native(doc, 1, 0);
  ASSERT_EQ(after.quads.size(), 3u);
  for (int i : {1, 2}) {
    EXPECT_FLOAT_EQ(after.quads[i].x1, 140);
    EXPECT_FLOAT_EQ(after.quads[i].y4, 722);
  }
  EXPECT_FLOAT_EQ(after.rect.left, 140);
  EXPECT_EQ(after.color, kYellow) << "the colour survives the reshape";
  EXPECT_EQ(load(doc), (std::vector<PdfHighlight>{{1, 0, {kWordB}, false}}));
}

TEST_F(PdfHighlightsTest, RemovingAndEditingCheckThatTheHighlightIsStillThere) {
  auto doc = openPages({textPage({highlightAnnot(kWordA), highlightAnnot(kWordB)})});
  const std::vector<PdfHighlight> loaded = load(doc);
  ASSERT_EQ(loaded.size(), 2u);

  PdfHighlight moved = loaded[0];
  moved.rects = {kLine2};
  PdfHighlight gone = loaded[0];
  gone.annotationIndex = 7;
  PdfHighlight farPage = loaded[0];
  farPage.pageNumber = 9;
  struct Case {
    const char* name;
    PdfHighlight highlight;
    std::string error;
  } cases[] = {
      {"moved by another program", moved, "Highlight changed; select it again."},
      {"no such index", gone, "Highlight no longer exists."},
      {"page beyond the document", farPage, "Cannot load PDF page 9."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(doc, [h = c.highlight](auto& n, auto d) { n.remove(d, h); }), c.error) << c.name;
    EXPECT_EQ(failure(doc, [h = c.highlight](auto& n, auto d) { n.replaceGeometry(d, h, {kWordB}); }), c.error)
        << c.name;
  }
  EXPECT_EQ(load(doc), loaded) << "nothing changed";

  EXPECT_EQ(failure(doc, [h = loaded[1]](auto& n, auto d) { n.remove(d, h); }), "");
  EXPECT_EQ(failure(doc, [h = loaded[0]](auto& n, auto d) { n.remove(d, h); }), "");
  EXPECT_TRUE(load(doc).empty());
}

TEST_F(PdfHighlightsTest, EachLockFlagRefusesEveryChange) {
  for (int flag : {0x40, 0x80, 0x200}) {
    auto doc = openPages({textPage({highlightAnnot(kWordA, "/F " + QByteArray::number(4 | flag))})});
    const std::vector<PdfHighlight> loaded = load(doc);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].locked) << flag;
    EXPECT_EQ(failure(doc, [h = loaded[0]](auto& n, auto d) { n.remove(d, h); }), "This annotation is locked.");
    EXPECT_EQ(failure(doc, [h = loaded[0]](auto& n, auto d) { n.replaceGeometry(d, h, {kWordB}); }),
              "This annotation is locked.");
    EXPECT_EQ(load(doc), loaded);
  }
}

TEST_F(PdfHighlightsTest, HighlightsOfOtherProgramsLoadReshapeAndRemove) {
  // An appearance stream drawn in its own colour at /CA 0.5, no /C entry.
  TestAnnotation withAppearance{"/Subtype /Highlight /Rect [72 696 130 722] /F 4 /CA 0.5 " + quadPoints(kWordA),
                                "0 0.5 1 rg 72 696 58 26 re f", kWordA, "<< >>"};
  // No appearance, quadrilateral counter-clockwise from the lower left.
  TestAnnotation counterClockwise{"/Subtype /Highlight /Rect [140 696 220 722] /F 4 /C [0 1 0] "
                                  "/QuadPoints [140 696 220 696 220 722 140 722]",
                                  {}, {}, {}};
  // An appearance without painted objects: PDFium can read no colour at all.
  TestAnnotation noColour{"/Subtype /Highlight /Rect [72 646 200 672] /F 4 " + quadPoints(kLine2), "0 0 m",
                          kLine2, "<< >>"};
  auto doc = openPages({textPage({withAppearance, counterClockwise, noColour})});
  const std::vector<PdfHighlight> loaded = load(doc);
  EXPECT_EQ(loaded, (std::vector<PdfHighlight>{
                        {1, 0, {kWordA}, false}, {1, 1, {kWordB}, false}, {1, 2, {kLine2}, false}}));
  EXPECT_EQ(native(doc, 1, 0).color, 0x800080FFu) << "fill colour with the alpha of /CA";
  EXPECT_EQ(failure(doc, [](auto& n, auto h) {
              PageHandle page(pdfium().FPDF_LoadPage(h, 0));
              AnnotationHandle a(pdfium().FPDFPage_GetAnnot(page.get(), 2));
              n.color(a.get());
            }),
            "Cannot read highlight appearance color.");

  const PdfRect left{72, 722, 100, 696};
  EXPECT_EQ(failure(doc, [h = loaded[0], left](auto& n, auto d) { n.replaceGeometry(d, h, {left}); }), "");
  EXPECT_EQ(native(doc, 1, 0).color, 0x800080FFu);
  EXPECT_EQ(failure(doc, [h = loaded[2], left](auto& n, auto d) { n.replaceGeometry(d, h, {left}); }), "");
  EXPECT_EQ(failure(doc, [h = loaded[1]](auto& n, auto d) { n.remove(d, h); }), "");
  EXPECT_EQ(load(doc), (std::vector<PdfHighlight>{{1, 0, {left}, false}, {1, 1, {left}, false}}));
}

TEST_F(PdfHighlightsTest, DamagedGeometryIsNotListedAndNeverWritten) {
  auto doc = openPages({textPage({
      {"/Subtype /Highlight /Rect [72 696 130 722] /F 4 /C [1 0 0]", {}, {}, {}},  // no /QuadPoints
      {"/Subtype /Highlight /Rect [72 696 130 722] /F 4 /C [1 0 0] /QuadPoints [72 722 130 722 72 696 130 696 "
       "1 2]",
       {}, {}, {}},  // ten numbers: one whole quadrilateral
      {"/Subtype /Highlight /Rect [72 696 130 722] /F 4 /C [1 0 0] /QuadPoints [72 1e39 130 1e39 72 696 130 "
       "696]",
       {}, {}, {}},  // beyond a float
      {"/Subtype /Underline /Rect [72 696 130 722] " + quadPoints(kWordA), {}, {}, {}},
  })});
  EXPECT_EQ(load(doc), (std::vector<PdfHighlight>{{1, 1, {kWordA}, false}}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PdfRectGroupsByPage groups;
  groups[1] = {{PdfRect{nan, 700, 80, 690}, PdfRect{72, 700, 60, 690}, PdfRect{72, inf, 80, 690}, kWordB}};
  EXPECT_EQ(failure(doc, [groups](auto& n, auto h) { n.add(h, groups, kYellow); }), "");
  const Native added = native(doc, 1, 4);
  ASSERT_EQ(added.quads.size(), 1u) << "only the sound rectangle is written";
  EXPECT_FLOAT_EQ(added.rect.left, 140);

  const PdfHighlight h = load(doc).back();
  EXPECT_EQ(failure(doc, [h, nan](auto& n, auto d) { n.replaceGeometry(d, h, {PdfRect{nan, 1, 2, 0}}); }),
            "Highlight geometry is empty.");
}

TEST_F(PdfHighlightsTest, AddFailingOnALaterPageRemovesWhatItMade) {
  auto doc = openPages({textPage()});
  PdfRectGroupsByPage groups;
  groups[1] = {{kWordA}, {kWordB}};
  groups[9] = {{kWordA}};
  EXPECT_EQ(failure(doc, [groups](auto& n, auto h) { n.add(h, groups, kYellow); }), "Cannot load PDF page 9.");
  EXPECT_TRUE(load(doc).empty());
  EXPECT_EQ(native(doc, 1, 0).quads.size(), 0u) << "no annotation is left on page 1";
}

TEST_F(PdfHighlightsTest, AFailedUndoReportsBothErrors) {
  auto doc = openPages({textPage({highlightAnnot(kWordA)})});
  const PdfHighlight h = load(doc).at(0);
  PdfiumApi api = realTable();
  // Removing fails: add cannot undo what it made on page 1 before page 9 fails.
  api.FPDFPage_RemoveAnnot = [](FPDF_PAGE, int) -> FPDF_BOOL { return 0; };
  // Setting existing points fails: the reshape fails, and so does putting the old points back.
  api.FPDFAnnot_SetAttachmentPoints = [](FPDF_ANNOTATION, size_t, const FS_QUADPOINTSF*) -> FPDF_BOOL {
    return 0;
  };
  {
    ScopedPdfiumOverride use(&api);
    PdfRectGroupsByPage groups;
    groups[1] = {{kWordB}};
    groups[9] = {{kWordA}};
    EXPECT_EQ(failure(doc, [groups](auto& n, auto d) { n.add(d, groups, kYellow); }),
              "PDF mutation failed (Cannot load PDF page 9.); rollback failed (PDFium could not edit this "
              "annotation.). Review the document before saving.");
    EXPECT_EQ(failure(doc, [h](auto& n, auto d) { n.replaceGeometry(d, h, {kWordB}); }),
              "PDF mutation failed (PDFium could not edit this annotation.); rollback failed (PDFium could not "
              "edit this annotation.). Review the document before saving.");
  }
}

TEST_F(PdfHighlightsTest, AReshapeThatFailsIsUndoneWithItsAppearance) {
  TestAnnotation drawn{"/Subtype /Highlight /Rect [72 696 130 722] /F 4 /CA 0.5 " + quadPoints(kWordA),
                       "0 0.5 1 rg 72 696 58 26 re f", kWordA, "<< >>"};
  auto doc = openPages({textPage({drawn})});
  const PdfHighlight h = load(doc).at(0);
  PdfiumApi api = realTable();
  // Appending fails: the second new rectangle cannot be written.
  api.FPDFAnnot_AppendAttachmentPoints = [](FPDF_ANNOTATION, const FS_QUADPOINTSF*) -> FPDF_BOOL { return 0; };
  {
    ScopedPdfiumOverride use(&api);
    EXPECT_EQ(failure(doc, [h](auto& n, auto d) { n.replaceGeometry(d, h, {kWordA, kWordB}); }),
              "PDFium could not edit this annotation.");
  }
  EXPECT_EQ(load(doc), std::vector<PdfHighlight>{h});
  EXPECT_EQ(native(doc, 1, 0).color, 0x800080FFu) << "the appearance is back";
}

// --- The saved file, read by other programs

bool hasTool(const char* name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

QString run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(60000);
  if (exitCode) *exitCode = p.exitCode();
  return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Share of the pixels of the page rectangle (72 dpi image of a 792-point page) near the colour.
double shareNear(const QImage& image, const PdfRect& r, QRgb color) {
  int near = 0, total = 0;
  for (int y = int(792 - r.top) + 2; y < int(792 - r.bottom) - 2; ++y) {
    for (int x = int(r.left) + 2; x < int(r.right) - 2; ++x) {
      const QRgb p = image.pixel(x, y);
      ++total;
      if (std::abs(qRed(p) - qRed(color)) < 24 && std::abs(qGreen(p) - qGreen(color)) < 24 &&
          std::abs(qBlue(p) - qBlue(color)) < 24)
        ++near;
    }
  }
  return total ? double(near) / total : 0;
}

TEST_F(PdfHighlightsTest, ASavedHighlightPassesQpdfAndIsDrawnByPopplerAndMupdf) {
  if (!hasTool("qpdf") || !hasTool("pdftoppm") || !hasTool("mutool")) GTEST_SKIP() << "checking tools missing";
  auto doc = openPages({textPage()});
  PdfRectGroupsByPage groups;
  groups[1] = {{kWordA, kWordB}};
  onWorker(doc, [groups](auto& n, auto h) { n.add(h, groups, kYellow); return 0; });
  const QByteArray bytes = await(doc->encode());
  QTemporaryDir dir;
  const QString path = dir.filePath("saved.pdf");
  corvel::testing_support::writeFile(path, bytes);

  int code = -1;
  const QString check = run("qpdf", {"--check", path}, &code);
  EXPECT_EQ(code, 0) << check.toStdString();
  EXPECT_FALSE(check.contains("WARNING")) << check.toStdString();

  run("pdftoppm", {"-r", "72", "-png", "-singlefile", path, dir.filePath("poppler")});
  run("mutool", {"draw", "-r", "72", "-o", dir.filePath("mupdf.png"), path, "1"});
  for (const QString& png : {dir.filePath("poppler.png"), dir.filePath("mupdf.png")}) {
    const QImage image(png);
    ASSERT_FALSE(image.isNull()) << png.toStdString();
    ASSERT_EQ(image.height(), 792);
    // Behind the words: the highlight's colour (the glyphs stay dark); beside them: white.
    EXPECT_GT(shareNear(image, kWordA, kYellow), 0.5) << png.toStdString();
    EXPECT_GT(shareNear(image, kWordB, kYellow), 0.5) << png.toStdString();
    EXPECT_GT(shareNear(image, kLine2, qRgb(255, 255, 255)), 0.5) << png.toStdString();
  }
  // Read back by the engine, the highlight is the one written.
  EXPECT_EQ(load(open(bytes)), (std::vector<PdfHighlight>{{1, 0, {kWordA, kWordB}, false}}));
}

}  // namespace
}  // namespace corvel::pdf
