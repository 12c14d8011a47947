// Page rendering figures of the PDF engine and viewer, beside poppler's pdftoppm and MuPDF's
// mutool on the same files at the same resolution.
//
//   corvel_pdf_bench                 all figures
//   corvel_pdf_bench --render FILE   one whole-process render of page 1 at 150 dpi (timed by the
//                                    figures above); --render-bare FILE the same without the engine
//   corvel_pdf_bench --shot DIR      shows the viewer in a window and saves screenshots of a
//                                    Chinese page at zoom 1 and zoomed into a region (run it
//                                    under Xvfb)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/load_average.h"
#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_viewer.h"
#include "platform/pdf/testing/pdf_test_files.h"

using namespace corvel::pdf;

namespace {

constexpr double kDpi = 150;

// Polls the event loop in 5 ms slices until the future finishes, so work the future posts back to
// this thread keeps running. It returns nothing for a void future and the result otherwise.
template <class T>
T await(QFuture<T> f) {
  while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  if constexpr (!std::is_void_v<T>) return f.result();
}

// Runs events in 2 ms slices until done() holds and returns whether it did. After timeoutMs it
// returns false, and the callers below then simply carry on.
bool spin(const std::function<bool()>& done, int timeoutMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// Shows the widget and waits until its window is exposed and painted once, so that timed
// frames are frames of a window on screen, not the window's creation.
void showExposed(QWidget& w) {
  w.show();
  // windowHandle() is null until the native window exists, so it is tested before isExposed().
  spin([&] { return w.windowHandle() && w.windowHandle()->isExposed(); });
  // Paints once synchronously, so the first paint's cost never lands in a timed frame.
  w.repaint();
}

void printLoadAverage() {
  std::printf("load average: %s (figures mean little above 2)\n", corvel::bench::loadAverage().c_str());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A dense page of Chinese text, A4.
QList<testing::TextItem> chinesePage(int seed) {
  const QString text = QString::fromUtf8(
      "中国的古典诗词源远流长，唐诗宋词更是其中的高峰。读者在阅读时常常需要查阅字典，"
      "了解每一个字的读音和意思，才能体会诗人的情感与意境。");
  QList<testing::TextItem> items;
  for (int line = 0; line < 40; ++line) {
    const int start = (line * 7 + seed) % int(text.size() - 30);
    // The vertical coordinate steps 19 per line from 40, so 40 lines span 40 to 781.
    items.push_back({text.mid(start, 30), {40, 40.0 + line * 19.0}, 16});
  }
  return items;
}

// Returns the full path of the written file inside dir.
QString writeFile(const QDir& dir, const QString& name, const QByteArray& bytes) {
  QFile f(dir.filePath(name));
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return f.fileName();
}

// Wall time in milliseconds of one whole process, from start to exit. It is -1 when the process
// runs past 60 s or exits with a nonzero code.
double runProcess(const QString& program, const QStringList& args) {
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
  return t.nsecsElapsed() / 1e6;
}

double processMedian(const QString& program, const QStringList& args, int runs = 7) {
  // Gives -1, which printRow shows as "n/a", when the program is neither on PATH nor an existing
  // file. A single failed run also makes the whole figure -1, so a partial set is never reported.
  if (QStandardPaths::findExecutable(program).isEmpty() && !QFile::exists(program)) return -1;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double ms = runProcess(program, args);
    if (ms < 0) return -1;
    times.push_back(ms);
  }
  return median(times);
}

QSize pixelsAt150(const PdfPage& p) {
  return {int(std::lround(p.width * kDpi / 72)), int(std::lround(p.height * kDpi / 72))};
}

// The same steps as the engine with nothing of ours between: the reference for the engine.
double bareRender(const QByteArray& bytes) {
  // Runs as one job on PdfWorker. Only the span from loading to the finished render is timed
  // inside it, so queueing on the worker and the teardown after it stay out of the figure.
  return await(PdfWorker::instance().run([bytes] {
    const PdfiumApi& api = pdfium();
    QElapsedTimer t;
    t.start();
    FPDF_DOCUMENT doc = api.FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()), nullptr);
    FPDF_PAGE page = api.FPDF_LoadPage(doc, 0);
    const int w = int(std::lround(api.FPDF_GetPageWidthF(page) * kDpi / 72));
    const int h = int(std::lround(api.FPDF_GetPageHeightF(page) * kDpi / 72));
    FPDF_BITMAP bmp = api.FPDFBitmap_CreateEx(w, h, kBitmapBGRA, nullptr, 0);
    // Fills the bitmap white before rendering, matching the 0xFFFFFFFF background passed to the
    // engine's renderRegion.
    api.FPDFBitmap_FillRect(bmp, 0, 0, w, h, 0xFFFFFFFF);
    // The page is rendered at rotation 0 with annotations drawn.
    api.FPDF_RenderPageBitmap(bmp, page, 0, 0, w, h, 0, kRenderAnnotations);
    const double ms = t.nsecsElapsed() / 1e6;
    api.FPDFBitmap_Destroy(bmp);
    api.FPDF_ClosePage(page);
    api.FPDF_CloseDocument(doc);
    return ms;
  }));
}

double engineRender(const QByteArray& bytes) {
  QElapsedTimer t;
  t.start();
  // The timed span includes both awaits: opening the document and rendering the region.
  auto doc = await(PdfDocument::openData(bytes, "bench"));
  const PdfPage p = doc->page(1);
  const QSize size = pixelsAt150(p);
  // Asks for the whole page as a single region at its 150 dpi size.
  QImage image = await(doc->renderRegion(1, size, QRect(QPoint(0, 0), size), 0xFFFFFFFF));
  const double ms = t.nsecsElapsed() / 1e6;
  // Disposes after the timer is read, so teardown is not counted. A null image turns the run into
  // -1.
  doc->dispose();
  return image.isNull() ? -1 : ms;
}

// Returns the exit code of a --render child: 1 when the file cannot be read or the render fails.
// runProcess then reports the run as failed.
int renderOnce(const QString& path, bool bare) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 1;
  return (bare ? bareRender(f.readAll()) : engineRender(f.readAll())) < 0 ? 1 : 0;
}

void printRow(const char* what, double ms) {
  if (ms < 0)
    std::printf("  %-44s %10s\n", what, "n/a");
  else
    std::printf("  %-44s %8.1f ms\n", what, ms);
}

// `self` is this program's own path. The whole-process figures re-run it with --render or
// --render-bare.
int figures(const QString& self) {
  QTemporaryDir tmp;
  QDir dir(tmp.path());
  const QByteArray one = testing::writeTextPdf({chinesePage(0)});
  const QString onePath = writeFile(dir, "one.pdf", one);
  QList<QList<testing::TextItem>> many;
  // Gives each of the 500 pages its own seed, so the pages differ.
  for (int i = 0; i < 500; ++i) many.push_back(chinesePage(i));
  const QByteArray five = testing::writeTextPdf(many);
  writeFile(dir, "five-hundred.pdf", five);

  printLoadAverage();
  std::printf("PDF page rendering, one Chinese A4 page at %.0f dpi (median of 7)\n", kDpi);
  std::printf(" whole processes:\n");
  printRow("this engine (open, render page 1)", processMedian(self, {"--render", onePath}));
  printRow("bare PDFium in the same program", processMedian(self, {"--render-bare", onePath}));
  // Renders page 1 only. The output file name is built from the "poppler" prefix inside the
  // temporary folder.
  printRow("pdftoppm", processMedian("pdftoppm", {"-r", "150", "-f", "1", "-l", "1", onePath,
                                                 dir.filePath("poppler")}));
  printRow("mutool draw", processMedian("mutool", {"draw", "-q", "-r", "150", "-o",
                                                   dir.filePath("mupdf.ppm"), onePath, "1"}));
  std::printf(" in this process, after a first run:\n");
  // One untimed run of each comes first, so one-time costs of a first call stay out of the medians
  // below.
  engineRender(one);
  bareRender(one);
  std::vector<double> engine, bare;
  // Alternates engine and bare runs, so a change in machine load during the loop touches both
  // series alike.
  for (int i = 0; i < 15; ++i) {
    engine.push_back(engineRender(one));
    bare.push_back(bareRender(one));
  }
  const double e = median(engine), b = median(bare);
  printRow("this engine (open, render page 1)", e);
  printRow("bare PDFium, same steps", b);
  // The ratio prints as 0 when the bare median is missing.
  std::printf("  %-44s %8.2f x (target 1.10)\n", "engine / bare", b > 0 ? e / b : 0);

  // Open a 500-page document in a viewer and wait for the first page to be painted.
  std::printf("Viewer, %s\n", "500-page document");
  {
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
      PdfViewer viewer;
      viewer.resize(900, 1000);
      showExposed(viewer);
      QElapsedTimer t;
      t.start();
      // Each round uses a fresh viewer and a different document name.
      viewer.openData(five, QString("five#%1").arg(i));
      spin([&] { return viewer.isReady(); });
      // Counts the first page as painted once the viewer is ready, at least one image is cached,
      // and a synchronous repaint has run.
      spin([&] { return viewer.imageCache().size() > 0; });
      viewer.repaint();
      opens.push_back(t.nsecsElapsed() / 1e6);
    }
    printRow("open to painted first page (median of 5)", median(opens));
  }
  // The cost of a frame of the bare widget, for reference.
  {
    PdfViewer empty;
    empty.resize(900, 1000);
    showExposed(empty);
    std::vector<double> frames;
    for (int i = 0; i < 50; ++i) {
      QElapsedTimer t;
      t.start();
      empty.repaint();
      frames.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("  an empty viewer's frame: median %.2f ms\n", median(frames));
  }
  // Frame times while scrolling once the pages are cached.
  for (double zoom : {1.0, 2.0}) {
    PdfViewer viewer;
    viewer.resize(900, 1000);
    showExposed(viewer);
    viewer.openData(five, QString("scroll%1").arg(zoom));
    spin([&] { return viewer.isReady(); });
    viewer.setTransform(viewer.limited({zoom, {0, 0}}));
    // Takes the top of page 2 scaled by zoom as the on-screen height of one page, so the loop
    // below scrolls through two pages.
    const double pageHeight = viewer.pageRect(2).top() * zoom;
    auto scrollOnce = [&](bool timed, std::vector<double>* frames) {
      // Moves down in 24-pixel steps; the translation's y is the negative of the scroll distance,
      // and x is kept.
      for (double y = 0; y <= 2 * pageHeight; y += 24) {
        viewer.setTransform(viewer.limited({zoom, {viewer.transform().translation.x(), -y}}));
        // The untimed pass waits at every step until no render is pending. This fills the cache,
        // so the timed pass measures frames of cached pages only.
        if (!timed) {
          spin([&] { return viewer.pendingRenders() == 0; });
          continue;
        }
        QElapsedTimer t;
        t.start();
        viewer.repaint();
        frames->push_back(t.nsecsElapsed() / 1e6);
      }
    };
    scrollOnce(false, nullptr);
    std::vector<double> frames;
    scrollOnce(true, &frames);
    // frames is never empty, because the step at y = 0 always runs.
    const double worst = *std::max_element(frames.begin(), frames.end());
    double sum = 0;
    for (double f : frames) sum += f;
    std::printf("  scrolling at zoom %.0f, %zu frames: mean %.2f ms, worst %.2f ms\n", zoom,
                frames.size(), sum / frames.size(), worst);
  }
  printLoadAverage();
  return 0;
}

// Screenshots of the viewer in a real window.
int shots(const QString& outDir) {
  // Builds two pages with seeds 0 and 3, so the pages show different text.
  const QByteArray bytes = testing::writeTextPdf({chinesePage(0), chinesePage(3)});
  PdfViewer viewer;
  viewer.resize(700, 900);
  viewer.show();
  viewer.openData(bytes, "shot");
  spin([&] { return viewer.isReady(); });
  viewer.setTransform(viewer.limited({1, {0, 0}}));
  auto settleAndSave = [&](const QString& name) {
    spin([&] { return viewer.pendingRenders() == 0; });
    // After the last render, 20 more event rounds let the repaint reach the window before it is
    // grabbed.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QScreen* screen = viewer.screen();
    const QPixmap shot = screen->grabWindow(viewer.winId());
    shot.save(QDir(outDir).filePath(name));
    std::printf("saved %s (%dx%d)\n", qPrintable(QDir(outDir).filePath(name)), shot.width(),
                shot.height());
  };
  settleAndSave("viewer-zoom1.png");
  // Maps a point on page 1 to document coordinates; the view then centres on it at zoom 5.
  const QPointF region = *viewer.pageToDocument(1, {120, 842 - 60});
  viewer.setTransform(viewer.limited(viewer.transformForCenter(region, 5)));
  settleAndSave("viewer-zoom5.png");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const QStringList args = [&] {
    QStringList a;
    for (int i = 1; i < argc; ++i) a << QString::fromLocal8Bit(argv[i]);
    return a;
  }();
  // Sets the PDFium library path before any application object or render exists.
  setLibraryPath(CORVEL_BENCH_BUNDLE_DIR "/lib/libpdfium.so");
  // The render modes build only a QCoreApplication, so a whole-process figure carries no GUI
  // start-up.
  if (args.value(0) == "--render" || args.value(0) == "--render-bare") {
    // What a process needs to render: no GUI.
    QCoreApplication app(argc, argv);
    return renderOnce(args.value(1), args.value(0) == "--render-bare");
  }
  const bool shot = args.value(0) == "--shot";
  // Forces the offscreen platform unless a platform is already set or --shot is given, because
  // screenshots need a real window.
  if (!shot && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  corvel::assets::setRoot(QString(CORVEL_BENCH_BUNDLE_DIR "/data/assets"));
  corvel::assets::loadNotoSansSC(true);
  if (shot) return shots(args.value(1, "."));
  return figures(QCoreApplication::applicationFilePath());
}
