// Sessions on the real ONNX Runtime library and the bundled detection model.
#include "tessane/src/onnx/onnx_session.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"
#include "tessane/src/inference/model_session_factory.h"
#include "tessane/src/ncnn/ncnn_session.h"

namespace tessane {
namespace {

std::string assetDir() { return corvel::testing_support::assetDir().toStdString(); }

ModelSessionConfig detectionConfig() {
  ModelSessionConfig config;
  config.modelPath =
      assetDir() + "/packages/tessane/assets/inference/PP-OCRv6-small/onnx/PP-OCRv6-small-det.onnx";
  config.kind = OcrModelKind::detection;
  config.numThreads = 2;
  return config;
}

TEST(OnnxSessionTest, RunsTheDetectionModel) {
  auto session = ModelSessionFactory::open(detectionConfig());
  auto& owned = static_cast<OwnedOnnxSession&>(*session);
  EXPECT_EQ(owned.session().inputNames(), std::vector<std::string>{"x"});
  std::vector<float> input(3 * 64 * 96, 0.5f);
  ModelTensor out = session->run(input, std::vector<std::int64_t>{1, 3, 64, 96});
  EXPECT_EQ(out.shape(), (std::vector<std::int64_t>{1, 1, 64, 96}));
  for (float p : out.data()) ASSERT_TRUE(p >= 0.0f && p <= 1.0f);

  // A length that does not fit the shape is ONNX Runtime's error; the session stays usable.
  try {
    session->run(std::vector<float>(10), std::vector<std::int64_t>{1, 3, 64, 96});
    FAIL();
  } catch (const OnnxException& e) {
    EXPECT_FALSE(e.message().empty());
  }
  EXPECT_NO_THROW(session->run(input, std::vector<std::int64_t>{1, 3, 64, 96}));
  EXPECT_EQ(OnnxRuntime::referenceCount(), 1);
  session->close();
  EXPECT_EQ(OnnxRuntime::referenceCount(), 0);
  EXPECT_FALSE(OnnxRuntime::hasEnvironment());
  try {
    session->run(input, std::vector<std::int64_t>{1, 3, 64, 96});
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "ONNX model session is closed");
  }
}

TEST(OnnxSessionTest, MissingModelFileIsAnOnnxExceptionAndLeavesNoReference) {
  ModelSessionConfig config = detectionConfig();
  config.modelPath = assetDir() + "/no-such-model.onnx";
  EXPECT_THROW(ModelSessionFactory::open(config), OnnxException);
  EXPECT_EQ(OnnxRuntime::referenceCount(), 0);
  EXPECT_FALSE(OnnxRuntime::hasEnvironment());
}

TEST(ModelSessionFactoryTest, NcnnCannotBeOpened) {
  ModelSessionConfig config;
  config.runtime = InferenceRuntime::ncnn;
  config.kind = OcrModelKind::recognition;
  config.modelPath = "/models/rec.param";
  try {
    ModelSessionFactory::open(config);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "NCNN weights missing for OcrModelKind.recognition");
  }
  config.binPath = "/models/rec.bin";
  try {
    ModelSessionFactory::open(config);
    FAIL();
  } catch (const NcnnSessionException& e) {
    EXPECT_STREQ(e.what(),
                 "NcnnSessionException(recognition/create): Failed to load recognition model "
                 "(/models/rec.param): Unsupported operation: NCNN backend requires "
                 "libtessane_ncnn.so, unavailable on windows");
  }
  EXPECT_STREQ(NcnnSessionException("plain").what(), "NcnnSessionException: plain");
  config.modelPath.clear();
  EXPECT_THROW(ModelSessionFactory::open(config), ArgumentError);
}

TEST(ModelSessionConfigTest, JsonFieldsInOrder) {
  ModelSessionConfig config = detectionConfig();
  config.modelPath = "det.onnx";
  EXPECT_EQ(config.toJson().dump(),
            R"({"runtime":"onnx","modelPath":"det.onnx","kind":"detection","binPath":null,"numThreads":2})");
  EXPECT_EQ(textForm(OcrModelKind::textlineOrientation), "OcrModelKind.textlineOrientation");
}

}  // namespace
}  // namespace tessane
