#include "tessane/src/ocr/ocr_worker_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/ocr/ocr_backend_factory.h"
#include "tessane/src/recognition/testdata/line_rendering.h"
#include "tessane/src/recognition/testdata/scripted_session.h"

namespace tessane {
namespace {

using Json = WorkerMessage;

struct Built {
  int opened = 0;
  int closed = 0;
  std::vector<ProcessorConfiguration> configurations;
};

class FakeBackend : public OcrBackend {
 public:
  explicit FakeBackend(Built* built) : built_(built) {}
  OcrResult processImage(const Image& image, bool) override {
    OcrResult r;
    r.boxes.push_back(TextBox{{{0, 0}, {double(image.width()), 0}, {double(image.width()), 1}, {0, 1}}});
    r.texts.push_back("字");
    r.confidences.push_back(0.9);
    r.characterBoxes.push_back({});
    r.textOrientations.push_back("landscapeUp");
    return r;
  }
  QuickCheckResult hasHighConfidenceText(const Image& image) override {
    return {image.width() > 2};
  }
  void close() override { ++built_->closed; }

 private:
  Built* built_;
};

OcrWorkerHandler::BackendFactory factoryOf(Built* built) {
  return [built](const OcrWorkerModelSet&, const ProcessorConfiguration& configuration) {
    ++built->opened;
    built->configurations.push_back(configuration);
    return std::make_unique<FakeBackend>(built);
  };
}

Json requestOf(const char* type, OcrWorkerConfiguration configuration = {}) {
  OcrWorkerModelSet set;
  set.modelsDirectory = "/m";
  set.detectionModelPath = "/m/det.onnx";
  set.recognitionModelPath = "/m/rec.onnx";
  set.dictionaryPath = "/m/dict.txt";
  return Json{{"type", type}, {"modelSet", set.toMessage()},
              {"configuration", configuration.toMessage()}, {"id", 1}};
}

TEST(OcrWorkerHandler, KeepsOneProcessorWhileModelSetAndConfigurationStayTheSame) {
  Built built;
  {
    OcrWorkerHandler handler(factoryOf(&built));
    Json prewarm = requestOf("prewarm");
    EXPECT_TRUE(handler.handle(prewarm).is_null());
    Json detect = requestOf("detectTextFromImage");
    putImage(detect, Image::filled(4, 2, 4, {}));
    const Json blocks = handler.handle(detect);
    ASSERT_TRUE(blocks.is_array());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]["text"], "字");
    EXPECT_EQ(blocks[0]["textOrientation"], "landscapeUp");
    EXPECT_EQ(built.opened, 1);

    OcrWorkerConfiguration noDeskew;
    noDeskew.options.deskewImage = false;
    Json other = requestOf("hasTextInImage", noDeskew);
    putImage(other, Image::filled(3, 3, 4, {}));
    EXPECT_EQ(handler.handle(other), true);
    EXPECT_EQ(built.opened, 2);
    EXPECT_EQ(built.closed, 1) << "the old processor closes when the configuration changes";
    EXPECT_FALSE(built.configurations.back().options.deskewImage);

    Json shutdown = Json{{"type", "shutdown"}, {"id", 9}};
    EXPECT_TRUE(handler.handle(shutdown).is_null());
    EXPECT_EQ(built.closed, 2);
  }
  EXPECT_EQ(built.closed, 2);
}

// The warm-up opens what a first page would open: with the recognition pool on, the sessions of
// every pool worker, and runs each of them once, so that no tap waits for either.
TEST(OcrWorkerHandler, PrewarmOpensTheSessionsOfEveryRecognitionWorker) {
  const int classes = int(OcrRuntimeFactory::loadCharacterDict(testing::dictionaryPath()).size());
  const struct {
    int processors, poolWorkers;
  } cases[] = {{8, 4}, {4, 2}, {2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    std::mutex mutex;
    std::map<OcrModelKind, int> opened, ran;
    OcrRuntimeFactory::SessionOpener open = [&](const ModelSessionConfig& config) -> std::unique_ptr<ModelSession> {
      std::lock_guard lock(mutex);
      ++opened[config.kind];
      const OcrModelKind kind = config.kind;
      return testing::textlessSession(kind, classes, [&, kind](std::span<const std::int64_t>) {
        std::lock_guard lock(mutex);
        ++ran[kind];
      });
    };
    OcrWorkerHandler handler([&](const OcrWorkerModelSet& set, const ProcessorConfiguration& configuration) {
      OcrBackendArguments a = backendArgumentsFor(set, configuration);
      a.dictionaryPath = testing::dictionaryPath();
      return OcrBackendFactory::create(a, {c.processors, open});
    });
    Json prewarm = requestOf("prewarm");
    prewarm["modelSet"]["classificationModelPath"] = "/m/cls.onnx";
    prewarm["modelSet"]["hasClassificationModel"] = true;
    EXPECT_TRUE(handler.handle(prewarm).is_null());
    auto count = [&](OcrModelKind kind) {
      std::lock_guard lock(mutex);
      return opened[kind];
    };
    // One session of each in this worker, one more of each per pool worker.
    EXPECT_EQ(count(OcrModelKind::detection), 1);
    EXPECT_EQ(count(OcrModelKind::recognition), 1 + c.poolWorkers);
    EXPECT_EQ(count(OcrModelKind::textlineOrientation), 1 + c.poolWorkers);
    // This worker and each pool worker have run each of their models once.
    auto runs = [&](OcrModelKind kind) {
      std::lock_guard lock(mutex);
      return ran[kind];
    };
    EXPECT_EQ(runs(OcrModelKind::detection), 1);
    EXPECT_EQ(runs(OcrModelKind::recognition), 1 + c.poolWorkers);
    EXPECT_EQ(runs(OcrModelKind::textlineOrientation), 1 + c.poolWorkers);
    Json again = prewarm;
    handler.handle(again);
    EXPECT_EQ(count(OcrModelKind::recognition), 1 + c.poolWorkers) << "a second warm-up opens nothing";
  }
}

TEST(OcrWorkerHandler, BadRequestsFailWithTheirKinds) {
  Built built;
  OcrWorkerHandler handler(factoryOf(&built));
  Json analyze = requestOf("analyze");
  try {
    handler.handle(analyze);
    ADD_FAILURE();
  } catch (const UnsupportedError& e) {
    EXPECT_EQ(e.toString(), "Unsupported operation: Unsupported OCR worker request: analyze");
  }
  Json missingFile = requestOf("detectText");
  missingFile["imagePath"] = "/no/such/page.png";
  try {
    handler.handle(missingFile);
    ADD_FAILURE();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Image file does not exist: /no/such/page.png");
  }
  Json noType = requestOf("x");
  noType["type"] = 3;
  EXPECT_THROW(handler.handle(noType), TypeError);
  Json noModelSet = requestOf("prewarm");
  noModelSet["modelSet"] = "none";
  EXPECT_THROW(handler.handle(noModelSet), TypeError);
  Json shortImage = requestOf("detectTextFromImage");
  shortImage["imageWidth"] = 2;
  shortImage["imageHeight"] = 2;
  shortImage["imageBytes"] = Json::binary(std::vector<std::uint8_t>(15));
  EXPECT_THROW(handler.handle(shortImage), ArgumentError);
}

TEST(OcrWorkerHandler, AFailedBuildLeavesNoProcessor) {
  int attempts = 0;
  Built built;
  OcrWorkerHandler handler([&](const OcrWorkerModelSet& s, const ProcessorConfiguration& c) {
    if (++attempts == 1) throw StateError("no dictionary");
    return factoryOf(&built)(s, c);
  });
  Json first = requestOf("prewarm");
  EXPECT_THROW(handler.handle(first), StateError);
  Json second = requestOf("prewarm");
  EXPECT_NO_THROW(handler.handle(second));
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace tessane
