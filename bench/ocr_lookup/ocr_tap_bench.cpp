// Taps characters of scanned PDF pages the engine never saw (clean, with scanner noise, skewed,
// stored sideways behind /Rotate 90 and shown upright, upright behind /Rotate 90 and so shown
// turned) through the OCR lookup, and counts the taps whose result is the character under the
// point. Per kind: that share, the taps that came back as a one-character block, those with no
// result, and the median tap time.
//   QT_QPA_PLATFORM=offscreen build/release/bench/ocr_lookup/ocr_tap_bench [taps per page] [--misses]
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "bench/bench_app.h"
#include "bench/load_average.h"
#include "bench/ocr_lookup/scanned_pages.h"
#include "pdf_reader/services/pdf_ocr_service.h"
#include "platform/pdf/pdf_document.h"
#include "tessane/src/ocr/ocr_worker_handler.h"
#include "tessane/src/platform/tessane_default_platform.h"
#include "tessane/tessane.h"

namespace {

using corvel::bench::ScanKind;

// A single paragraph. Each page starts it at a different offset and wraps the skipped start to the
// end.
const char* kText =
    "学习一门语言需要耐心和坚持，每天读一点书，慢慢就会进步。北京是中国的首都，也是一座历史悠久的城市，"
    "故宫和长城都很有名。今天天气很好，我们一起去公园散步吧。他问明天上午九点我们在学校门口见面好吗。"
    "请在下面的表格里填写你的名字、地址和电话号码。春天来了，公园里的花都开了，孩子们在草地上跑来跑去。"
    "我们应该保护环境，节约用水，让地球变得更美丽。学习汉语最难的是声调，其次是汉字的写法和意思。"
    "他每天早上六点起床，先跑步再吃早饭，然后坐地铁去公司上班。图书馆里很安静，大家都在认真地看书。"
    "这家饭馆的菜又便宜又好吃，所以周末总是坐满了客人。火车站离这里不远，走路大约十分钟就到了。";

// Runs the event loop in 5 ms slices until the future finishes, so queued results are delivered;
// `result()` is reached only after completion.
template <class T>
T wait(QFuture<T> future) {
  while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return future.result();
}

// Returns the upper middle for an even count: of four times it returns the third smallest. Empty
// input gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `pixelSize` is in 150 dpi scan pixels; `spacing` is the gap between lines in line heights.
struct PageSpec {
  int pixelSize;
  double spacing;
};
// About 11.5, 14 and 17 points: body text of books and forms.
const PageSpec kPages[] = {{24, 1.5}, {29, 1.7}, {36, 1.6}};

// `found` counts taps whose result is the tapped character, `single` counts results of at most one
// character, and `none` counts taps with no result. A one-character result can count in both
// `found` and `single`.
struct Tally {
  int taps = 0, found = 0, single = 0, none = 0;
  std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  corvel::bench::runOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  corvel::bench::loadPackagedAssets();
  int tapsPerPage = 12;
  bool misses = false;
  // `--misses` may stand anywhere. Any other argument sets taps per page; the last one wins, and a
  // non-number becomes 1.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--misses") == 0) misses = true;
    else tapsPerPage = std::max(1, std::atoi(argv[i]));
  }
  std::printf("OCR taps on scanned pages: the character under the point (load average %s)\n",
              corvel::bench::loadAverage().c_str());

  QTemporaryDir support;
  tessane::TessaneDefaultPlatform platform(tessane::ModelAssetStore("bench", support.path()),
                                           &tessane::makeOcrWorkerHandler);
  corvel::PdfOcrService service(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, &platform));
  // The continuation gives `wait` a QFuture<int> to return. Warming up first keeps model loading
  // out of the tap times.
  wait(service.warmUp().then([] { return 0; }));

  const QString text = QString::fromUtf8(kText);
  Tally all;
  for (ScanKind kind : {ScanKind::clean, ScanKind::noisy, ScanKind::skewed, ScanKind::rotatedUpright,
                        ScanKind::rotatedSideways}) {
    std::vector<corvel::bench::ScannedTestPage> pages;
    // The seed restarts for each kind, so all five kinds scan the same three texts with seeds 1, 2
    // and 3.
    unsigned seed = 1;
    for (const PageSpec& spec : kPages) {
      // The offset is seed × 37 modulo the length: the pages start at characters 37, 74 and 111.
      const QString rotated = text.mid(int(seed * 37) % text.size()) + text.left(int(seed * 37) % text.size());
      pages.push_back(corvel::bench::scanPage(rotated, spec.pixelSize, spec.spacing, kind, seed++));
    }
    auto document = wait(corvel::pdf::PdfDocument::openData(corvel::bench::writeScannedPagesPdf(pages),
                                                            QStringLiteral("scan")));
    Tally tally;
    for (int p = 0; p < int(pages.size()); ++p) {
      const auto& characters = pages[std::size_t(p)].characters;
      // Spreads the taps over the page: 300 ideographs and 12 taps give a stride of 25.
      const int stride = std::max(1, int(characters.size()) / tapsPerPage);
      for (int t = 0; t < tapsPerPage && t * stride < int(characters.size()); ++t) {
        // The offset (t × 7) % stride is always below stride, so the index stays below the
        // character count. With a stride of 25, tap 3 picks character 75 + 21 = 96.
        const corvel::bench::ScannedCharacter& c = characters[std::size_t(t * stride + (t * 7) % stride)];
        QElapsedTimer timer;
        timer.start();
        // Pages are numbered from 1, and the point is in unrotated PDF page space.
        const auto found = wait(service.lookupAtPoint(document, p + 1, c.pagePoint));
        tally.ms.push_back(timer.nsecsElapsed() / 1e6);
        ++tally.taps;
        // `charIndex` is range-checked before the text is indexed.
        const bool right = found && found->charIndex >= 0 && found->charIndex < found->text.size() &&
                           found->text[found->charIndex] == c.character;
        if (right) ++tally.found;
        if (!found) ++tally.none;
        else if (found->text.size() <= 1) ++tally.single;
        if (misses && !right)
          std::printf("    miss %s p%d: %s [%d] in \"%s\" -> %s\n", corvel::bench::scanKindName(kind), p + 1,
                      QString(c.character).toStdString().c_str(), c.index, c.line.toStdString().c_str(),
                      found ? (found->text.toStdString() + " [" + std::to_string(found->charIndex) + "]").c_str()
                            : "none");
      }
    }
    std::printf("  %-26s found %3d/%3d (%5.1f %%), one-character blocks %2d, none %2d, median %.0f ms\n",
                corvel::bench::scanKindName(kind), tally.found, tally.taps, 100.0 * tally.found / tally.taps,
                tally.single, tally.none, median(tally.ms));
    all.taps += tally.taps;
    all.found += tally.found;
    all.single += tally.single;
    all.none += tally.none;
    all.ms.insert(all.ms.end(), tally.ms.begin(), tally.ms.end());
  }
  std::printf("  %-26s found %3d/%3d (%5.1f %%), one-character blocks %2d, none %2d, median %.0f ms (load %s)\n",
              "all", all.found, all.taps, 100.0 * all.found / all.taps, all.single, all.none, median(all.ms),
              corvel::bench::loadAverage().c_str());
  // Stops the worker while the platform and service still exist; both are destroyed when `main`
  // returns.
  platform.worker().stop();
  return 0;
}
