#include "tessane/src/platform/tessane_default_platform.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

#include "platform/assets/assets.h"
#include "platform/testing/test_support.h"
#include "tessane/src/detection/detection_types.h"
#include "tessane/src/ocr/ocr_worker_handler.h"
#include "tessane/src/recognition/testdata/line_rendering.h"
#include "tessane/src/infrastructure/errors.h"
#include "tessane/tessane.h"

namespace tessane {
namespace {

using corvel::testing_support::waitFor;
using Json = nlohmann::ordered_json;

// A worker that records the order of requests and answers detections with one block whose text
// is the image's width; an image 13 pixels wide fails.
struct RecordingWorker {
  std::mutex mutex;
  std::vector<std::string> seen;

  std::function<WorkerRequestHandler()> factory() {
    return [this] {
      return [this](WorkerMessage& request) -> WorkerMessage {
        const std::string type = request["type"].get<std::string>();
        {
          std::lock_guard lock(mutex);
          seen.push_back(type);
        }
        if (type == "prewarm") return nullptr;
        const Image image = takeImage(request);
        if (image.width() == 13) throw TextDetectionException("unlucky width");
        Json block = {{"text", std::to_string(image.width())},
                      {"confidence", 0.9},
                      {"textOrientation", "landscapeUp"},
                      {"points", Json::array({{{"x", 0}, {"y", 0}}, {{"x", image.width()}, {"y", 0}}})},
                      {"characters", Json::array({{{"text", "字"}, {"points", Json::array()}}})}};
        return Json::array({block});
      };
    };
  }
};

TEST(TessaneFront, PreparesTheModelsOnceAndReadsImagesInCallOrder) {
  QTemporaryDir support;
  RecordingWorker worker;
  TessaneDefaultPlatform platform(ModelAssetStore("t", support.path()), worker.factory());
  Tessane engine(LogLevel::info, &platform);
  QFuture<api::ModelPreparationStatus> status = engine.prepareModels();
  // Issued while the warm-up runs: it waits behind it, and a failure reaches only its caller.
  QFuture<std::vector<api::TextBlock>> failing = engine.detectTextFromImage(Image::filled(13, 2, 4, {}));
  QFuture<std::vector<api::TextBlock>> second = engine.detectTextFromImage(Image::filled(20, 2, 4, {}));
  waitFor(second);
  ASSERT_TRUE(status.isFinished());
  EXPECT_TRUE(status.result().isReady);
  EXPECT_EQ(status.result().version, "pp-ocrv6-small");
  EXPECT_EQ(status.result().modelPath, (support.path() + "/assets/inference/PP-OCRv6-small").toStdString());
  waitFor(failing);
  EXPECT_THROW(failing.waitForFinished(), TextDetectionException);
  ASSERT_EQ(second.result().size(), 1u);
  EXPECT_EQ(second.result()[0].points[1].x, 20);
  EXPECT_EQ(second.result()[0].characters[0].text, "字");
  EXPECT_EQ(worker.seen, (std::vector<std::string>{"prewarm", "detectTextFromImage",
                                                   "detectTextFromImage"}));
}

TEST(TessaneFront, AFailedPreparationIsAStatusAndTheNextCallPreparesAgain) {
  QTemporaryDir emptyAssets;
  const QString previousRoot = corvel::assets::root();
  corvel::assets::setRoot(emptyAssets.path());
  QTemporaryDir support;
  RecordingWorker worker;
  TessaneDefaultPlatform platform(ModelAssetStore("t", support.path()), worker.factory());
  Tessane engine(LogLevel::info, &platform);
  QFuture<api::ModelPreparationStatus> status = engine.prepareModels();
  waitFor(status);
  EXPECT_FALSE(status.result().isReady);
  EXPECT_EQ(status.result().version, std::nullopt);
  EXPECT_EQ(status.result().modelPath, std::nullopt);
  ASSERT_TRUE(status.result().error);
  EXPECT_NE(status.result().error->find("Bad state: Failed to extract"), std::string::npos)
      << *status.result().error;

  QFuture<std::vector<api::TextBlock>> failed = engine.detectTextFromImage(Image::filled(5, 5, 4, {}));
  waitFor(failed);
  EXPECT_THROW(failed.waitForFinished(), StateError);
  // The packaged models come back: the next detection prepares them and reaches the worker.
  corvel::assets::setRoot(previousRoot);
  QFuture<std::vector<api::TextBlock>> works = engine.detectTextFromImage(Image::filled(7, 5, 4, {}));
  waitFor(works);
  EXPECT_EQ(works.result().size(), 1u);
  EXPECT_EQ(worker.seen, (std::vector<std::string>{"detectTextFromImage"}));
}

TEST(TessaneFront, ConfigureLoggingPrintsEachRecordOnce) {
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) Tessane::configureLogging();
  corvel::logging::Logger("x").info("printed once");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[tessane] [INFO] printed once\n"), out.rfind("[tessane] [INFO] printed once\n"));
  EXPECT_NE(out.find("[tessane] [INFO] printed once\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessane

namespace tessane {
namespace {

// The whole road with the real models: packaged files copied, worker started, page read.
TEST(TessaneFront, ReadsARenderedPageWithTheRealModels) {
  QTemporaryDir support;
  TessaneDefaultPlatform platform(ModelAssetStore("t", support.path()), &makeOcrWorkerHandler);
  Tessane engine(LogLevel::info, &platform);
  QFuture<api::ModelPreparationStatus> status = engine.prepareModels();
  waitFor(status);
  ASSERT_TRUE(status.result().isReady) << status.result().error.value_or("");
  const Image page = testing::renderPage({"今天天气很好", "我们去公园散步"}, 32);
  QFuture<std::vector<api::TextBlock>> blocks = engine.detectTextFromImage(page);
  waitFor(blocks);
  std::string text;
  for (const api::TextBlock& block : blocks.result()) {
    for (const api::CharacterBox& c : block.characters) text += c.text;
    text += "\n";
  }
  EXPECT_EQ(text, "今天天气很好\n我们去公园散步\n");
  ASSERT_FALSE(blocks.result().empty());
  const api::Rect first = blocks.result()[0].boundingBox();
  EXPECT_GT(first.right, first.left);
  EXPECT_LT(first.bottom, page.height() / 2.0 + 10);
}

}  // namespace
}  // namespace tessane
