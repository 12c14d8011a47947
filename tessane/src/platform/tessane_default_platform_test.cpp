#include "tessane/src/platform/tessane_default_platform.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/assets/assets.h"
#include "platform/testing/test_support.h"
#include "tessane/src/detection/detection_types.h"
#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/ocr/ocr_backend_factory.h"
#include "tessane/src/ocr/ocr_worker_handler.h"
#include "tessane/src/recognition/testdata/line_rendering.h"
#include "tessane/src/recognition/testdata/scripted_session.h"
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
      return [this](WorkerMessage& request, const ServeWaiting&) -> WorkerMessage {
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
  // Issued while the warm-up runs: they reach the worker after it, and a failure reaches only
  // its caller.
  QFuture<std::vector<api::TextBlock>> failing = engine.detectTextFromImage(Image::filled(13, 2, 4, {}));
  QFuture<std::vector<api::TextBlock>> second = engine.detectTextFromImage(Image::filled(20, 2, 4, {}));
  waitFor(second);
  waitFor(status);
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

// The engine's worker over the real page processor, with sessions that answer at once (no text
// anywhere) and write what they do into one list: "open <kind> <threads>" for each session
// opened, "run <kind> <input height>x<width>" for each run. The warm-up's blank page runs the
// detection at 320x320; one run can be held until the test lets it go.
class ScriptedEngine {
 public:
  static constexpr const char* kWarmUpDetection = "run detection 320x320";

  ScriptedEngine() {
    characters_ = int(OcrRuntimeFactory::loadCharacterDict(testing::dictionaryPath()).size());
  }

  // The worker's handler; eight processors make a pool of four recognition workers.
  std::function<WorkerRequestHandler()> factory() {
    return [this] {
      auto handler = std::make_shared<OcrWorkerHandler>(
          [this](const OcrWorkerModelSet& set, const ProcessorConfiguration& configuration) {
            OcrBackendArguments a = backendArgumentsFor(set, configuration);
            a.dictionaryPath = testing::dictionaryPath();
            return OcrBackendFactory::create(
                a, {8, [this](const ModelSessionConfig& c) { return open(c); }});
          });
      return [handler](WorkerMessage& request, const ServeWaiting& serveWaiting) {
        return handler->handle(request, serveWaiting);
      };
    };
  }

  // Holds the run named `event` (its first one) until release(). It gives way by itself after a
  // minute, so that a build where nothing lets it go fails instead of hanging.
  void holdAt(std::string event) {
    std::lock_guard lock(mutex_);
    heldEvent_ = std::move(event);
  }
  bool isHeld() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool gaveWay() {
    std::lock_guard lock(mutex_);
    return gaveWay_;
  }
  // Notes an event of the test's own in the list.
  void note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int openSessions() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  void record(const std::string& event) {
    std::unique_lock lock(mutex_);
    events_.push_back(event);
    if (event != heldEvent_ || holding_ || released_) return;
    holding_ = true;
    if (!changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; })) {
      gaveWay_ = true;
      events_.push_back("gave way");
    }
    holding_ = false;
  }

  std::unique_ptr<ModelSession> open(const ModelSessionConfig& config) {
    const std::string kind = valueName(config.kind);
    record("open " + kind + " " + std::to_string(config.numThreads));
    auto session = testing::textlessSession(
        config.kind, characters_, [this, kind](std::span<const std::int64_t> shape) {
          record("run " + kind + " " + std::to_string(shape[2]) + "x" + std::to_string(shape[3]));
        });
    session->onClose = [this] {
      std::lock_guard lock(mutex_);
      --open_;
    };
    std::lock_guard lock(mutex_);
    ++open_;
    return session;
  }

  int characters_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::string heldEvent_;
  bool holding_ = false;
  bool released_ = false;
  bool gaveWay_ = false;
  int open_ = 0;
};

std::ptrdiff_t firstIndexOf(const std::vector<std::string>& events, const std::string& event) {
  const auto at = std::find(events.begin(), events.end(), event);
  return at == events.end() ? std::ptrdiff_t(events.size()) : at - events.begin();
}

// The engine warming up over scripted sessions, held at its first step after this worker's own
// sessions opened: the blank page's detection.
class TessaneFrontWarmingUp : public ::testing::Test {
 protected:
  void SetUp() override {
    scripted.holdAt(ScriptedEngine::kWarmUpDetection);
    platform = std::make_unique<TessaneDefaultPlatform>(ModelAssetStore("t", support.path()),
                                                        scripted.factory());
    engine = std::make_unique<Tessane>(LogLevel::info, platform.get());
    status = engine->prepareModels();
    corvel::testing_support::spinUntil([&] { return scripted.isHeld() || scripted.gaveWay(); });
  }

  QTemporaryDir support;
  ScriptedEngine scripted;
  std::unique_ptr<TessaneDefaultPlatform> platform;
  std::unique_ptr<Tessane> engine;
  QFuture<api::ModelPreparationStatus> status;
};

// A reading sent while the engine warms up is answered between the warm-up's steps, on this
// worker's own sessions, before the pool's workers open theirs; the warm-up then goes on.
TEST_F(TessaneFrontWarmingUp, AReadingDuringTheWarmUpIsAnsweredBetweenItsSteps) {
  QFuture<std::vector<api::TextBlock>> blocks =
      engine->detectTextFromImage(Image::filled(200, 60, 4, {255, 255, 255, 255}));
  // The reading is on its way to the worker (request 2) before the held step ends.
  corvel::testing_support::spinUntil(
      [&] { return platform->worker().lastRequestId() == 2 || scripted.gaveWay(); });
  scripted.release();
  waitFor(blocks);
  waitFor(status);
  EXPECT_TRUE(blocks.result().empty());
  EXPECT_TRUE(status.result().isReady) << status.result().error.value_or("");

  const std::vector<std::string> events = scripted.events();
  const std::ptrdiff_t held = firstIndexOf(events, ScriptedEngine::kWarmUpDetection);
  // The reading's first detection: any detection run but the warm-up's blank page.
  std::ptrdiff_t reading = std::ptrdiff_t(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].starts_with("run detection ") && events[i] != ScriptedEngine::kWarmUpDetection) {
      reading = std::ptrdiff_t(i);
      break;
    }
  }
  const std::ptrdiff_t firstPoolOpening = firstIndexOf(events, "open recognition 1");
  ASSERT_LT(held, std::ptrdiff_t(events.size()));
  EXPECT_LT(held, reading);
  EXPECT_LT(reading, firstPoolOpening) << "the reading waited for the pool's warm-up";
  EXPECT_EQ(std::count(events.begin(), events.end(), "open recognition 1"), 4)
      << "the warm-up went on after the reading";
  EXPECT_FALSE(scripted.gaveWay());
}

// The application quits while the engine warms up: the worker is told to end without waiting
// for it, stops at its next step, and the thread is joined afterwards with every session closed.
TEST_F(TessaneFrontWarmingUp, StoppingDuringTheWarmUpDoesNotWaitForItsRemainingSteps) {
  platform->worker().stop();  // what the application's quit does
  scripted.note("stop returned");
  scripted.release();
  engine.reset();
  platform.reset();  // joins the worker's thread
  const std::vector<std::string> events = scripted.events();
  const std::ptrdiff_t held = firstIndexOf(events, ScriptedEngine::kWarmUpDetection);
  ASSERT_LT(held, std::ptrdiff_t(events.size()));
  EXPECT_EQ(std::vector<std::string>(events.begin() + held + 1, events.end()),
            std::vector<std::string>{"stop returned"})
      << "the quit waited for the warm-up, or the warm-up went on past its next step";
  EXPECT_EQ(scripted.openSessions(), 0) << "the worker closed its sessions before it ended";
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
