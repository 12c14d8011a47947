/*
 * Checks TextDetector in two ways. ScriptedSession, a fake session, returns a map built for the
 * requested shape, so the resize arithmetic, error wrapping, stride padding, turned detection and
 * debug dumps can be tested without a model. TextDetectorModelTest opens the real detection model
 * from the asset directory. Those tests render Chinese lines with Qt and compare boxes with the
 * ink measured from the rendered pixels.
 */
#include "tessane/src/detection/text_detector.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/inference/model_session_factory.h"
#include "tessane/src/onnx/onnx_binding.h"

namespace tessane {
namespace {

TEST(TextDetectorTest, ResizeDimensions) {
  const DetectionResizeParams maxType{1920, "max", 32};
  const DetectionResizeParams minType{1920, "min", 32};
  const DetectionResizeParams longType{1920, "resize_long", 32};
  struct Case {
    int w, h, limit;
    std::optional<DetectionResizeParams> params;
    std::pair<int, int> expected;
  } cases[] = {
      {1000, 500, 1920, maxType, {992, 512}},  // 31.25 → 31 · 32; 15.625 → 16 · 32
      {4000, 3000, 1920, maxType, {1920, 1440}},
      {1, 1, 1920, maxType, {32, 32}},
      {48, 80, 1920, std::nullopt, {64, 64}},  // ties go to the even multiple
      {16, 16, 1920, maxType, {32, 32}},       // 16 rounds to 0, then the multiple
      {100, 50, 1920, minType, {3840, 1920}},
      {100, 50, 1920, longType, {1920, 960}},
      {10000, 20, 20000, std::nullopt, {9984, 32}},  // 312.5 → 312 · 32
      {0, 50, 1920, minType, {32, 9984}},            // a zero side: no NaN reaches a cast
      {0, 0, 1920, longType, {32, 32}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextDetector::calculateResizeDimensions(c.w, c.h, c.limit, c.params), c.expected)
        << c.w << "x" << c.h << " " << (c.params ? c.params->limitType : "none");
  // FAIL runs only if no StateError is thrown.
  try {
    TextDetector::calculateResizeDimensions(10, 10, 10, DetectionResizeParams{10, "square", 32});
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Unsupported limitType: square");
  }
}

TEST(TextDetectorTest, SanitizesPassIds) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {{"deskew adjacent/1", "deskew_adjacent_1"}, {"%%", "_"}, {"", "unspecified"},
               {std::nullopt, "unspecified"}, {"a.b-c_D9", "a.b-c_D9"}, {"页面 1", "_1"}};
  for (const auto& c : cases) EXPECT_EQ(TextDetector::sanitizeDebugPassId(c.in), c.out);
}

// A session whose output the test decides.
class ScriptedSession : public ModelSession {
 public:
  std::function<ModelTensor(std::span<const std::int64_t>)> output;
  // Input data is ignored; the requested shape is handed to the test's function, which decides the
  // output.
  ModelTensor run(std::span<const float>, std::span<const std::int64_t> shape) override {
    return output(shape);
  }
  RecognitionSteps runRecognition(std::span<const float>, std::span<const std::int64_t>) override {
    throw UnsupportedError("not a recognizer");
  }
  void close() override {}
};

TEST(TextDetectorTest, InferenceFailuresBecomeDetectionErrors) {
  ScriptedSession session;
  TextDetector detector(session);
  // Two channels instead of one triggers the shape check.
  session.output = [](std::span<const std::int64_t>) {
    return ModelTensor(std::vector<float>(2 * 640 * 480), {1, 2, 640, 480});
  };
  try {
    detector.runInference(std::vector<float>(3 * 640 * 480), 640, 480);
    FAIL();
  } catch (const TextDetectionException& e) {
    EXPECT_EQ(e.message(), "Expected detector output [1,1,640,480], got [1, 2, 640, 480]");
    EXPECT_FALSE(e.cause());
  }
  session.output = [](std::span<const std::int64_t>) -> ModelTensor {
    throw OnnxException("bad input");
  };
  try {
    // detect reaches runInference through runDetection, so the wrapped session error propagates
    // out of detect. what() joins the class name, the message and the cause.
    detector.detect(Image::filled(64, 64, 3, {255, 255, 255, 255}));
    FAIL();
  } catch (const TextDetectionException& e) {
    EXPECT_STREQ(e.what(), "TextDetectionException: Detector inference failed (OnnxException: bad input)");
  }
}

TEST(TextDetectorTest, StridePaddingAndAnglesWithAScriptedMap) {
  ScriptedSession session;
  TextDetector detector(session);
  int runs = 0;
  // A text block over the right and bottom edges of whatever input arrives.
  session.output = [&](std::span<const std::int64_t> shape) {
    ++runs;
    int h = int(shape[2]), w = int(shape[3]);
    std::vector<float> map(std::size_t(w) * h, 0.0f);
    // Fills the lower-right quarter with 0.9, well above the 0.2 pixel threshold.
    for (int y = h / 2; y < h; ++y)
      for (int x = w / 2; x < w; ++x) map[std::size_t(y) * w + x] = 0.9f;
    return ModelTensor(std::move(map), {1, 1, h, w});
  };
  // 640x480 is already aligned, so no pass runs and the session is never called.
  auto padded = detector.detectWithStridePadding(Image::filled(640, 480, 3, {255, 255, 255, 255}));
  EXPECT_FALSE(padded.ranInference);
  EXPECT_EQ(runs, 0);
  // 630x470 pads to 640x480. The block runs into the padding, and the clip keeps every point
  // within 629x469.
  padded = detector.detectWithStridePadding(Image::filled(630, 470, 3, {255, 255, 255, 255}));
  EXPECT_TRUE(padded.ranInference);
  ASSERT_FALSE(padded.boxes.empty());
  for (const auto& box : padded.boxes)
    for (const Point& p : box.points) {
      EXPECT_LE(p.x, 629.0);
      EXPECT_LE(p.y, 469.0);
    }
  // The padded image would need scaling: no pass.
  TextDetector small(session, 320);
  // Limit 320 would shrink the padded 640x480, so no pass runs.
  EXPECT_FALSE(small.detectWithStridePadding(Image::filled(630, 470, 3, {0, 0, 0, 255})).ranInference);

  // The 300x200 image becomes a 192-wide, 288-tall tensor. Boxes come back in the turned 200x300
  // image's pixels, so x ≤ 199 and y ≤ 299.
  auto [boxes, summary] = detector.detectAtAngleWithSummary(
      Image::filled(300, 200, 3, {255, 255, 255, 255}), 960, 90);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(summary.scoredBoxCount, 1);
  ASSERT_TRUE(summary.bestScore);
  EXPECT_EQ(summary.candidates.size(), 1u);
  for (const Point& p : boxes[0].points) {
    EXPECT_LE(p.x, 199.0);
    EXPECT_LE(p.y, 299.0);
  }
  try {
    // 45 is no multiple of 90, so ArgumentError carries the original angle.
    detector.detectAtAngleWithSummary(Image::filled(30, 20, 3, {}), 960, 45);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Unsupported rotation angle: 45");
  }
}

TEST(TextDetectorTest, DebugSessionReceivesEveryFileOfAPass) {
  namespace fs = std::filesystem;
  // The process id keeps the dump root separate for each run; it is removed before and after the
  // test.
  fs::path root = fs::temp_directory_path() / ("tessane-detector-dump-" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto debug = OcrDebugSession::create(root.string());
  ASSERT_NE(debug, nullptr);
  ScriptedSession session;
  session.output = [](std::span<const std::int64_t> shape) {
    int h = int(shape[2]), w = int(shape[3]);
    std::vector<float> map(std::size_t(w) * h, 0.0f);
    for (int y = 10; y < 20; ++y)
      for (int x = 5; x < 40; ++x) map[std::size_t(y) * w + x] = 0.9f;
    return ModelTensor(std::move(map), {1, 1, h, w});
  };
  TextDetector detector(session, std::nullopt, debug);
  // The pass id is sanitized into the folder name "deskew_adjacent_1".
  ASSERT_EQ(detector.detect(Image::filled(64, 64, 3, {255, 255, 255, 255}), "deskew adjacent/1").size(), 1u);
  // Both the pass folder and the shared folder must hold the runDetection files as well as those
  // from post-processing.
  for (std::string folder : {"01_detector/deskew_adjacent_1/", "01_detector/"})
    for (const char* name : {"input.png", "meta.json", "probability_map.png", "binary_map.png",
                             "contours.json", "boxes.json"})
      EXPECT_TRUE(fs::exists(root / "latest" / (folder + name))) << folder << name;
  std::ifstream meta(root / "latest/01_detector/meta.json");
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(meta);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // ordered_json keeps insertion order, so the keys must follow the order of the meta assignments
  // in runDetection.
  EXPECT_EQ(keys, (std::vector<std::string>{"passId", "originalWidth", "originalHeight",
                                            "resizedWidth", "resizedHeight", "limitSideLen",
                                            "limitType", "thresh", "boxThresh", "unclipRatio"}));
  EXPECT_EQ(json["passId"], "deskew_adjacent_1");
  std::ifstream boxes(root / "latest/01_detector/boxes.json");
  nlohmann::ordered_json boxList = nlohmann::ordered_json::parse(boxes);
  ASSERT_EQ(boxList.size(), 1u);
  // The block is a uniform 0.9, so its score is 0.9.
  EXPECT_NEAR(boxList[0]["score"].get<double>(), 0.9, 1e-6);
  EXPECT_EQ(boxList[0]["points"].size(), 4u);
  fs::remove_all(root);
}

Image fromQImage(const QImage& source) {
  QImage rgb = source.convertToFormat(QImage::Format_RGB888);
  std::vector<std::uint8_t> bytes(std::size_t(rgb.sizeInBytes()));
  std::memcpy(bytes.data(), rgb.constBits(), bytes.size());
  // QImage pads each scanline to 32-bit alignment, so the copied bytes include padding and
  // bytesPerLine is passed as the stride.
  return Image::withStride(std::move(bytes), rgb.width(), rgb.height(), 3,
                           std::size_t(rgb.bytesPerLine()));
}

struct RenderedPage {
  Image image;
  std::vector<QRect> lineInk;  // the ink of each line, top to bottom
};

// Lines of Noto Sans SC on white, with the ink rectangle of each line measured from the pixels.
RenderedPage renderLines(const QStringList& lines, int width, int height, int pixelSize, int top,
                         int gap) {
  QImage page(width, height, QImage::Format_RGB888);
  page.fill(Qt::white);
  QPainter painter(&page);
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  painter.setFont(font);
  painter.setPen(Qt::black);
  std::vector<std::pair<int, int>> bands;
  for (int i = 0; i < lines.size(); ++i) {
    // Each line owns the band [y, y + gap), and text is drawn with its baseline at y + pixelSize.
    int y = top + i * gap;
    painter.drawText(QPoint(40, y + pixelSize), lines[i]);
    bands.push_back({y, y + gap});
  }
  painter.end();
  RenderedPage result{fromQImage(page), {}};
  for (auto [y0, y1] : bands) {
    QRect ink;
    for (int y = y0; y < std::min(y1, height); ++y)
      for (int x = 0; x < width; ++x)
        if (qGray(page.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    result.lineInk.push_back(ink);
  }
  return result;
}

class TextDetectorModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelSessionConfig config;
    // Four threads on the detection model from the asset directory; TearDown closes the session
    // each test opened.
    config.modelPath = corvel::testing_support::assetDir().toStdString() +
                       "/packages/tessane/assets/inference/PP-OCRv6-small/onnx/PP-OCRv6-small-det.onnx";
    config.numThreads = 4;
    session = ModelSessionFactory::open(config);
  }
  void TearDown() override { session->close(); }
  std::unique_ptr<ModelSession> session;
};

TEST_F(TextDetectorModelTest, OneBoxPerLineInReadingOrder) {
  const QStringList lines = {QStringLiteral("中文阅读器测试一下"), QStringLiteral("今天天气很好"),
                             QStringLiteral("我们一起去公园散步吧")};
  // Lines sit at y 40, 150 and 260 in bands ending at 150, 260 and 370, each well apart for one
  // box per line.
  RenderedPage page = renderLines(lines, 900, 420, 40, 40, 110);
  TextDetector detector(*session);
  std::vector<TextBox> boxes = detector.detect(page.image, "lines");
  ASSERT_EQ(boxes.size(), lines.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    Rect r = boxes[i].boundingRect();
    const QRect& ink = page.lineInk[i];
    // The box covers its line within a few pixels on every side.
    EXPECT_NEAR(r.left, ink.left(), 8) << i;
    EXPECT_NEAR(r.right, ink.right(), 8) << i;
    EXPECT_NEAR(r.top, ink.top(), 8) << i;
    EXPECT_NEAR(r.bottom, ink.bottom(), 8) << i;
    // A box may stray up to 8 px from the ink but may fall short of it on any side by at most 6
    // px.
    EXPECT_LE(r.left, ink.left() + 6) << i;
    EXPECT_GE(r.right, ink.right() - 6) << i;
    EXPECT_LE(r.top, ink.top() + 6) << i;
    EXPECT_GE(r.bottom, ink.bottom() - 6) << i;
  }
}

TEST_F(TextDetectorModelTest, BlankPageHasNoBoxes) {
  TextDetector detector(*session);
  EXPECT_TRUE(detector.detect(Image::filled(640, 480, 3, {255, 255, 255, 255})).empty());
  DetectionStageSummary summary =
      detector.collectHighConfidenceDetections(Image::filled(320, 240, 3, {255, 255, 255, 255}));
  // With no accepted box the callback never runs, so the count stays 0 and bestScore empty.
  EXPECT_EQ(summary.scoredBoxCount, 0);
  EXPECT_FALSE(summary.bestScore);
  EXPECT_TRUE(summary.candidates.empty());
}

TEST_F(TextDetectorModelTest, HighConfidenceStopsAfterThree) {
  QStringList lines;
  for (int i = 0; i < 5; ++i) lines << QStringLiteral("这是第%1行清楚的文字").arg(i + 1);
  RenderedPage page = renderLines(lines, 800, 600, 36, 30, 110);
  TextDetector detector(*session);
  ASSERT_EQ(detector.detect(page.image).size(), 5u);
  DetectionStageSummary summary = detector.collectHighConfidenceDetections(page.image);
  // All three boxes seen scored at least 0.7, so the pass stopped at the third and never scored
  // the other two.
  EXPECT_EQ(summary.candidates.size(), 3u);
  EXPECT_EQ(summary.scoredBoxCount, 3);
  ASSERT_TRUE(summary.bestScore);
  EXPECT_GE(*summary.bestScore, 0.7);
}

TEST_F(TextDetectorModelTest, TurnedDetectionMatchesTheTurnedImage) {
  RenderedPage page = renderLines({QStringLiteral("横排文字的一行")}, 480, 200, 40, 60, 100);
  TextDetector detector(*session);
  // Rotating the image itself gives the reference for the tensor rotation. The turned page is
  // 200x480, hence the bounds 199 and 479.
  Image turned = OrthogonalImageRotator::rotate(page.image, 90);
  std::vector<TextBox> direct = detector.detect(turned);
  auto [boxes, summary] = detector.detectAtAngleWithSummary(page.image, 960, 90);
  ASSERT_EQ(direct.size(), 1u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(summary.scoredBoxCount, 1);
  Rect a = direct[0].boundingRect(), b = boxes[0].boundingRect();
  EXPECT_NEAR(a.left, b.left, 4);
  EXPECT_NEAR(a.top, b.top, 4);
  EXPECT_NEAR(a.right, b.right, 4);
  EXPECT_NEAR(a.bottom, b.bottom, 4);
  EXPECT_LE(b.right, 199.0);
  EXPECT_LE(b.bottom, 479.0);
}

}  // namespace
}  // namespace tessane
