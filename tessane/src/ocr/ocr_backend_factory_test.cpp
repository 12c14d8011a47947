#include "tessane/src/ocr/ocr_backend_factory.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/logging/logging.h"
#include "tessane/src/ocr/ocr_processor.h"
#include "tessane/src/recognition/testdata/line_rendering.h"
#include "tessane/src/recognition/testdata/scripted_session.h"

namespace tessane {
namespace {

TEST(OcrThreadCountsTest, ByProcessorCount) {
  struct Case {
    int n, detection, pageOrientation, workers;
  } cases[] = {{1, 1, 1, 1}, {2, 1, 2, 1}, {3, 2, 2, 1}, {4, 2, 2, 2}, {8, 4, 2, 4}, {16, 8, 2, 4}, {0, 1, 1, 1}};
  for (const auto& c : cases) {
    OcrThreadCounts t = OcrThreadCounts::forProcessors(c.n);
    EXPECT_EQ(t.detection, c.detection) << c.n;
    EXPECT_EQ(t.recognition, c.detection) << c.n;
    EXPECT_EQ(t.documentOrientation, c.pageOrientation) << c.n;
    EXPECT_EQ(t.workerCount, c.workers) << c.n;
  }
}

// Opens scripted sessions and notes what was asked and what was closed, in order.
struct Sessions {
  std::mutex mutex;
  std::vector<ModelSessionConfig> opened;
  std::vector<std::string> closed;
  std::optional<OcrModelKind> failOn;

  OcrRuntimeFactory::SessionOpener opener() {
    return [this](const ModelSessionConfig& config) -> std::unique_ptr<ModelSession> {
      std::lock_guard lock(mutex);
      if (failOn == config.kind) throw StateError("cannot open " + valueName(config.kind));
      opened.push_back(config);
      auto session = std::make_unique<testing::ScriptedModelSession>();
      session->onClose = [this, kind = valueName(config.kind)] {
        std::lock_guard lock(mutex);
        closed.push_back(kind);
      };
      return session;
    };
  }
  std::optional<ModelSessionConfig> of(OcrModelKind kind) {
    for (const auto& c : opened)
      if (c.kind == kind) return c;
    return std::nullopt;
  }
};

OcrBackendArguments paths() {
  OcrBackendArguments a;
  a.detectionModelPath = "det.onnx";
  a.recognitionModelPath = "rec.onnx";
  a.classificationModelPath = "cls.onnx";
  a.docOriOnnxPath = "doc_ori.onnx";
  a.dictionaryPath = testing::dictionaryPath();
  a.hasClassificationModel = true;
  return a;
}

OcrProcessor& processorOf(const std::unique_ptr<OcrBackend>& backend) {
  return dynamic_cast<OcrProcessor&>(*backend);
}

TEST(OcrBackendFactoryTest, BuildsStagesWithTheirThreadCounts) {
  std::vector<std::string> infos;
  auto listener = corvel::logging::addListener([&](const corvel::logging::LogRecord& r) {
    if (r.loggerName == "OcrBackendFactory") infos.push_back(r.message);
  });
  Sessions sessions;
  {
    auto backend = OcrBackendFactory::create(paths(), {2, sessions.opener()});
    OcrProcessor& p = processorOf(backend);
    EXPECT_EQ(p.workerCount(), 1);
    EXPECT_TRUE(p.hasTextClassifier());
    EXPECT_TRUE(p.hasDocumentOrientationClassifier());
    EXPECT_EQ(p.detector().limitSideLen(), 1920);
    EXPECT_TRUE(p.detector().resizeParams());
    EXPECT_EQ(sessions.of(OcrModelKind::detection)->numThreads, 1);
    EXPECT_EQ(sessions.of(OcrModelKind::recognition)->numThreads, 1);
    EXPECT_EQ(sessions.of(OcrModelKind::documentOrientation)->numThreads, 2);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], "Using shared OCR pipeline (onnx, workers=1, workerThreads=1, detectorThreads=1)");
    backend->close();
    EXPECT_EQ(sessions.closed,
              (std::vector<std::string>{"documentOrientation", "textlineOrientation", "recognition", "detection"}));
    backend->close();
    EXPECT_EQ(sessions.closed.size(), 4u) << "closing twice closes each session once";
  }

  Sessions big;
  OcrBackendArguments a = paths();
  a.options.detectionMaxSide = 1024;
  a.docOriOnnxPath.reset();
  auto backend = OcrBackendFactory::create(a, {16, big.opener()});
  OcrProcessor& p = processorOf(backend);
  EXPECT_EQ(p.workerCount(), 4);
  EXPECT_EQ(big.of(OcrModelKind::detection)->numThreads, 8);
  EXPECT_FALSE(p.hasDocumentOrientationClassifier());
  EXPECT_FALSE(big.of(OcrModelKind::documentOrientation));
  EXPECT_EQ(p.detector().limitSideLen(), 1024);
  EXPECT_FALSE(p.detector().resizeParams());
  EXPECT_EQ(infos.back(), "Using shared OCR pipeline (onnx, workers=4, workerThreads=1, detectorThreads=8)");
  backend.reset();
  EXPECT_EQ(big.closed.size(), 3u) << "the processor's end closes its sessions";
  corvel::logging::removeListener(listener);
}

TEST(OcrBackendFactoryTest, LineDirectionFlagWithoutAModel) {
  Sessions sessions;
  OcrBackendArguments a = paths();
  a.classificationModelPath.reset();
  auto backend = OcrBackendFactory::create(a, {2, sessions.opener()});
  EXPECT_FALSE(processorOf(backend).hasTextClassifier());
  EXPECT_TRUE(processorOf(backend).hasClassificationModel());
  EXPECT_FALSE(sessions.of(OcrModelKind::textlineOrientation));
}

TEST(OcrBackendFactoryTest, Failures) {
  auto failure = [](const OcrBackendArguments& a, Sessions& sessions) -> std::string {
    try {
      OcrBackendFactory::create(a, {2, sessions.opener()});
    } catch (const TessaneException& e) {
      return e.toString();
    }
    return "no failure";
  };
  Sessions s1;
  OcrBackendArguments a = paths();
  a.docOriProfileId = "other_profile";
  EXPECT_EQ(failure(a, s1), "Invalid argument (docOriProfileId): Unsupported document orientation profile: other_profile");
  a = paths();
  a.detectionModelPath.reset();
  EXPECT_EQ(failure(a, s1), "Invalid argument(s): Missing onnx detection model");
  a = paths();
  a.recognitionModelPath.reset();
  EXPECT_EQ(failure(a, s1), "Invalid argument(s): Missing onnx recognition model");
  a = paths();
  a.dictionaryPath = "/nonexistent/dict.txt";
  EXPECT_EQ(failure(a, s1).rfind("Bad state: Cannot read character dictionary", 0), 0u);
  EXPECT_TRUE(s1.opened.empty()) << "nothing opens before the arguments hold";

  // A session that cannot be opened closes those opened before it, last first.
  Sessions s2;
  s2.failOn = OcrModelKind::documentOrientation;
  EXPECT_EQ(failure(paths(), s2), "Bad state: cannot open documentOrientation");
  EXPECT_EQ(s2.closed, (std::vector<std::string>{"textlineOrientation", "recognition", "detection"}));
  Sessions s3;
  s3.failOn = OcrModelKind::recognition;
  EXPECT_EQ(failure(paths(), s3), "Bad state: cannot open recognition");
  EXPECT_EQ(s3.closed, (std::vector<std::string>{"detection"}));
}

}  // namespace
}  // namespace tessane
