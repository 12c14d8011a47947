// Text detection on pages of rendered Chinese text at 1920 and 960 longest side: the time of
// tensor preparation, model run and post-processing per page, and the boxes found.
//
//   ocr_detection_bench [--runs N] [--threads N]
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "tessane/src/detection/detection_post_processing.h"
#include "tessane/src/detection/text_detector.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/inference/model_session_factory.h"

using namespace tessane;

namespace {

// The one source string every line of a detection page is cut from.
const char* kText =
    "中文阅读器测试一下今天天气很好我们一起去公园散步吧学习语言需要耐心和坚持每天读一点书"
    "慢慢就会进步山高水长春风得意马蹄疾一日看尽长安花";

// Draws lines of kText down a white RGB888 page and copies it into an Image. Lines start a twelfth
// of the width in from the edge and repeat every two pixel sizes while a line still ends above the
// bottom margin. For the 1358 × 1920 page at 30 px that is a margin of 113 and a gap of 60.
Image renderPage(int width, int height, int pixelSize) {
  QImage page(width, height, QImage::Format_RGB888);
  page.fill(Qt::white);
  QPainter painter(&page);
  QFont font(corvel::assets::kNotoFamily);
  font.setPixelSize(pixelSize);
  painter.setFont(font);
  painter.setPen(Qt::black);
  const QString text = QString::fromUtf8(kText);
  const int margin = width / 12;
  const int lineGap = pixelSize * 2;
  int offset = 0;
  for (int y = margin; y + pixelSize < height - margin; y += lineGap) {
    // Lines of varying length so the map is not a regular grid.
    int chars = std::max(4, (width - 2 * margin) / pixelSize - (y / lineGap) % 5);
    // Each line starts 7 characters further into the text than the one before. Taking the offset
    // modulo the text length less `chars` keeps the slice inside the text.
    painter.drawText(QPoint(margin, y + pixelSize), text.mid(offset % (text.size() - chars), chars));
    offset += 7;
  }
  painter.end();
  // Copies the whole buffer, row padding included, and passes bytesPerLine as the stride so padded
  // rows are read correctly.
  std::vector<std::uint8_t> bytes(std::size_t(page.sizeInBytes()));
  std::memcpy(bytes.data(), page.constBits(), bytes.size());
  return Image::withStride(std::move(bytes), page.width(), page.height(), 3,
                           std::size_t(page.bytesPerLine()));
}

// For an even count this takes the upper of the two middle values; an empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  int threads = 4;
  // A flag is read only when a value follows it, so a trailing flag is ignored. A value that is
  // zero, negative or not a number becomes 1.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[++i]));
  }
  // Keeps a platform already set in the environment; otherwise uses offscreen, so no display is
  // needed.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QGuiApplication app(argc, argv);
  QByteArray assetDir = qgetenv("CORVEL_ASSET_DIR");
  // CORVEL_ASSET_DIR overrides the built-in asset root. It must be set before the font load and
  // the model path below, both of which resolve through it.
  corvel::assets::setRoot(assetDir.isEmpty() ? QString(CORVEL_BENCH_ASSET_DIR) : QString(assetDir));
  corvel::assets::loadNotoSansSC(true);

  // One model session with the requested thread count serves every page and run.
  ModelSessionConfig config;
  config.modelPath = corvel::assets::path(
      "packages/tessane/assets/inference/PP-OCRv6-small/onnx/PP-OCRv6-small-det.onnx").toStdString();
  config.numThreads = threads;
  auto session = ModelSessionFactory::open(config);
  TextDetector detector(*session);

  // The 960 pages are the 1920 ones at half size, with smaller type.
  struct Page {
    const char* name;
    int width, height, pixelSize;
  } pages[] = {
      {"portrait 1920", 1358, 1920, 30}, {"landscape 1920", 1920, 1080, 28},
      {"portrait 960", 679, 960, 18},    {"landscape 960", 960, 540, 16},
  };
  std::printf("detection, %d runs after 2 warm-up runs, %d threads; medians in ms\n", runs, threads);
  std::printf("%-16s %11s %8s %8s %8s %6s %7s\n", "page", "model in", "tensor", "model", "post",
              "boxes", "post %");
  for (const Page& p : pages) {
    Image image = renderPage(p.width, p.height, p.pixelSize);
    std::vector<double> tensorMs, modelMs, postMs;
    std::size_t boxCount = 0;
    int mapW = 0, mapH = 0;
    // Two extra runs are made and the first two are dropped, so the medians hold exactly `runs`
    // warm samples.
    for (int run = 0; run < runs + 2; ++run) {
      Stopwatch t0;
      TextDetector::Preprocessed input = detector.preprocessImage(image);
      double tensor = t0.elapsedMsExact();
      Stopwatch t1;
      // The tensor is passed with its own height and width, which the preprocessing chose. These
      // are the map size shown in the "model in" column.
      std::vector<float> map = detector.runInference(input.tensor, input.height, input.width);
      double model = t1.elapsedMsExact();
      std::vector<TextBox> boxes;
      Stopwatch t2;
      // Every box the post-processing reports is kept. Its time, like the sorting below, counts as
      // post time.
      DetectionPostProcessing::postprocessDetection(
          "bench",
          [&](const TextBox& box, double) {
            boxes.push_back(box);
            return false;
          },
          image.height(), image.width(), map, input.height, input.width);
      boxes = DetectionPostProcessing::sortBoxes(boxes);
      double post = t2.elapsedMsExact();
      // Size and box count come from the last run; every run reads the same image.
      mapW = input.width;
      mapH = input.height;
      boxCount = boxes.size();
      if (run < 2) continue;
      tensorMs.push_back(tensor);
      modelMs.push_back(model);
      postMs.push_back(post);
    }
    // "post %" is the post-processing median as a share of the model median.
    double model = median(modelMs), post = median(postMs);
    std::printf("%-16s %5dx%-5d %8.1f %8.1f %8.1f %6zu %6.1f%%\n", p.name, mapW, mapH,
                median(tensorMs), model, post, boxCount, 100.0 * post / model);
  }
  // The session is closed explicitly once every page is done.
  session->close();
  return 0;
}
