// Detection and the recognition pipeline on upright pages.
//
//   ocr_recognition_bench [--threads N] [--runs N] [image ...]
//
// With image paths: each image's recognised lines, then the times of detection, crop
// preparation, direction classification and recognition. Then always: the character error rate
// on rendered lines and paragraphs of known text (two weights, an oblique face, several sizes,
// some turned by 180 degrees), and the end-to-end time of a tap-sized crop after warm-up.
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "platform/logging/logging.h"
#include "tessane/src/detection/text_detector.h"
#include "tessane/src/image/fast_image_loader.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/inference/model_session_factory.h"
#include "tessane/src/ocr/ocr_runtime_factory.h"
#include "tessane/src/orientation/text_classifier.h"
#include "tessane/src/recognition/recognition_pipeline.h"

using namespace tessane;

namespace {

const char* kTexts[] = {
    "中文阅读器测试一下",
    "今天天气很好我们一起去公园散步吧",
    "学习语言需要耐心和坚持每天读一点书慢慢就会进步",
    "春风得意马蹄疾一日看尽长安花",
    "他说这本小说的故事非常感人",
    "请在下面的表格里填写你的名字和地址",
    "北京是中国的首都也是一座历史悠久的城市",
    "我们应该保护环境节约用水",
    "这家饭馆的菜又便宜又好吃",
    "明天上午九点在学校门口见面",
};

Image fromQImage(const QImage& source) {
  QImage rgb = source.convertToFormat(QImage::Format_RGB888);
  std::vector<std::uint8_t> bytes(std::size_t(rgb.sizeInBytes()));
  std::memcpy(bytes.data(), rgb.constBits(), bytes.size());
  return Image::withStride(std::move(bytes), rgb.width(), rgb.height(), 3,
                           std::size_t(rgb.bytesPerLine()));
}

struct Face {
  const char* name;
  bool bold;
  bool italic;
};

QFont fontFor(const Face& face, int pixelSize) {
  QFont font(corvel::assets::kNotoFamily);
  font.setPixelSize(pixelSize);
  font.setBold(face.bold);
  font.setItalic(face.italic);
  return font;
}

// The text wrapped into lines of at most `width` pixels on a white page with a margin.
QImage renderParagraph(const QString& text, const QFont& font, int width) {
  QFontMetrics metrics(font);
  QStringList lines;
  QString current;
  for (QChar c : text) {
    if (!current.isEmpty() && metrics.horizontalAdvance(current + c) > width) {
      lines << current;
      current.clear();
    }
    current += c;
  }
  if (!current.isEmpty()) lines << current;
  const int margin = std::max(12, metrics.height() / 2);
  const int lineStep = int(metrics.height() * 1.5);
  int textWidth = 0;
  for (const QString& line : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  QImage image(textWidth + 2 * margin, lineStep * int(lines.size()) + 2 * margin, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int i = 0; i < lines.size(); ++i)
    painter.drawText(QPoint(margin, margin + i * lineStep + metrics.ascent()), lines[i]);
  return image;
}

std::u32string codePoints(const std::string& utf8) {
  std::u32string out;
  for (uint c : QString::fromStdString(utf8).toUcs4())
    if (!QChar::isSpace(c)) out.push_back(char32_t(c));
  return out;
}

std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Collects the pipeline's step times from the "Timing" logger.
struct StepTimes {
  std::map<std::string, double> ms;
  void clear() { ms.clear(); }
  void record(const std::string& message) {
    const std::string prefix = "Step: ";
    if (message.rfind(prefix, 0) != 0 || message.size() < 3 || message.substr(message.size() - 2) != "ms")
      return;
    std::size_t space = message.rfind(' ');
    if (space == std::string::npos || space < prefix.size()) return;
    std::string name = message.substr(prefix.size(), space - prefix.size());
    ms[name] += std::atof(message.substr(space + 1).c_str());
  }
};

struct Engine {
  TextDetector& detector;
  RecognitionPipeline& pipeline;
};

OcrResult readPage(Engine& engine, const Image& image) {
  return engine.pipeline.processOrientedImage(image, "pipeline_full", false, std::nullopt, false);
}

std::string joinLines(const OcrResult& result, bool reversed) {
  std::string text;
  for (std::size_t i = 0; i < result.size(); ++i)
    text += result.texts[reversed ? result.size() - 1 - i : i];
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 4;
  int runs = 20;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else paths.push_back(argv[i]);
  }
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  QByteArray assetDir = qgetenv("CORVEL_ASSET_DIR");
  corvel::assets::setRoot(assetDir.isEmpty() ? QString(CORVEL_BENCH_ASSET_DIR) : QString(assetDir));
  corvel::assets::loadNotoSansSC(true);

  const std::string inference = corvel::assets::path("packages/tessane/assets/inference").toStdString();
  auto open = [&](const std::string& path, OcrModelKind kind) {
    ModelSessionConfig config;
    config.modelPath = inference + path;
    config.kind = kind;
    config.numThreads = threads;
    return ModelSessionFactory::open(config);
  };
  auto det = open("/PP-OCRv6-small/onnx/PP-OCRv6-small-det.onnx", OcrModelKind::detection);
  auto rec = open("/PP-OCRv6-small/onnx/PP-OCRv6-small-rec.onnx", OcrModelKind::recognition);
  auto cls = open("/cls/onnx/cls.onnx", OcrModelKind::textlineOrientation);
  TextDetector detector(*det);
  TextRecognizer recognizer(*rec, OcrRuntimeFactory::loadCharacterDict(
                                      inference + "/PP-OCRv6-small/PP-OCRv6-small-dict.txt"));
  TextClassifier classifier(*cls);
  RecognitionPipeline pipeline(detector, recognizer, &classifier, true, {});
  Engine engine{detector, pipeline};

  StepTimes steps;
  corvel::logging::setLoggerLevel("Timing", corvel::logging::Level::Fine);
  corvel::logging::addListener([&](const corvel::logging::LogRecord& record) {
    if (record.loggerName == "Timing") steps.record(record.message);
  });

  // Warm-up: every model once.
  {
    QFont font = fontFor({"regular", false, false}, 24);
    readPage(engine, fromQImage(renderParagraph(QString::fromUtf8(kTexts[0]), font, 600)));
  }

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
    OcrResult result = readPage(engine, *image);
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
  const Face faces[] = {{"regular", false, false}, {"bold", true, false}, {"oblique", false, true}};
  const int sizes[] = {12, 14, 16, 20, 24, 32, 40};
  struct Tally {
    std::size_t errors = 0, characters = 0, samples = 0;
    void add(std::size_t e, std::size_t c) {
      errors += e;
      characters += c;
      ++samples;
    }
    double rate() const { return characters ? 100.0 * double(errors) / double(characters) : 0.0; }
  };
  std::map<std::string, Tally> bySize, byFace, byTurn;
  Tally large, small;
  std::vector<std::string> misreads;
  for (const Face& face : faces) {
    for (int size : sizes) {
      QFont font = fontFor(face, size);
      for (int k = 0; k < int(std::size(kTexts)); ++k) {
        // Single lines, and every third sample a paragraph of three texts wrapped at 16 characters.
        const bool paragraph = k % 3 == 2;
        QString text = QString::fromUtf8(kTexts[k]);
        if (paragraph)
          text += QString::fromUtf8(kTexts[(k + 1) % std::size(kTexts)]) +
                  QString::fromUtf8(kTexts[(k + 4) % std::size(kTexts)]);
        const bool turned = k % 4 == 1;
        QImage rendered = renderParagraph(text, font, paragraph ? size * 16 : 100000);
        Image page = fromQImage(rendered);
        if (turned) page = OrthogonalImageRotator::rotate(std::move(page), 180);
        OcrResult result = readPage(engine, page);
        // A turned page's lines arrive bottom line first.
        std::string read = joinLines(result, turned);
        std::u32string expected = codePoints(text.toStdString());
        std::size_t errors = editDistance(codePoints(read), expected);
        bySize[std::to_string(size) + " px"].add(errors, expected.size());
        byFace[face.name].add(errors, expected.size());
        byTurn[turned ? "turned 180" : "upright"].add(errors, expected.size());
        (size >= 16 ? large : small).add(errors, expected.size());
        if (errors && size >= 16 && misreads.size() < 12)
          misreads.push_back(std::string(face.name) + " " + std::to_string(size) + "px" +
                             (turned ? " turned" : "") + ": " + read + "  (expected " +
                             text.toStdString() + ")");
      }
    }
  }
  std::printf("\ncharacter error rate on rendered text (errors / characters)\n");
  for (const auto& [name, t] : bySize)
    std::printf("  %-12s %6.2f %%  (%zu / %zu, %zu samples)\n", name.c_str(), t.rate(), t.errors,
                t.characters, t.samples);
  for (const auto& [name, t] : byFace)
    std::printf("  %-12s %6.2f %%  (%zu / %zu)\n", name.c_str(), t.rate(), t.errors, t.characters);
  for (const auto& [name, t] : byTurn)
    std::printf("  %-12s %6.2f %%  (%zu / %zu)\n", name.c_str(), t.rate(), t.errors, t.characters);
  std::printf("  16 px and above: %.2f %% (%zu / %zu); below 16 px: %.2f %%\n", large.rate(),
              large.errors, large.characters, small.rate());
  for (const std::string& m : misreads) std::printf("  misread: %s\n", m.c_str());

  // A tap-sized crop: about 150 × 220 pixels of a page around the tapped character.
  QFont tapFont = fontFor(faces[0], 22);
  QImage tapPage = renderParagraph(QString::fromUtf8(kTexts[2]) + QString::fromUtf8(kTexts[6]), tapFont, 130);
  Image tap = fromQImage(tapPage.copy(0, 0, std::min(150, tapPage.width()), std::min(220, tapPage.height())));
  std::vector<double> totals, detection, crops, direction, recognition;
  std::size_t tapLines = 0;
  for (int run = 0; run < runs + 3; ++run) {
    steps.clear();
    Stopwatch total;
    OcrResult result = readPage(engine, tap);
    const double ms = total.elapsedMsExact();
    tapLines = result.size();
    if (run < 3) continue;
    totals.push_back(ms);
    detection.push_back(steps.ms["pipeline_detection"]);
    crops.push_back(steps.ms["pipeline_crop_prep"]);
    direction.push_back(steps.ms["pipeline_classify"]);
    recognition.push_back(steps.ms["pipeline_recognition"]);
  }
  std::printf("\ntap crop %dx%d, %zu lines, %d runs after 3 warm-up runs, %d threads\n", tap.width(),
              tap.height(), tapLines, runs, threads);
  std::printf("  median ms: total %.1f (detection %.0f, crop preparation %.0f, direction %.0f, recognition %.0f)\n",
              median(totals), median(detection), median(crops), median(direction), median(recognition));
  det->close();
  rec->close();
  cls->close();
  return 0;
}
