// The engine on lines, paragraphs and a tap-sized crop.
//
//   ocr_recognition_bench [--runs N] [image ...]
//
// With image paths: each image's recognised lines, then the times of detection, crop
// preparation, direction classification and recognition. Then always: the character error rate
// on rendered lines and paragraphs of known text (simplified and traditional, with punctuation;
// four font families, a bold and an oblique face, several sizes, some turned by 180 degrees),
// scored on the lines joined in the order the engine returns them, and the end-to-end time of a
// tap-sized crop after warm-up.
#include <QFile>
#include <QGuiApplication>

#include "bench/ocr/bench_support.h"
#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "tessane/src/image/fast_image_loader.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/ocr/ocr_backend_factory.h"

using namespace tessane;

namespace {

// Ten sentences in simplified and traditional characters, with full-width commas, colons, quotes,
// brackets and semicolons. The sample index k also decides the layout: k % 3 == 2 makes a
// paragraph from texts k, k+1 and k+4 (mod 10), and k % 4 == 1 turns the page. Reordering this
// list therefore changes which samples are paragraphs or turned; k = 5 is both.
const char* kTexts[] = {
    "中文阅读器，测试一下。",
    "今天天气很好，我们一起去公园散步吧！",
    "学习语言需要耐心和坚持：每天读一点书，慢慢就会进步。",
    "春風得意馬蹄疾，一日看盡長安花。",
    "他说：“这本小说的故事非常感人。”",
    "請在下面的表格裏填寫你的名字和地址。",
    "北京是中国的首都，也是一座历史悠久的城市。",
    "我們應該保護環境、節約用水。",
    "这家饭馆的菜又便宜又好吃（真的）？",
    "明天上午九点在学校门口见面；别迟到。",
};

// `name` labels the face in the per-face table and in misread lines; `family`, `bold` and `italic`
// go into the QFont.
struct Face {
  const char* name;
  const char* family;
  bool bold;
  bool italic;
};

// The size is set in pixels, so a rendered line's height follows `pixelSize` whatever the screen's
// dots per inch.
QFont fontFor(const Face& face, int pixelSize) {
  QFont font(QString::fromUtf8(face.family));
  font.setPixelSize(pixelSize);
  font.setBold(face.bold);
  font.setItalic(face.italic);
  return font;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    // `--runs` counts only when a value follows it; a value below 1 or one that isn't a number
    // becomes 1. Every other argument is an image path, including a trailing `--runs`.
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else paths.push_back(argv[i]);
  }
  // Qt chooses its platform plugin when the application object is built, so an explicit setting is
  // kept and offscreen is set only when none is given.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  QByteArray assetDir = qgetenv("CORVEL_ASSET_DIR");
  // The root must be set before the font load and before `assets::path` below, since both resolve
  // against it.
  corvel::assets::setRoot(assetDir.isEmpty() ? QString(CORVEL_BENCH_ASSET_DIR) : QString(assetDir));
  corvel::assets::loadNotoSansSC(true);
  std::printf("load average at start: %s\n", bench::loadAverage().c_str());

  const std::string inference = corvel::assets::path("packages/tessane/assets/inference").toStdString();
  std::unique_ptr<OcrBackend> engine = OcrBackendFactory::create(bench::modelArguments(inference));
  // Every read in this program goes through this one call, so the image, paragraph and tap figures
  // all use the same settings.
  auto readPage = [&](const Image& image) { return engine->processImage(image, false); };

  // Each measured read clears `steps` first, so the step times printed after it belong to that
  // read alone.
  bench::StepTimes steps;
  steps.listen();

  // `faces[0]` serves the warm-up and the tap crop; `byFace` prints the faces sorted by name, not
  // in this order.
  const Face faces[] = {{"sans", "Noto Sans SC", false, false},
                        {"sans bold", "Noto Sans SC", true, false},
                        {"sans oblique", "Noto Sans SC", false, true},
                        {"ming", "AR PL UMing CN", false, false},
                        {"kai", "AR PL UKai CN", false, false},
                        {"hei", "WenQuanYi Micro Hei", false, false}};

  // Warm-up: every model once, the pool's workers started.
  readPage(bench::fromQImage(bench::renderParagraph(QString::fromUtf8(kTexts[0]), fontFor(faces[0], 24), 600)));

  // An unreadable or undecodable path is reported and skipped; the rendered-text and tap
  // measurements still run.
  for (const std::string& path : paths) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
      std::printf("%s: cannot read\n", path.c_str());
      continue;
    }
    QByteArray bytes = file.readAll();
    std::optional<Image> image = FastImageLoader::loadFromBytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      std::size_t(bytes.size())));
    if (!image) {
      std::printf("%s: cannot decode\n", path.c_str());
      continue;
    }
    steps.clear();
    Stopwatch total;
    OcrResult result = readPage(*image);
    // Only the engine call is timed; reading and decoding the file are outside the stopwatch.
    const double totalMs = total.elapsedMsExact();
    std::printf("%s (%dx%d): %zu lines\n", path.c_str(), image->width(), image->height(), result.size());
    for (std::size_t i = 0; i < result.size(); ++i)
      std::printf("  %.3f %-13s %s\n", result.confidences[i], result.textOrientations[i].c_str(),
                  result.texts[i].c_str());
    std::printf("  ms: detection %.0f, crop preparation %.0f, direction %.0f, recognition %.0f, total %.1f\n",
                steps.ms["pipeline_detection"], steps.ms["pipeline_crop_prep"],
                steps.ms["pipeline_classify"], steps.ms["pipeline_recognition"], totalMs);
  }

  // Character error rate on rendered text.
  const int sizes[] = {12, 14, 16, 20, 24, 32, 40};
  using bench::Tally;
  // Keys like "12 px" all have two digits, so the map's string order matches numeric order (12,
  // 14, 16, 20, 24, 32, 40). "turned 180" sorts before "upright".
  std::map<std::string, Tally> bySize, byFace, byTurn;
  Tally large, small;
  std::vector<std::string> misreads;
  // 6 faces × 7 sizes × 10 texts make 420 reads.
  for (const Face& face : faces) {
    for (int size : sizes) {
      QFont font = fontFor(face, size);
      for (int k = 0; k < int(std::size(kTexts)); ++k) {
        // Single lines, and every third sample a paragraph of three texts wrapped at 16 characters.
        const bool paragraph = k % 3 == 2;
        QString text = QString::fromUtf8(kTexts[k]);
        // The texts are joined with no separator; for k = 8 the paragraph is texts 8, 9 and 2.
        if (paragraph)
          text += QString::fromUtf8(kTexts[(k + 1) % std::size(kTexts)]) +
                  QString::fromUtf8(kTexts[(k + 4) % std::size(kTexts)]);
        const bool turned = k % 4 == 1;
        // Paragraphs are wrapped at 16 × size pixels (384 at 24 px). Single lines get 100000, so
        // they never wrap.
        QImage rendered = bench::renderParagraph(text, font, paragraph ? size * 16 : 100000);
        Image page = bench::fromQImage(rendered);
        // The page is turned after conversion, so the engine receives upside-down text.
        if (turned) page = OrthogonalImageRotator::rotate(std::move(page), 180);
        const std::string read = bench::joinLines(readPage(page));
        Tally sampleTally;
        const std::size_t errors = bench::score(sampleTally, read, text);
        // Each sample goes into exactly four tallies: its size, its face, its turn, and either the
        // 16 px and above tally or the below 16 px one.
        for (Tally* t : {&bySize[std::to_string(size) + " px"], &byFace[face.name],
                         &byTurn[turned ? "turned 180" : "upright"], size >= 16 ? &large : &small})
          t->add(errors, sampleTally.characters);
        // Only misreads at 16 px and above are listed, and at most the first 12 in loop order:
        // face, then size, then text.
        if (errors && size >= 16 && misreads.size() < 12)
          misreads.push_back(std::string(face.name) + " " + std::to_string(size) + "px" +
                             (turned ? " turned" : "") + ": " + read + "  (expected " +
                             text.toStdString() + ")");
      }
    }
  }
  std::printf("\ncharacter error rate on rendered text (errors / characters)\n");
  for (const auto& [name, t] : bySize)
    std::printf("  %-13s %6.2f %%  (%zu / %zu, %zu samples)\n", name.c_str(), t.rate(), t.errors,
                t.characters, t.samples);
  for (const auto& [name, t] : byFace)
    std::printf("  %-13s %6.2f %%  (%zu / %zu)\n", name.c_str(), t.rate(), t.errors, t.characters);
  for (const auto& [name, t] : byTurn)
    std::printf("  %-13s %6.2f %%  (%zu / %zu)\n", name.c_str(), t.rate(), t.errors, t.characters);
  std::printf("  16 px and above: %.2f %% (%zu / %zu); below 16 px: %.2f %%\n", large.rate(),
              large.errors, large.characters, small.rate());
  for (const std::string& m : misreads) std::printf("  misread: %s\n", m.c_str());

  // A tap-sized crop: about 150 × 220 pixels of a page around the tapped character.
  QFont tapFont = fontFor(faces[0], 22);
  // At 22 px, a width of 130 holds about five characters per line, which gives a narrow, tall
  // column like text around a tap.
  QImage tapPage = bench::renderParagraph(QString::fromUtf8(kTexts[2]) + QString::fromUtf8(kTexts[6]), tapFont, 130);
  // The crop is taken from the top-left corner; `std::min` keeps it inside a page smaller than 150
  // × 220.
  Image tap = bench::fromQImage(tapPage.copy(0, 0, std::min(150, tapPage.width()), std::min(220, tapPage.height())));
  std::vector<double> totals, detection, crops, direction, recognition;
  std::size_t tapLines = 0;
  // The first three reads are discarded. With the default of 20 runs there are 23 reads and 20
  // recorded times.
  for (int run = 0; run < runs + 3; ++run) {
    steps.clear();
    Stopwatch total;
    OcrResult result = readPage(tap);
    const double ms = total.elapsedMsExact();
    // Set on every run, so the printed line count is the last run's.
    tapLines = result.size();
    if (run < 3) continue;
    totals.push_back(ms);
    detection.push_back(steps.ms["pipeline_detection"]);
    crops.push_back(steps.ms["pipeline_crop_prep"]);
    direction.push_back(steps.ms["pipeline_classify"]);
    recognition.push_back(steps.ms["pipeline_recognition"]);
  }
  std::printf("\ntap crop %dx%d, %zu lines, %d runs after 3 warm-up runs, load %s\n", tap.width(),
              tap.height(), tapLines, runs, bench::loadAverage().c_str());
  std::printf("  median ms: total %.1f (detection %.0f, crop preparation %.0f, direction %.0f, recognition %.0f)\n",
              bench::median(totals), bench::median(detection), bench::median(crops), bench::median(direction),
              bench::median(recognition));
  engine->close();
  return 0;
}
