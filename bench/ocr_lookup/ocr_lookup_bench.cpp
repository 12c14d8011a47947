// Taps characters of a scanned PDF page (Chinese text drawn as one image, no text layer) and
// times each tap until the popup dictionary has been painted, with the recognition worker pool
// on and off. Prints the median and p90, the first tap after the warm-up, and the share of taps
// whose popup starts with the word at the tapped place; then a tap made 0.8 s after the page
// showed, while the warm-up the page started still runs, against the warm median.
//   QT_QPA_PLATFORM=offscreen build/release/bench/ocr_lookup/ocr_lookup_bench [taps per mode]
//       [early taps per mode]
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_app.h"
#include "bench/load_average.h"
#include "bench/popup_paint_watch.h"
#include "brindle/brindle.h"
#include "brindle/src/brindle_services.h"
#include "brindle/src/text_processing/word_lookup_service.h"
#include "pdf_reader/services/pdf_ocr_service.h"
#include "pdf_reader/testing/scanned_pdf.h"
#include "platform/pdf/pdf_document.h"
#include "tessane/src/ocr/ocr_backend_factory.h"
#include "tessane/src/ocr/ocr_worker_handler.h"
#include "tessane/src/platform/tessane_default_platform.h"
#include "tessane/tessane.h"

namespace {

const QStringList kLines = {
    u"今天我去银行取钱然后去图书馆看书"_qs, u"中华人民共和国成立于一九四九年"_qs,
    u"他每天早上六点起床先跑步再吃早饭"_qs, u"春天来了公园里的花都开了"_qs,
    u"学习汉语最难的是声调其次是汉字"_qs,   u"长城是世界上最伟大的建筑之一"_qs,
};

template <class T>
T wait(QFuture<T> future) {
  while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return future.result();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * (v.size() - 1) + 0.5))];
}

// The longest word the popup shows first at `index` of `text`, or empty.
QString firstWord(const QString& text, int index) {
  auto words = brindle::lookupService<brindle::WordLookupService>();
  const auto found = words->lookupWord(text, index);
  if (!found) return {};
  return text.mid(found->startIndex, found->endIndex - found->startIndex);
}

struct Mode {
  const char* name;
  int processors;  // 0: the machine's
};

// The engine over the models copied into `support`, with the machine's processors or as many as
// `processors` says.
std::unique_ptr<tessane::TessaneDefaultPlatform> makePlatform(const QString& support, int processors) {
  return std::make_unique<tessane::TessaneDefaultPlatform>(
      tessane::ModelAssetStore("bench", support), [processors] {
        auto handler = std::make_shared<tessane::OcrWorkerHandler>(
            [processors](const tessane::OcrWorkerModelSet& set,
                         const tessane::ProcessorConfiguration& configuration) {
              tessane::OcrBackendFactory::Environment environment;
              environment.processorCount = processors;
              return tessane::OcrBackendFactory::create(tessane::backendArgumentsFor(set, configuration),
                                                        environment);
            });
        return tessane::WorkerRequestHandler(
            [handler](tessane::WorkerMessage& request, const tessane::ServeWaiting& serveWaiting) {
              return handler->handle(request, serveWaiting);
            });
      });
}

struct Tap {
  double ms = 0;
  bool right = false;
};

}  // namespace

int main(int argc, char** argv) {
  corvel::bench::runOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  corvel::bench::loadPackagedAssets();
  const int taps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int earlyTaps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  corvel::bench::startDictionary();

  const corvel::reader_testing::ScannedPage scan = corvel::reader_testing::writeScannedPdf(kLines, 40);
  auto document = wait(corvel::pdf::PdfDocument::openData(scan.pdf, QStringLiteral("scan")));
  QWidget window;
  window.resize(1000, 1200);
  window.show();
  corvel::bench::PopupPaintWatch paints;
  std::printf("OCR lookup, tap to painted popup (load average %s)\n", corvel::bench::loadAverage().c_str());
  // A reader has seen the page and a popup before the first tap: the page drawn once, and the
  // process's first popup (its faces and glyphs) paid here, so that the first mode's first tap
  // measures the OCR as the second mode's does.
  const corvel::pdf::PdfPage& page = document->page(1);
  const QSize shown(int(page.width * 1.2), int(page.height * 1.2));
  wait(document->renderRegion(1, shown, QRect(QPoint(0, 0), shown), 0xFFFFFFFF));
  if (brindle::Brindle::showPopupForText(0, &window, QRectF(100, 100, 20, 20), kLines[0])) {
    paints.watch(brindle::Brindle::activePopup());
    while (!paints.painted()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  brindle::Brindle::hideActivePopup();

  // The i-th tap of a run: a character of a line, from tap to painted popup.
  auto tap = [&](corvel::PdfOcrService& service, int i) {
    const int lineIndex = i % kLines.size();
    const QString& line = kLines[lineIndex];
    const int charIndex = (i * 5 + 1) % line.size();
    const QRectF box = scan.lineBoxes[lineIndex];
    const double charWidth = box.width() / line.size();
    const QPointF display(box.left() + charWidth * (charIndex + 0.5), box.center().y());
    brindle::Brindle::hideActivePopup();
    paints.watch(nullptr);
    QElapsedTimer t;
    t.start();
    const auto found = wait(service.lookupAtPoint(document, 1, document->page(1).fromDisplay(display)));
    if (found && brindle::Brindle::showPopupForText(found->charIndex, &window,
                                                    QRectF(100, 100, 20, 20), found->text)) {
      paints.watch(brindle::Brindle::activePopup());
      while (!paints.painted()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    Tap result;
    result.ms = t.nsecsElapsed() / 1e6;
    const QString expected = firstWord(line, charIndex);
    result.right = found && !expected.isEmpty() && firstWord(found->text, found->charIndex) == expected;
    return result;
  };

  for (const Mode mode : {Mode{"pool on", 0}, Mode{"pool off", 2}}) {
    QTemporaryDir support;
    double warmMedian = 0;
    {
      auto platform = makePlatform(support.path(), mode.processors);
      corvel::PdfOcrService service(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, platform.get()));
      QElapsedTimer warm;
      warm.start();
      wait(service.warmUp().then([] { return 0; }));
      const double warmUpMs = warm.nsecsElapsed() / 1e6;

      std::vector<double> times;
      int right = 0;
      for (int i = 0; i < taps; ++i) {
        const Tap t = tap(service, i);
        times.push_back(t.ms);
        if (t.right) ++right;
      }
      warmMedian = percentile(times, 0.5);
      std::printf("  %-8s warm-up %.0f ms, first tap %.0f ms, median %.0f ms, p90 %.0f ms, right word %d/%d (%.0f %%)\n",
                  mode.name, warmUpMs, times.front(), warmMedian, percentile(times, 0.9), right,
                  taps, 100.0 * right / taps);
      platform->worker().stop();
    }

    // A reader taps soon after a scanned page showed: the page started the warm-up as it showed,
    // and the tap comes 0.8 s later. The model copies are in place from the run above, as they
    // are after a reader's first start; every tap meets a new worker.
    std::vector<double> early;
    for (int i = 0; i < earlyTaps; ++i) {
      auto platform = makePlatform(support.path(), mode.processors);
      corvel::PdfOcrService service(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, platform.get()));
      QElapsedTimer shown;
      shown.start();
      service.warmUp();
      while (shown.elapsed() < 800) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      early.push_back(tap(service, i).ms);
      platform->worker().stop();
    }
    std::string each;
    for (double ms : early) each += (each.empty() ? "" : ", ") + std::to_string(int(ms + 0.5));
    const double earlyMedian = percentile(early, 0.5);
    std::printf("  %-8s tap 0.8 s after the page shows: median %.0f ms (%s), %.1fx the warm median (load %s)\n",
                mode.name, earlyMedian, each.c_str(), warmMedian > 0 ? earlyMedian / warmMedian : 0.0,
                corvel::bench::loadAverage().c_str());
  }
  return 0;
}
