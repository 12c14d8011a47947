#include "tessane/src/orientation/text_classifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/onnx/onnx_binding.h"
#include "tessane/src/recognition/testdata/line_rendering.h"

namespace tessane {
namespace {

TEST(TextClassifierTest, DecodesProbabilities) {
  struct Case {
    float upright, inverted;
    bool decisive, isInverted;
  } cases[] = {
      {0.1f, 0.9f, true, true},   {0.2f, 0.8f, true, true},  {0.25f, 0.75f, false, true},
      {0.9f, 0.1f, true, false},  {0.5f, 0.5f, false, false}, {0.76f, 0.24f, true, false},
  };
  for (const auto& c : cases) {
    float values[2] = {c.upright, c.inverted};
    auto p = TextClassifier::decodeOutputDetailed(values, 1, {});
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].isDecisive, c.decisive) << c.upright << "/" << c.inverted;
    EXPECT_EQ(p[0].isInverted(), c.isInverted) << c.upright << "/" << c.inverted;
    EXPECT_TRUE(p[0].evaluated);
    EXPECT_DOUBLE_EQ(p[0].probUpright, double(c.upright));
  }
  struct Bad {
    std::vector<float> values;
    std::string message;
  } bad[] = {
      {{0.5f, 0.5f, 0.75f, 0.5f}, "Malformed classifier probabilities at index 1: [0.75, 0.5]"},
      {{1.5f, -0.5f}, "Malformed classifier probabilities at index 0: [1.5, -0.5]"},
      {{NAN, 0.5f}, "Non-finite classifier scores at index 0: [NaN, 0.5]"},
      {{0.0f, INFINITY}, "Non-finite classifier scores at index 0: [0.0, Infinity]"},
  };
  for (const auto& c : bad) {
    try {
      TextClassifier::decodeOutputDetailed(c.values, int(c.values.size() / 2), {});
      ADD_FAILURE() << c.message;
    } catch (const TextClassificationException& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  TextlineOrientationPrediction p{0.2, 0.8, true, true};
  EXPECT_EQ(p.toJson().dump(),
            R"({"probUpright":0.2,"probInverted":0.8,"isInverted":true,"isDecisive":true,"evaluated":true,"winningScore":0.8,"margin":0.6000000000000001})");
  EXPECT_EQ(TextlineOrientationPrediction::unevaluated().probUpright, 0.5);
  EXPECT_FALSE(TextlineOrientationPrediction::unevaluated().evaluated);
}

// A direction model that calls a line upside down when its first pixel's blue plane is dark.
class ScriptedClassifierSession : public ModelSession {
 public:
  std::vector<std::vector<std::int64_t>> shapes;
  std::vector<float> lastInput;
  std::function<ModelTensor(std::span<const float>, std::span<const std::int64_t>)> output =
      [](std::span<const float> data, std::span<const std::int64_t> shape) {
        const std::size_t n = std::size_t(shape[0]), item = 3 * 48 * 320;
        std::vector<float> out;
        for (std::size_t i = 0; i < n; ++i) {
          bool dark = data[i * item] < 0;
          out.push_back(dark ? 0.1f : 0.9f);
          out.push_back(dark ? 0.9f : 0.1f);
        }
        return ModelTensor(std::move(out), {std::int64_t(n), 2});
      };
  ModelTensor run(std::span<const float> data, std::span<const std::int64_t> shape) override {
    shapes.emplace_back(shape.begin(), shape.end());
    lastInput.assign(data.begin(), data.end());
    return output(data, shape);
  }
  RecognitionSteps runRecognition(std::span<const float>, std::span<const std::int64_t>) override {
    throw UnsupportedError("not a recognizer");
  }
  void close() override {}
};

// White, or black in the top-left pixel only (so turned by 180 it is black at the bottom-right).
Image line(bool darkCorner, int w = 100, int h = 48) {
  Image image = Image::filled(w, h, 3, {255, 255, 255, 255});
  if (darkCorner) image.setPixel(0, 0, {0, 0, 0, 255});
  return image;
}

TEST(TextClassifierTest, GroupsOfSixAndTurnedLines) {
  ScriptedClassifierSession session;
  TextClassifier classifier(session);
  std::vector<Image> images;
  for (int i = 0; i < 13; ++i) images.push_back(line(i % 4 == 1));
  std::vector<ClassificationOutput> outputs = classifier.classifyAndRotate(images);
  ASSERT_EQ(session.shapes.size(), 3u);
  EXPECT_EQ(session.shapes[0], (std::vector<std::int64_t>{6, 3, 48, 320}));
  EXPECT_EQ(session.shapes[1], (std::vector<std::int64_t>{6, 3, 48, 320}));
  EXPECT_EQ(session.shapes[2], (std::vector<std::int64_t>{1, 3, 48, 320}));
  ASSERT_EQ(outputs.size(), 13u);
  for (int i = 0; i < 13; ++i) {
    bool inverted = i % 4 == 1;
    EXPECT_EQ(outputs[i].rotated, inverted) << i;
    EXPECT_EQ(outputs[i].prediction.isInverted(), inverted) << i;
    // A turned line has its dark pixel at the bottom-right now.
    EXPECT_EQ(outputs[i].image.pixel(99, 47)[0], inverted ? 0 : 255) << i;
  }
  session.shapes.clear();
  EXPECT_TRUE(classifier.classifyAndRotate({}).empty());
  EXPECT_TRUE(session.shapes.empty());

  // A long line fills the 320 columns; a short one leaves zeros after its content width.
  classifier.classifyBatchDetailed(std::vector<Image>{line(false, 1000, 10), line(false, 48, 48)});
  const std::size_t item = 3 * 48 * 320;
  EXPECT_NE(session.lastInput[319], 0.0f);
  EXPECT_NE(session.lastInput[item + 47], 0.0f);
  EXPECT_EQ(session.lastInput[item + 48], 0.0f);
}

TEST(TextClassifierTest, Failures) {
  ScriptedClassifierSession session;
  TextClassifier classifier(session);
  try {
    classifier.classifyBatchDetailed(std::vector<Image>{line(false), Image()});
    FAIL();
  } catch (const TextClassificationException& e) {
    EXPECT_EQ(e.message(), "Invalid crop dimensions 0x0");
  }
  session.output = [](std::span<const float>, std::span<const std::int64_t>) {
    return ModelTensor(std::vector<float>(4), {1, 4});
  };
  try {
    classifier.classifyBatchDetailed(std::vector<Image>{line(false)});
    FAIL();
  } catch (const TextClassificationException& e) {
    EXPECT_EQ(e.message(), "Expected classifier output [1,2], got [1, 4]");
  }
  session.output = [](std::span<const float>, std::span<const std::int64_t>) -> ModelTensor {
    throw OnnxException("broken");
  };
  try {
    classifier.classifyBatchDetailed(std::vector<Image>{line(false)});
    FAIL();
  } catch (const TextClassificationException& e) {
    EXPECT_STREQ(e.what(), "TextClassificationException: Classifier inference failed (OnnxException: broken)");
  }
}

class FakeClassifierPool : public RecognitionPool {
 public:
  std::size_t drop = 0;
  std::vector<std::vector<RecognitionResult>> recognizeBatches(const std::vector<std::vector<Image>>&,
                                                               int, const OcrProcessingOptions&) override {
    return {};
  }
  std::vector<TextlineOrientationPrediction> classifyImages(const std::vector<Image>& images, int,
                                                            const OrientationPolicy& policy) override {
    std::vector<TextlineOrientationPrediction> out;
    for (std::size_t i = 0; i + drop < images.size(); ++i) {
      float values[2] = {i % 2 ? 0.1f : 0.9f, i % 2 ? 0.9f : 0.1f};
      out.push_back(TextClassifier::decodeOutputDetailed(values, 1, policy)[0]);
    }
    return out;
  }
  void dispose() override {}
};

TEST(TextClassifierTest, PoolPredictionsInInputOrder) {
  ScriptedClassifierSession session;
  auto pool = std::make_shared<FakeClassifierPool>();
  TextClassifier classifier(session, {}, pool, 2);
  std::vector<Image> images(13, line(false));
  auto outputs = classifier.classifyAndRotate(images);
  EXPECT_TRUE(session.shapes.empty());
  ASSERT_EQ(outputs.size(), 13u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(outputs[i].rotated, i % 2 == 1) << i;
  pool->drop = 1;
  try {
    classifier.classifyAndRotate(images);
    FAIL();
  } catch (const TextClassificationException& e) {
    EXPECT_EQ(e.message(), "Classifier worker result count mismatch");
  }
}

TEST(TextClassifierModelTest, TellsUprightFromUpsideDownLines) {
  auto session = testing::openModel(testing::classifierModelPath(), OcrModelKind::textlineOrientation);
  TextClassifier classifier(*session);
  Image upright = testing::renderLine(QStringLiteral("中文阅读器测试一下"), 32);
  Image flipped = OrthogonalImageRotator::rotate(upright, 180);
  auto outputs = classifier.classifyAndRotate({upright, flipped});
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_TRUE(outputs[0].prediction.isDecisive);
  EXPECT_FALSE(outputs[0].prediction.isInverted());
  EXPECT_FALSE(outputs[0].rotated);
  EXPECT_TRUE(outputs[1].prediction.isDecisive);
  EXPECT_TRUE(outputs[1].prediction.isInverted());
  EXPECT_TRUE(outputs[1].rotated);
  EXPECT_EQ(outputs[1].image.bytes().size(), upright.bytes().size());
  EXPECT_TRUE(std::equal(outputs[1].image.bytes().begin(), outputs[1].image.bytes().end(),
                         upright.bytes().begin()));
  session->close();
}

}  // namespace
}  // namespace tessane
