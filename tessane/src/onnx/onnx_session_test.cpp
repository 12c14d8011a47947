// Sessions on the real ONNX Runtime library and the bundled detection model.
#include "tessane/src/onnx/onnx_session.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"
#include "tessane/src/inference/model_session_factory.h"
#include "tessane/src/ncnn/ncnn_session.h"

#include <unistd.h>

namespace tessane {
namespace {

// Resolves the asset root through the platform test support, so the model paths below do not
// depend on where the test binary runs.
std::string assetDir() { return corvel::testing_support::assetDir().toStdString(); }

// Describes the bundled detection model with two threads. Other tests copy it and change only the
// path or kind, so the runtime stays at its default, which the JSON test shows is "onnx".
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
  // The factory returns the base session type. This cast relies on an ONNX config yielding an
  // OwnedOnnxSession, which lets the test reach the wrapped session's input names.
  auto& owned = static_cast<OwnedOnnxSession&>(*session);
  EXPECT_EQ(owned.session().inputNames(), std::vector<std::string>{"x"});
  // 3 · 64 · 96 = 18432 values, exactly what the NCHW shape {1, 3, 64, 96} needs.
  std::vector<float> input(3 * 64 * 96, 0.5f);
  ModelTensor out = session->run(input, std::vector<std::int64_t>{1, 3, 64, 96});
  // Detection keeps the 64 × 96 size and returns one channel of probabilities, so every value must
  // lie in [0, 1].
  EXPECT_EQ(out.shape(), (std::vector<std::int64_t>{1, 1, 64, 96}));
  for (float p : out.data()) ASSERT_TRUE(p >= 0.0f && p <= 1.0f);

  // A length that does not fit the shape is ONNX Runtime's error; the session stays usable.
  try {
    // Ten values against a shape that needs 18432, so ONNX Runtime rejects the run.
    session->run(std::vector<float>(10), std::vector<std::int64_t>{1, 3, 64, 96});
    FAIL();
  } catch (const OnnxException& e) {
    EXPECT_FALSE(e.message().empty());
  }
  // The failed run must not spoil the session: the same valid run still succeeds.
  EXPECT_NO_THROW(session->run(input, std::vector<std::int64_t>{1, 3, 64, 96}));
  // The one open session holds the only reference to the shared runtime. Closing it drops the
  // count to zero and the environment is released with it.
  EXPECT_EQ(OnnxRuntime::referenceCount(), 1);
  session->close();
  EXPECT_EQ(OnnxRuntime::referenceCount(), 0);
  EXPECT_FALSE(OnnxRuntime::hasEnvironment());
  try {
    // A run after close fails with StateError before it reaches ONNX Runtime.
    session->run(input, std::vector<std::int64_t>{1, 3, 64, 96});
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "ONNX model session is closed");
  }
}

// Opening a missing file fails inside ONNX Runtime. Any reference taken for the attempt must be
// given back, so no environment is left behind.
TEST(OnnxSessionTest, MissingModelFileIsAnOnnxExceptionAndLeavesNoReference) {
  ModelSessionConfig config = detectionConfig();
  config.modelPath = assetDir() + "/no-such-model.onnx";
  EXPECT_THROW(ModelSessionFactory::open(config), OnnxException);
  EXPECT_EQ(OnnxRuntime::referenceCount(), 0);
  EXPECT_FALSE(OnnxRuntime::hasEnvironment());
}

TEST(OnnxSessionTest, RecognitionOutputIsReducedPerStep) {
  ModelSessionConfig config = detectionConfig();
  config.modelPath =
      assetDir() + "/packages/tessane/assets/inference/PP-OCRv6-small/onnx/PP-OCRv6-small-rec.onnx";
  config.kind = OcrModelKind::recognition;
  auto session = ModelSessionFactory::open(config, 3);
  // Two items of 3 × 48 × 320 zeros, matching the shape's batch of 2.
  std::vector<float> input(2 * 3 * 48 * 320, 0.0f);
  // runRecognition returns, per item and time step, only the best class index and its probability.
  RecognitionSteps steps = session->runRecognition(input, std::vector<std::int64_t>{2, 3, 48, 320});
  EXPECT_EQ(steps.batch(), 2);
  // 40 steps for a 320-wide input is one step per 8 columns.
  EXPECT_EQ(steps.steps(), 40);
  EXPECT_EQ(steps.classes(), 6625);
  for (int item = 0; item < 2; ++item)
    for (int t = 0; t < steps.steps(); ++t) {
      ASSERT_GE(steps.bestIndex(item, t), 0);
      ASSERT_LT(steps.bestIndex(item, t), 6625);
      // Even an all-zero input gives every step a best class with probability above zero.
      ASSERT_GT(steps.bestProbability(item, t), 0.0f);
    }
  session->close();
}

// A real decimal-comma locale, compiled for the test: sessions open under it and it is back
// afterwards, also when opening fails.
TEST(OnnxSessionTest, DecimalCommaLocaleIsRestored) {
  // A folder named after the process id keeps parallel test processes from sharing one compiled
  // locale.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tessane-locale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() +
                        "' >/dev/null 2>&1";
  // Skips only when the command reports failure and no locale was written, so a run that writes
  // the locale despite a nonzero exit still goes on.
  if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build de_DE here";
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (!set) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "the compiled locale does not load";
  }
  // With a decimal comma, strtod stops at the '.', so "0.5" reads as 0. This proves the comma
  // locale is really in effect.
  ASSERT_NE(std::strtod("0.5", nullptr), 0.5) << "decimal comma in effect";
  // Rebinds this thread with the default loader, so the open below binds under the comma locale
  // rather than reusing an earlier binding.
  onnx::resetBindingForThisThread();
  auto session = ModelSessionFactory::open(detectionConfig());
  // The open must hand LC_NUMERIC back unchanged.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
  std::vector<float> input(3 * 32 * 32, 0.5f);
  EXPECT_EQ(session->run(input, std::vector<std::int64_t>{1, 3, 32, 32}).shape(),
            (std::vector<std::int64_t>{1, 1, 32, 32}));
  ModelSessionConfig missing = detectionConfig();
  missing.modelPath = assetDir() + "/no-such-model.onnx";
  EXPECT_THROW(ModelSessionFactory::open(missing), OnnxException);
  // A failed open must restore the locale as well.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8");
  session->close();
  // Returns to "C" before removing the folder, so later tests on this process parse numbers with a
  // point.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
}

TEST(OnnxBindingTest, TriedListCarriesTheLoadersOwnReasons) {
  // Copies the system loader but prefixes a nonexistent folder to every library name. Each
  // candidate then fails with the system loader's own reason.
  onnx::DynamicLoader system = onnx::DynamicLoader::system();
  onnx::DynamicLoader elsewhere = system;
  elsewhere.open = [system](const char* name, std::string& error) {
    return system.open(("/nonexistent-folder/" + std::string(name)).c_str(), error);
  };
  // The failing loader applies to the next open on this thread.
  onnx::resetBindingForThisThread(elsewhere);
  try {
    ModelSessionFactory::open(detectionConfig());
    ADD_FAILURE();
  } catch (const UnsupportedError& e) {
    const std::string& text = e.message();
    // The message starts with a fixed hint, then lists each tried name with its reason, separated
    // by commas. The test checks the first name, the second and one fully versioned name.
    EXPECT_EQ(text.rfind("Could not load ONNX Runtime library. Ensure onnxruntime is installed.\n"
                         "  Tried: libonnxruntime.so: /nonexistent-folder/libonnxruntime.so: ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(", libonnxruntime.so.1: /nonexistent-folder/libonnxruntime.so.1: cannot "
                        "open shared object file"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(", libonnxruntime.so.1.26.0: "), std::string::npos) << text;
  }
  // A failed library load takes no runtime reference.
  EXPECT_EQ(OnnxRuntime::referenceCount(), 0);
  // Restores the default binding. The open that follows proves this thread can load the runtime
  // again.
  onnx::resetBindingForThisThread();
  auto session = ModelSessionFactory::open(detectionConfig());
  session->close();
}

TEST(ModelSessionFactoryTest, NcnnCannotBeOpened) {
  ModelSessionConfig config;
  config.runtime = InferenceRuntime::ncnn;
  config.kind = OcrModelKind::recognition;
  // NCNN needs both a param and a bin path. Without binPath the factory rejects the config with
  // ArgumentError before loading anything.
  config.modelPath = "/models/rec.param";
  try {
    ModelSessionFactory::open(config);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "NCNN weights missing for OcrModelKind.recognition");
  }
  // With both paths it gets as far as loading. what() then carries the model kind, the stage and
  // the underlying reason.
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
  // Without a kind and stage, what() is only the prefix and the message.
  EXPECT_STREQ(NcnnSessionException("plain").what(), "NcnnSessionException: plain");
  // An empty model path is an argument error even when binPath is set.
  config.modelPath.clear();
  EXPECT_THROW(ModelSessionFactory::open(config), ArgumentError);
}

TEST(ModelSessionConfigTest, JsonFieldsInOrder) {
  ModelSessionConfig config = detectionConfig();
  config.modelPath = "det.onnx";
  EXPECT_EQ(config.toJson().dump(),
            R"({"runtime":"onnx","modelPath":"det.onnx","kind":"detection","binPath":null,"numThreads":2})");
  // textForm qualifies enum values with the type name.
  EXPECT_EQ(textForm(OcrModelKind::textlineOrientation), "OcrModelKind.textlineOrientation");
}

}  // namespace
}  // namespace tessane
