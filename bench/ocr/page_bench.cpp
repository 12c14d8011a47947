// Whole pages through the page processor, as the OCR worker runs them.
//
//   ocr_page_bench [--runs N] [--block-only]
//
// Rendered pages of known text in four font families and two sizes: upright, turned by 90, 180
// and 270 degrees, skewed by ±2 to ±8 degrees, with noise, in low contrast, and set in vertical
// columns (read right to left). Per kind: the character error rate of the lines joined in the
// order the engine returns them, how many expected characters the model's character list lacks,
// and the median step times: "detect" is every full detection pass wherever it runs, "orient"
// the rest of the page-orientation choice (its reduced probes, line samples and their reading).
// Then a 700 × 1000 px block with the machine's pool and its step times, and the recognition of
// a 30-line page on the pool against one worker.
#include <QGuiApplication>

#include <random>
#include <span>

#include "bench/ocr/bench_support.h"
#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "tessane/src/deskew/image_deskewer.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/ocr/ocr_backend_factory.h"
#include "tessane/src/ocr/ocr_runtime_factory.h"
#include "tessane/src/recognition/recognition_crop_preparer.h"
#include "tessane/src/recognition/recognition_worker_pool.h"
#include "tessane/src/recognition/text_recognizer.h"
#include "tessane/src/detection/text_detector.h"
#include "tessane/src/inference/model_session_factory.h"

using namespace tessane;
using bench::modelArguments;

namespace {

// Simplified and traditional prose with its punctuation.
const char* kPassages[] = {
    "学习一门语言，需要耐心和坚持：每天读一点书，慢慢就会进步。",
    "他问：“明天上午九点，我们在学校门口见面，好吗？”",
    "這家飯館的菜又便宜又好吃，所以週末總是坐滿了客人。",
    "北京是中国的首都，也是一座历史悠久的城市；故宫、长城都很有名。",
    "春風得意馬蹄疾，一日看盡長安花。",
    "请在下面的表格里填写你的名字、地址和电话号码（必填）。",
    "我們應該保護環境，節約用水，讓地球變得更美麗！",
    "今天天气很好，我们一起去公园散步吧。",
};

// The first family is also used for the cold first page, the block and the 30-line page.
const char* kFamilies[] = {"Noto Sans SC", "AR PL UMing CN", "AR PL UKai CN", "WenQuanYi Micro Hei"};

// Joins `count` passages starting at `from`, wrapping round the list. With eight passages, from 7
// and count 3 gives passages 7, 0 and 1.
QString passage(int from, int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QString::fromUtf8(kPassages[(from + i) % std::size(kPassages)]);
  return text;
}

QFont fontOf(const char* family, int pixelSize) {
  QFont font(QString::fromUtf8(family));
  font.setPixelSize(pixelSize);
  return font;
}

// Characters stacked top to bottom in columns that run from right to left.
QImage renderColumns(const QString& text, const QFont& font, int perColumn) {
  // Rows step 1.15 pixel sizes and columns 1.8. The column count is rounded up, so 30 characters
  // at 12 a column need 3 columns. Column 0 sits at the right margin, and each glyph is centred in
  // its column by half the spare column width.
  QFontMetrics metrics(font);
  const int step = int(font.pixelSize() * 1.15), columnStep = int(font.pixelSize() * 1.8);
  const int columns = int((text.size() + perColumn - 1) / perColumn), margin = 24;
  QImage image(columnStep * columns + 2 * margin, step * perColumn + 2 * margin, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int i = 0; i < text.size(); ++i) {
    const int column = i / perColumn, row = i % perColumn;
    const int x = image.width() - margin - (column + 1) * columnStep + (columnStep - font.pixelSize()) / 2;
    painter.drawText(QPoint(x, margin + row * step + metrics.ascent()), text.mid(i, 1));
  }
  return image;
}

// Adds Gaussian noise of the given sigma to every byte, reproducibly for a given seed. Each sum is
// clamped to 0–255 before narrowing, so it never wraps. The image is taken by value, so the
// caller's copy is unchanged.
Image withNoise(Image image, int sigma, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0, sigma);
  for (std::uint8_t& byte : image.mutableBytes()) byte = std::uint8_t(std::clamp(byte + noise(random), 0.0, 255.0));
  return image;
}

// The results of one kind of page. The tally sums errors over its pages. `misreads` counts pages
// with any error. Each vector gets one entry per page read, for the medians.
struct Kind {
  bench::Tally tally;
  int misreads = 0;
  std::vector<double> orientation, detection, deskew, classification, recognition, total;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  bool blockOnly = false;
  // --runs is read only when a value follows it. --block-only empties the family list below, which
  // skips the per-kind section.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--block-only") == 0) blockOnly = true;
  }
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  QByteArray assetDir = qgetenv("CORVEL_ASSET_DIR");
  corvel::assets::setRoot(assetDir.isEmpty() ? QString(CORVEL_BENCH_ASSET_DIR) : QString(assetDir));
  corvel::assets::loadNotoSansSC(true);
  const std::string inference = corvel::assets::path("packages/tessane/assets/inference").toStdString();

  std::printf("load average at start: %s, %u processors\n", bench::loadAverage().c_str(),
              std::thread::hardware_concurrency());
  // From here the Timing log lines fill `steps`; each read clears it first, so it holds one page's
  // times.
  bench::StepTimes steps;
  steps.listen();

  Stopwatch coldStart;
  std::unique_ptr<OcrBackend> engine = OcrBackendFactory::create(modelArguments(inference));
  const OcrThreadCounts threads = OcrThreadCounts::forThisMachine();
  std::printf("engine built in %.0f ms (workers %d, detector threads %d)\n", coldStart.elapsedMsExact(),
              threads.workerCount, threads.detection);
  {
    // A first page, read apart and not scored, keeps the workers' start-up out of the per-kind
    // medians.
    Stopwatch first;
    engine->processImage(bench::fromQImage(bench::renderParagraph(passage(0, 2), fontOf(kFamilies[0], 24), 600)), false);
    std::printf("first page (cold, pool workers starting): %.0f ms\n", first.elapsedMsExact());
  }

  // Sorted single-character entries of the model's list, which score searches to count expected
  // characters no reading can give.
  const std::u32string known =
      bench::modelCharacters(OcrRuntimeFactory::loadCharacterDict(modelArguments(inference).dictionaryPath));
  std::map<std::string, Kind> kinds;
  std::vector<std::string> misreads;  // the first two of each kind
  // Reads one page and files its error count and step times under its kind. Steps missing from the
  // log read as 0.
  auto read = [&](const std::string& kind, const Image& page, const QString& expected) {
    steps.clear();
    Stopwatch total;
    OcrResult result = engine->processImage(page, false);
    const double ms = total.elapsedMsExact();
    Kind& k = kinds[kind];
    const std::string text = bench::joinLines(result);
    // Only the first two misread pages of each kind keep their text for printing. The counter
    // still counts every misread page.
    if (bench::score(k.tally, text, expected, known) && k.misreads++ < 2)
      misreads.push_back(kind + ": " + text + "\n      expected " + expected.toStdString());
    // Every full detection pass counts as detection, also those the orientation check makes.
    k.orientation.push_back(steps["page_orientation"] - steps["detector@page_orientation"]);
    // Includes the detection passes made inside the orientation choice, which the orient column
    // leaves out.
    k.detection.push_back(steps["detector"]);
    k.deskew.push_back(steps["deskew_rotate"]);
    k.classification.push_back(steps["pipeline_classify"]);
    k.recognition.push_back(steps["pipeline_recognition"]);
    k.total.push_back(ms);
  };

  // Each font and size pair takes a new passage start and a new noise seed from `sample`. With
  // four families and two sizes it runs from 0 to 7.
  int sample = 0;
  const std::span<const char* const> families = blockOnly ? std::span<const char* const>() : kFamilies;
  for (const char* family : families) {
    for (int size : {20, 28}) {
      const QFont font = fontOf(family, size);
      const QString text = passage(sample++, 3);
      // The wrap width is 18 pixel sizes, so each size fills a page of the same proportions.
      const Image page = bench::fromQImage(bench::renderParagraph(text, font, size * 18));
      const std::string name = std::string(family) + " " + std::to_string(size) + "px";
      read("upright", page, text);
      for (int angle : {90, 180, 270}) read("turned " + std::to_string(angle), OrthogonalImageRotator::rotate(page, angle), text);
      // The eight angles fall under two kinds by magnitude: up to 4 degrees is "±2-4", beyond is
      // "±6-8". Each kind gets four pages per font and size.
      for (double skew : {-8.0, -6.0, -4.0, -2.0, 2.0, 4.0, 6.0, 8.0})
        read(std::string("skewed ±") + (std::fabs(skew) <= 4 ? "2-4" : "6-8"), ImageDeskewer::rotateByAngle(page, skew).image, text);
      // `sample` was already advanced, so the seeds run from 1 to 8 and differ per pair.
      read("noise", withNoise(page, 40, unsigned(sample)), text);
      // The same text re-rendered grey on light grey, which lowers its contrast.
      read("low contrast",
           bench::fromQImage(bench::renderParagraph(text, font, size * 18, {QColor(120, 120, 120), QColor(200, 200, 200)})),
           text);
      // Twelve characters to a column.
      read("vertical columns", bench::fromQImage(renderColumns(text, font, 12)), text);
    }
  }

  std::printf("\nper kind: character error rate (lines in the engine's order), expected characters missing\n"
              "from the model's character list (their share is the lowest rate it allows), median ms per page\n");
  std::printf("  %-17s %7s %14s %6s  %6s %6s %6s %6s %6s %6s\n", "kind", "CER", "not in model", "pages", "orient",
              "detect", "deskew", "class", "recog", "total");
  // The kinds print in name order, since the map sorts them.
  for (auto& [name, k] : kinds)
    std::printf("  %-17s %6.2f%% %5zu (%5.2f%%) %6zu  %6.0f %6.0f %6.0f %6.0f %6.0f %6.0f\n", name.c_str(),
                k.tally.rate(), k.tally.absent, k.tally.absentRate(), k.tally.samples, bench::median(k.orientation),
                bench::median(k.detection), bench::median(k.deskew), bench::median(k.classification),
                bench::median(k.recognition), bench::median(k.total));
  for (const std::string& m : misreads) std::printf("  misread %s\n", m.c_str());

  // A 700 × 1000 block of body text.
  {
    // Wraps 24 passages at 640 px and draws them at the top left of a white 700 × 1000 page. Lines
    // below 1000 px are cut off.
    QFont font = fontOf(kFamilies[0], 22);
    QStringList lines = bench::wrap(passage(0, 24), QFontMetrics(font), 640);
    QImage rendered = bench::renderLines(lines, font);
    QImage block(700, 1000, QImage::Format_RGB888);
    block.fill(Qt::white);
    // The painter is a temporary, so painting ends within this statement, before the block is
    // converted.
    QPainter(&block).drawImage(0, 0, rendered);
    const Image page = bench::fromQImage(block);
    std::vector<double> totals;
    // The step names the block reports. A step that logged nothing reads as 0.
    const char* stepNames[] = {"orientation", "page_orientation", "detector", "pipeline_crop_prep",
                               "pipeline_classify", "pipeline_recognition", "pipeline"};
    std::map<std::string, std::vector<double>> stepTimes;
    std::size_t lineCount = 0;
    for (int run = 0; run < runs + 2; ++run) {
      steps.clear();
      Stopwatch total;
      // The result's size is taken as the line count printed below.
      lineCount = engine->processImage(page, false).size();
      if (run < 2) continue;
      totals.push_back(total.elapsedMsExact());
      for (const char* name : stepNames) stepTimes[name].push_back(steps[name]);
    }
    std::printf("\n700 x 1000 block, %zu lines: median %.0f ms over %d warm runs (load %s)\n", lineCount,
                bench::median(totals), runs, bench::loadAverage().c_str());
    std::printf("  median ms:");
    for (const char* name : stepNames) std::printf(" %s %.0f", name, bench::median(stepTimes[name]));
    std::printf("\n");
  }
  // The engine is closed before the recognition comparison, which opens its own sessions.
  engine->close();

  // Recognition of a 30-line page: the pool's workers against one of them.
  {
    QFont font = fontOf(kFamilies[0], 24);
    // Wraps at 24 × 22 = 528 px and keeps at most 30 lines.
    QStringList lines = bench::wrap(passage(1, 30), QFontMetrics(font), 24 * 22);
    lines = lines.mid(0, 30);
    const Image page = bench::fromQImage(bench::renderLines(lines, font));
    ModelSessionConfig det;
    det.modelPath = *modelArguments(inference).detectionModelPath;
    det.numThreads = threads.detection;
    auto detection = ModelSessionFactory::open(det);
    TextDetector detector(*detection);
    // The detector's boxes become recognition crops. Its session is closed once the crops are
    // made.
    std::vector<Image> crops = RecognitionCropPreparer({}).prepare(page, detector.detect(page), false).images;
    detection->close();
    const std::vector<std::string> chars = OcrRuntimeFactory::loadCharacterDict(modelArguments(inference).dictionaryPath);
    ModelSessionConfig rec;
    rec.modelPath = *modelArguments(inference).recognitionModelPath;
    rec.kind = OcrModelKind::recognition;
    std::vector<std::vector<Image>> batches;
    // buildBatches gives index lists into `crops`; each list is turned into its batch of images.
    for (const auto& batch : TextRecognizer::buildBatches(crops, RecognitionBatchPolicy{})) {
      std::vector<Image> images;
      for (int i : batch) images.push_back(crops[i]);
      batches.push_back(std::move(images));
    }
    RecognitionWorkerPool pool(rec, chars, std::nullopt, RecognitionBatchPolicy{});
    // At least two workers, so the comparison with one worker is never between equal counts.
    const int workers = std::max(2, threads.workerCount);
    // An untimed call starts the workers, so the timed runs leave start-up out.
    pool.recognizeBatches(batches, workers, {});  // starts the workers
    std::vector<double> one, all;
    // Each run times one worker and then all of them, so a change in load falls on both sides.
    for (int run = 0; run < runs; ++run) {
      Stopwatch a;
      pool.recognizeBatches(batches, 1, {});
      one.push_back(a.elapsedMsExact());
      Stopwatch b;
      pool.recognizeBatches(batches, workers, {});
      all.push_back(b.elapsedMsExact());
    }
    pool.dispose();
    // The speed-up divides by at least 1 ms, which keeps a zero median from dividing by zero.
    std::printf("30-line page, %zu lines in %zu batches: one worker %.0f ms, %d workers %.0f ms (%.2fx), load %s\n",
                crops.size(), batches.size(), bench::median(one), workers, bench::median(all),
                bench::median(one) / std::max(1.0, bench::median(all)), bench::loadAverage().c_str());
  }
  std::printf("load average at end: %s\n", bench::loadAverage().c_str());
  return 0;
}
