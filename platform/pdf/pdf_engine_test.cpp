#include "platform/pdf/pdf_document.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "platform/logging/logging.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/testing/test_support.h"

namespace corvel::pdf {
namespace {

using testing::TestPage;
using testing::TextItem;

template <class T>
T await(QFuture<T> f) {
  corvel::testing_support::waitFor(f);
  if constexpr (!std::is_void_v<T>) return f.result();
  else f.waitForFinished();
}

std::shared_ptr<PdfDocument> open(const QByteArray& bytes, const QString& name = "test") {
  return await(PdfDocument::openData(bytes, name));
}

std::string openError(const QByteArray& bytes) {
  try {
    open(bytes);
  } catch (const PdfException& e) {
    return e.what();
  }
  return "opened";
}

QByteArray fixture(const QString& name) {
  QFile f(corvel::testing_support::sourceDir() + "/platform/pdf/testdata/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return f.readAll();
}

// Pages with boxes that test the conversions: plain, a quarter turn, an offset media box,
// a half turn with a crop box and three quarter turns with an offset.
QList<TestPage> geometryPages() {
  QList<TestPage> pages;
  pages.push_back({{0, 792, 612, 0}, {}, 0, testing::textOp(72, 700, 24, "Plain")});
  pages.push_back({{0, 842, 595, 0}, {}, 90, testing::textOp(72, 700, 24, "Turned")});
  pages.push_back({{100, 900, 400, 500}, {}, 0, testing::textOp(150, 800, 24, "Offset")});
  pages.push_back({{0, 800, 600, 0}, PdfRect{50, 700, 550, 100}, 180,
                   testing::textOp(100, 600, 24, "Cropped")});
  pages.push_back({{-200, 300, 100, -100}, {}, 270, testing::textOp(-150, 200, 24, "Minus")});
  return pages;
}

TEST(PdfEngine, OpensPagesWithTheirDisplayedSizes) {
  auto doc = open(testing::writeTestPdf(geometryPages()), "geometry");
  ASSERT_EQ(doc->pageCount(), 5);
  EXPECT_EQ(doc->sourceName(), "geometry");
  struct Case {
    int page;
    double width, height;
    int rotation;
    PdfRect box;
  };
  const Case cases[] = {
      {1, 612, 792, 0, {0, 792, 612, 0}},
      {2, 842, 595, 1, {0, 842, 595, 0}},
      {3, 300, 400, 0, {100, 900, 400, 500}},
      {4, 500, 600, 2, {50, 700, 550, 100}},
      {5, 400, 300, 3, {-200, 300, 100, -100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const PdfPage p = await(doc->loadPage(c.page));
    EXPECT_TRUE(p.loaded);
    EXPECT_DOUBLE_EQ(p.width, c.width);
    EXPECT_DOUBLE_EQ(p.height, c.height);
    EXPECT_EQ(p.rotation, c.rotation);
    EXPECT_EQ(p.box, c.box);
    EXPECT_DOUBLE_EQ(doc->page(c.page).width, c.width);
  }
}

// The conversions agree with PDFium's own device mapping, and every way back returns the point.
TEST(PdfEngine, PageToImageMatchesPdfiumAndRoundTrips) {
  auto doc = open(testing::writeTestPdf(geometryPages()));
  for (int n = 1; n <= doc->pageCount(); ++n) {
    SCOPED_TRACE(n);
    const PdfPage page = await(doc->loadPage(n));
    const QSize image(int(page.width * 2), int(page.height * 2));
    const QList<QPointF> points = {
        {page.box.left + 10, page.box.bottom + 20},
        {page.box.right - 30, page.box.top - 5},
        {(page.box.left + page.box.right) / 2, page.box.bottom + 1}};
    auto device = await(doc->runTask([n, image, points](const PdfiumApi& api, FPDF_DOCUMENT d) {
      PageHandle p(api.FPDF_LoadPage(d, n - 1));
      QList<QPoint> out;
      for (QPointF pt : points) {
        int x = 0, y = 0;
        api.FPDF_PageToDevice(p.get(), 0, 0, image.width(), image.height(), 0, pt.x(), pt.y(),
                              &x, &y);
        out.push_back({x, y});
      }
      return out;
    }));
    for (int i = 0; i < points.size(); ++i) {
      const QPointF mine = page.toImage(points[i], image);
      EXPECT_NEAR(mine.x(), device[i].x(), 1.0) << i;
      EXPECT_NEAR(mine.y(), device[i].y(), 1.0) << i;
      const QPointF back = page.fromImage(mine, image);
      EXPECT_NEAR(back.x(), points[i].x(), 1e-9);
      EXPECT_NEAR(back.y(), points[i].y(), 1e-9);
    }
    const PdfRect r{page.box.left + 10, page.box.top - 10, page.box.left + 50, page.box.top - 30};
    const PdfRect back = page.rectFromDisplay(page.rectToDisplay(r));
    EXPECT_NEAR(back.left, r.left, 1e-9);
    EXPECT_NEAR(back.top, r.top, 1e-9);
    EXPECT_NEAR(back.right, r.right, 1e-9);
    EXPECT_NEAR(back.bottom, r.bottom, 1e-9);
  }
}

TEST(PdfEngine, BadInputFailsWithAClearMessage) {
  const QByteArray good = testing::writeTestPdf(geometryPages());
  QByteArray random(4096, '\0');
  for (int i = 0; i < random.size(); ++i) random[i] = char((i * 7919 + 13) % 251);
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "The file is empty."},
      {"random", random, "The file is not a PDF document or is damaged."},
      {"header only", "%PDF-1.7\n", "The file is not a PDF document or is damaged."},
      {"encrypted", fixture("encrypted.pdf"), "The document is protected by a password."},
  };
  for (const Case& c : cases) EXPECT_EQ(openError(c.bytes), c.message) << c.name;
  // A truncated file either opens what PDFium can recover or fails cleanly; it never crashes.
  for (qsizetype cut : {qsizetype(20), good.size() / 3, good.size() - 40}) {
    const std::string result = openError(good.left(cut));
    EXPECT_TRUE(result == "opened" || result.find("damaged") != std::string::npos) << result;
  }
}

TEST(PdfEngine, EncryptedFileOpensWithItsPassword) {
  auto doc = await(PdfDocument::openData(fixture("encrypted.pdf"), "enc", "secret"));
  EXPECT_EQ(doc->pageCount(), 1);
}

QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y) | 0xFF000000u; }

TEST(PdfEngine, RendersRegionsOntoTheBackground) {
  // A red image square at (100, 100)-(200, 200) in page space of a 400 x 400 page.
  auto doc = open(testing::writeTestPdf(
      {{{0, 400, 400, 0}, {}, 0, testing::imageOp(100, 100, 100, 100)},
       {{0, 400, 400, 0}, {}, 90, testing::imageOp(0, 0, 100, 100)}}));
  // The whole page at 800 x 800: red between 200 and 400 in both axes (y down: 400..600).
  const QImage whole = await(doc->renderRegion(1, {800, 800}, {0, 0, 800, 800}, 0xFF00FF00));
  ASSERT_EQ(whole.size(), QSize(800, 800));
  EXPECT_EQ(pixel(whole, 300, 500), 0xFFFF0000u);
  EXPECT_EQ(pixel(whole, 100, 100), 0xFF00FF00u) << "the background shows";
  // A region: only its own pixels, at the same positions of the full page.
  const QImage part = await(doc->renderRegion(1, {800, 800}, {180, 380, 40, 40}, 0xFFFFFFFF));
  ASSERT_EQ(part.size(), QSize(40, 40));
  EXPECT_EQ(pixel(part, 30, 30), 0xFFFF0000u);
  EXPECT_EQ(pixel(part, 5, 5), 0xFFFFFFFFu);
  // BGRA bytes.
  const uchar* red = part.constBits() + 30 * part.bytesPerLine() + 30 * 4;
  EXPECT_EQ(red[0], 0);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(red[2], 255);
  EXPECT_EQ(red[3], 255);
  // A quarter-turned page: the square at the page-space origin lands at the top-left.
  const QImage turned = await(doc->renderRegion(2, {400, 400}, {0, 0, 400, 400}, 0xFFFFFFFF));
  EXPECT_EQ(pixel(turned, 50, 50), 0xFFFF0000u);
  EXPECT_EQ(pixel(turned, 50, 350), 0xFFFFFFFFu);
}

TEST(PdfEngine, RefusesAbsurdRenderSizes) {
  auto doc = open(testing::writeTestPdf(
      {{{0, 14400000, 14400000, 0}, {}, 0, testing::textOp(10, 10, 12, "Huge")}}));
  EXPECT_GT(doc->page(1).width, 1e6);
  struct Case {
    QSize full;
    QRect region;
  };
  const Case cases[] = {{{2000000, 100}, {0, 0, 10, 10}},
                        {{100000, 100000}, {0, 0, 20000, 100}},
                        {{100000, 100000}, {0, 0, 8000, 8000}},
                        {{100, 100}, {50, 50, 60, 60}},
                        {{100, 100}, {0, 0, 0, 10}}};
  for (const Case& c : cases) {
    EXPECT_THROW(await(doc->renderRegion(1, c.full, c.region, 0xFFFFFFFF)), PdfException);
  }
  // A small region of a huge page renders.
  const QImage small = await(doc->renderRegion(1, {100000, 100000}, {0, 0, 64, 64}, 0xFFFFFFFF));
  EXPECT_EQ(small.size(), QSize(64, 64));
}

TEST(PdfEngine, ReadsChineseTextWithOneRectanglePerUnit) {
  const QString line = QString::fromUtf8("阅读中国字");
  auto doc = open(testing::writeTextPdf({{TextItem{line, {72, 72}, 24},
                                          TextItem{"Second line", {72, 200}, 18}}}));
  const PdfPageText text = await(doc->loadText(1));
  EXPECT_EQ(text.pageNumber, 1);
  EXPECT_EQ(text.fullText.size(), text.charRects.size());
  EXPECT_TRUE(text.fullText.startsWith(line)) << text.fullText.toStdString();
  // First character near (72, 72) from the top of an 842-point page, 24 points tall.
  const PdfRect first = text.charRects[0];
  EXPECT_NEAR(first.left, 72, 3);
  EXPECT_GT(first.top, 842 - 72 - 6);
  EXPECT_LT(first.bottom, 842 - 72 - 18);
  EXPECT_GT(text.charRects[1].left, first.left);
  ASSERT_GE(text.fragments.size(), 2);
  EXPECT_EQ(text.fragments[0].index, 0);
  EXPECT_EQ(text.fragments[0].direction, PdfTextDirection::leftToRight);
  EXPECT_TRUE(text.fullText.contains("Second line"));
}

TEST(PdfEngine, CharacterOutsideTheBmpKeepsTextAndRectanglesParallel) {
  // "A" of /F2 reads as U+20BB7: two UTF-16 units that share one rectangle.
  auto doc = open(testing::writeTestPdf(
      {{{0, 400, 400, 0}, {}, 0, testing::textOp(50, 300, 20, "xy") +
                                     testing::textOp(80, 300, 20, "A", 2) +
                                     testing::textOp(100, 300, 20, "z")}}));
  const PdfPageText text = await(doc->loadText(1));
  ASSERT_EQ(text.fullText.size(), text.charRects.size());
  const qsizetype s = text.fullText.indexOf(QChar(QChar::highSurrogate(0x20BB7)));
  ASSERT_GE(s, 0) << text.fullText.toStdString();
  EXPECT_EQ(text.fullText[s + 1], QChar(QChar::lowSurrogate(0x20BB7)));
  EXPECT_EQ(text.charRects[s], text.charRects[s + 1]);
  EXPECT_FALSE(text.charRects[s].isEmpty());
  EXPECT_NEAR(text.charRects[s].left, 80, 2);
  const qsizetype z = text.fullText.indexOf('z');
  ASSERT_GT(z, s + 1);
  EXPECT_NEAR(text.charRects[z].left, 100, 2);
  ASSERT_FALSE(text.fragments.isEmpty());
  const PdfTextFragment& f = text.fragments[0];
  EXPECT_EQ(f.index, 0);
  EXPECT_GE(f.index + f.length, z + 1) << "one line, one fragment";
}

// Columns drawn from the left, as some producers write them: the text still reads from the
// right-hand column.
TEST(PdfEngine, VerticalColumnsReadRightToLeft) {
  const QStringList columns = {QString::fromUtf8("春眠不觉晓"), QString::fromUtf8("处处闻啼声"),
                               QString::fromUtf8("夜来花落时")};
  for (bool leftFirst : {false, true}) {
    SCOPED_TRACE(leftFirst);
    auto doc = open(testing::writeVerticalPdf(columns, 24, leftFirst));
    const PdfPageText text = await(doc->loadText(1));
    ASSERT_EQ(text.fragments.size(), 3);
    for (int i = 0; i < 3; ++i) {
      const PdfTextFragment& f = text.fragments[i];
      EXPECT_EQ(f.direction, PdfTextDirection::vertical);
      EXPECT_EQ(text.fullText.mid(f.index, f.length), columns[i]);
      // Rectangles follow their characters: the first column is the right-most.
      if (i > 0) EXPECT_LT(text.charRects[f.index].left, text.charRects[text.fragments[i - 1].index].left);
    }
    EXPECT_EQ(text.fullText.size(), text.charRects.size());
  }
}

// Three lines drawn upright as the page is shown, for every /Rotate: the text reads top to
// bottom as displayed, and search, selection and lookup read the same text.
TEST(PdfEngine, TextOfRotatedPagesFollowsThePageAsShown) {
  struct Case {
    int rotate;
    const char* matrix;  // the text matrix that shows the lines upright
    double x0, y0, dx, dy;  // first line's origin and the step to the next line
  } cases[] = {
      {0, "1 0 0 1", 72, 700, 0, -30},
      {90, "0 1 -1 0", 100, 72, 30, 0},
      {180, "-1 0 0 -1", 540, 100, 0, 30},
      {270, "0 -1 1 0", 500, 720, -30, 0},
  };
  const QByteArray lines[] = {"First line", "Second line", "Third line"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotate);
    for (bool bottomFirst : {false, true}) {
      SCOPED_TRACE(bottomFirst ? "drawn from the last line" : "drawn from the first line");
      QByteArray content;
      for (int k = 0; k < 3; ++k) {
        const int i = bottomFirst ? 2 - k : k;
        content += "BT /F1 20 Tf " + QByteArray(c.matrix) + " " + QByteArray::number(c.x0 + i * c.dx) + " " +
                   QByteArray::number(c.y0 + i * c.dy) + " Tm (" + lines[i] + ") Tj ET\n";
      }
      auto doc = open(testing::writeTestPdf({{{0, 792, 612, 0}, {}, c.rotate, content}}));
      const PdfPageText text = await(doc->loadText(1));
      QString reading = text.fullText;
      reading.replace(QStringLiteral("\r\n"), QStringLiteral("|"));
      EXPECT_EQ(reading.toStdString(), "First line|Second line|Third line");
      ASSERT_EQ(text.fragments.size(), 3);
      for (const PdfTextFragment& f : text.fragments) EXPECT_EQ(f.direction, PdfTextDirection::leftToRight);
    }
  }
}

TEST(PdfEngine, ImageOnlyPageHasNoText) {
  auto doc = open(testing::writeTestPdf({{{0, 400, 400, 0}, {}, 0, testing::imageOp(0, 0, 400, 400)}}));
  const PdfPageText text = await(doc->loadText(1));
  EXPECT_TRUE(text.fullText.isEmpty());
  EXPECT_TRUE(text.fragments.isEmpty());
}

TEST(PdfEngine, TextOfOffsetAndTurnedPagesIsInPageSpace) {
  auto doc = open(testing::writeTestPdf(geometryPages()));
  const PdfPageText offset = await(doc->loadText(3));
  ASSERT_TRUE(offset.fullText.startsWith("Offset"));
  EXPECT_NEAR(offset.charRects[0].left, 150, 2);
  EXPECT_GT(offset.charRects[0].top, 800);
  const PdfPageText minus = await(doc->loadText(5));
  ASSERT_TRUE(minus.fullText.startsWith("Minus"));
  EXPECT_NEAR(minus.charRects[0].left, -150, 2);
}

bool qpdfCheck(const QByteArray& bytes, QString* output) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.pdf");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(bytes);
  f.close();
  QProcess p;
  p.start("qpdf", {"--check", path});
  if (!p.waitForFinished(20000)) return false;
  *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(PdfEngine, EncodesTheDocumentAsACompleteFile) {
  auto doc = open(testing::writeTestPdf(geometryPages()));
  const QByteArray bytes = await(doc->encode());
  ASSERT_TRUE(bytes.startsWith("%PDF-"));
  QString out;
  EXPECT_TRUE(qpdfCheck(bytes, &out)) << out.toStdString();
  auto again = open(bytes);
  EXPECT_EQ(again->pageCount(), 5);
  EXPECT_EQ(await(again->loadPage(2)).rotation, 1);
}

TEST(PdfEngine, DisposedDocumentRefusesWork) {
  auto doc = open(testing::writeTestPdf(geometryPages()));
  // The worker is held until after the disposal, so the tasks below are surely still queued.
  std::promise<void> release;
  auto held = PdfWorker::instance().run([gate = release.get_future().share()] { gate.wait(); });
  // A task queued before the disposal still sees an open document; a queued render of it is
  // dropped instead of drawing for nobody.
  auto queued = doc->runTask([](const PdfiumApi& api, FPDF_DOCUMENT d) { return api.FPDF_GetPageCount(d); });
  auto render = doc->renderRegion(1, QSize(100, 100), QRect(0, 0, 100, 100), 0xFFFFFFFF);
  doc->dispose();
  release.set_value();
  EXPECT_EQ(await(queued), 5);
  try {
    await(render);
    FAIL() << "the render ran";
  } catch (const PdfException& e) {
    EXPECT_STREQ(e.what(), "Document is already disposed.");
  }
  EXPECT_TRUE(doc->isDisposed());
  try {
    doc->nativeHandle();
    FAIL() << "no error";
  } catch (const PdfException& e) {
    EXPECT_STREQ(e.what(), "Document is already disposed.");
  }
  EXPECT_THROW(doc->encode(), PdfException);
  // The queued task held the last reference; it lets go on the worker just after its result
  // is delivered, so the close may come a moment later.
  corvel::testing_support::spinUntil([] { return NativeDocument::liveCount() == 0; });
}

TEST(PdfWorker, AFailingTaskOfAnyKindIsLoggedAndTheWorkerGoesOn) {
  std::mutex mutex;
  std::vector<logging::LogRecord> records;
  const auto id = logging::addListener([&](const logging::LogRecord& r) {
    std::lock_guard lock(mutex);
    if (r.loggerName == "PdfWorker") records.push_back(r);
  });
  PdfWorker::instance().post([] { throw std::runtime_error("a task's own error"); });
  PdfWorker::instance().post([] { throw 42; });
  EXPECT_EQ(await(PdfWorker::instance().run([] { return 7; })), 7);
  logging::removeListener(id);
  std::lock_guard lock(mutex);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, logging::Level::Warning);
  EXPECT_EQ(records[0].error, std::string("a task's own error"));
  EXPECT_EQ(records[1].error, std::string("an exception of an unknown type"));
}

// Every function of the table is replaced by one that notes the calling thread.
std::mutex gThreadsMutex;
std::set<std::thread::id> gThreads;
std::atomic<int> gCalls{0};

template <auto Member>
struct Spy;
template <class R, class... A, R (*PdfiumApi::*Member)(A...)>
struct Spy<Member> {
  static inline R (*original)(A...) = nullptr;
  static R call(A... a) {
    {
      std::lock_guard lock(gThreadsMutex);
      gThreads.insert(std::this_thread::get_id());
    }
    ++gCalls;
    return original(a...);
  }
};

TEST(PdfEngine, OnlyTheWorkerCallsPdfium) {
  static PdfiumApi spied;
  static std::thread::id workerId;
  await(PdfWorker::instance().run([] {
    spied = pdfium();
    workerId = std::this_thread::get_id();
  }));
  PdfiumApi::forEachFunction([&]<auto Member>(const char*) {
    Spy<Member>::original = spied.*Member;
    spied.*Member = &Spy<Member>::call;
  });
  ScopedPdfiumOverride guard(&spied);
  gThreads.clear();
  gCalls = 0;
  {
    auto doc = open(testing::writeTestPdf(geometryPages()));
    await(doc->loadPage(3));
    await(doc->loadText(2));
    await(doc->renderRegion(4, {100, 120}, {0, 0, 100, 120}, 0xFFFFFFFF));
    await(doc->encode());
    await(doc->reloadPages({1, 2}));
  }
  // The close of the document is queued on the worker too.
  await(PdfWorker::instance().run([] {}));
  EXPECT_GT(gCalls.load(), 10);
  std::lock_guard lock(gThreadsMutex);
  EXPECT_EQ(gThreads, std::set<std::thread::id>{workerId});
  EXPECT_NE(workerId, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvel::pdf
