/*
 * Tests the text recognizer without a model, through a scripted session and a fake pool, and then
 * with the real recognition model and dictionary. Batching and the width rules are checked on
 * plain white crops, and greedy decoding on hand-made class indices. recognize() is checked on the
 * input shapes it hands the session and on the order of its results. Failures are matched by their
 * exact messages: a wrong class count, session exceptions, index-count mismatches, zero-sized
 * crops and pool answers of the wrong size. The model suite shares one session per suite and
 * closes it itself.
 */
#include "tessane/src/recognition/text_recognizer.h"

#include <gtest/gtest.h>

#include <functional>

#include "tessane/src/ocr/ocr_runtime_factory.h"
#include "tessane/src/onnx/onnx_binding.h"
#include "tessane/src/recognition/testdata/line_rendering.h"

namespace tessane {
namespace {

// A white crop of the given size; only its dimensions matter to batching and to the scripted
// session.
Image blank(int w, int h) { return Image::filled(w, h, 3, {255, 255, 255, 255}); }

// 28 entries: "blank" at 0, a to z at 1 to 26, and " " at 27, so 28 is the class count a matching
// model output must have.
std::vector<std::string> lettersDictionary() {
  std::vector<std::string> chars{"blank"};
  for (char c = 'a'; c <= 'z'; ++c) chars.push_back(std::string(1, c));
  chars.push_back(" ");
  return chars;
}

TEST(TextRecognizerTest, InputWidthAndBatches) {
  RecognitionBatchPolicy policy;
  // Input widths are rounded up to a multiple of 8 (105 gives 112) and kept within 32 .. 10000.
  EXPECT_EQ(policy.inputWidth(1), 32);
  EXPECT_EQ(policy.inputWidth(104), 104);
  EXPECT_EQ(policy.inputWidth(105), 112);
  EXPECT_EQ(policy.inputWidth(20000), 10000);

  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::vector<int>> batches;
  } cases[] = {
      {"ratio limit", {{400, 48}, {100, 48}, {110, 48}}, {{1, 2}, {0}}},
      {"eight at most", std::vector<std::pair<int, int>>(9, {96, 48}),
       {{0, 1, 2, 3, 4, 5, 6, 7}, {8}}},
      {"width budget", std::vector<std::pair<int, int>>(6, {480, 48}), {{0, 1, 2, 3, 4}, {5}}},
      {"one wide line", {{3000, 48}, {3100, 48}}, {{0}, {1}}},
      {"tall crops scale down", {{10, 50}, {20, 100}}, {{0, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<Image> images;
    for (auto [w, h] : c.sizes) images.push_back(blank(w, h));
    EXPECT_EQ(TextRecognizer::buildBatches(images, policy), c.batches) << c.name;
  }
  EXPECT_EQ(TextRecognizer::contentWidth(10, 50), 10);
  // 1000 × 48 / 1 = 48000, held at the 10000 ceiling.
  EXPECT_EQ(TextRecognizer::contentWidth(1000, 1), 10000);
}

TEST(TextRecognizerTest, ZeroSizedCropsFailBeforeSortingAndCostNothing) {
  // A zero height among others would give an infinite or NaN ratio inside the sort.
  std::vector<Image> images{blank(100, 48), Image(), blank(50, 48)};
  try {
    TextRecognizer::buildBatches(images, {});
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Recognition crop dimensions must be positive");
  }
  // The zero-sized crop adds nothing to the cost: 100 + 0 + 50.
  EXPECT_EQ(recognitionTaskCost(images), 100 + 50);
  EXPECT_EQ(recognitionTaskCost({blank(10, 50)}), 10);
}

TEST(TextRecognizerTest, CtcDecoding) {
  std::vector<std::string> chars = lettersDictionary();  // 1 = a, 5 = e, 7 = g
  struct Case {
    const char* name;
    std::vector<int> indices;
    std::vector<float> probs;
    double scale;
    RecognitionResult expected;
  } cases[] = {
      {"runs and blanks",
       {0, 5, 5, 0, 5, 7, 7, 0},
       {0.9f, 0.5f, 0.75f, 0.9f, 1.0f, 0.25f, 0.75f, 0.9f},
       1.0,
       {"eeg",
        (0.625 + 1.0 + 0.5) / 3,
        {{"e", 0.625, 0.125, 0.375}, {"e", 1.0, 0.5, 0.625}, {"g", 0.5, 0.625, 0.875}}}},
      {"all blank", {0, 0, 0}, {0.9f, 0.9f, 0.9f}, 1.0, {"", 0.0, {}}},
      {"no steps", {}, {}, 1.0, {"", 0.0, {}}},
  };
  for (const auto& c : cases) {
    RecognitionResult r = TextRecognizer::ctcDecode(c.indices, c.probs, c.scale, chars);
    EXPECT_EQ(r.text, c.expected.text) << c.name;
    EXPECT_NEAR(r.confidence, c.expected.confidence, 1e-6) << c.name;
    ASSERT_EQ(r.characterSpans.size(), c.expected.characterSpans.size()) << c.name;
    for (std::size_t i = 0; i < r.characterSpans.size(); ++i) {
      EXPECT_EQ(r.characterSpans[i].character, c.expected.characterSpans[i].character);
      EXPECT_NEAR(r.characterSpans[i].confidence, c.expected.characterSpans[i].confidence, 1e-6);
      EXPECT_DOUBLE_EQ(r.characterSpans[i].start, c.expected.characterSpans[i].start) << c.name << i;
      EXPECT_DOUBLE_EQ(r.characterSpans[i].end, c.expected.characterSpans[i].end) << c.name << i;
    }
  }
  // Near the right edge with scale 3 over 40 steps: the minimum width 0.075 ends at 1.
  std::vector<int> indices(40, 0);
  indices[39] = 2;
  std::vector<float> probs(40, 0.5f);
  // The raw start 39/40 · 3 = 2.925 lies past the line, yet the expected span ends at 1 and starts
  // 0.075 earlier.
  RecognitionResult edge = TextRecognizer::ctcDecode(indices, probs, 3.0, chars);
  ASSERT_EQ(edge.characterSpans.size(), 1u);
  EXPECT_DOUBLE_EQ(edge.characterSpans[0].start, 0.925);
  EXPECT_DOUBLE_EQ(edge.characterSpans[0].end, 1.0);
  // An empty dictionary entry adds no text but keeps its span.
  chars[3] = "";
  // Indices 1, 3, 2 read "a", the emptied "c" and "b".
  RecognitionResult empty = TextRecognizer::ctcDecode(std::vector<int>{1, 3, 2}, std::vector<float>{1, 1, 1}, 1.0, chars);
  EXPECT_EQ(empty.text, "ab");
  EXPECT_EQ(empty.characterSpans.size(), 3u);
}

// A recognition session whose steps the test decides from the input shape.
class ScriptedRecognitionSession : public ModelSession {
 public:
  // Decides what each run returns from the input shape [N, 3, 48, W].
  std::function<RecognitionSteps(std::span<const std::int64_t>)> steps;
  // Every input shape in call order, so tests can check how many batches ran and at what width.
  std::vector<std::vector<std::int64_t>> shapes;
  // The recognizer must only call runRecognition; the plain run throws.
  ModelTensor run(std::span<const float>, std::span<const std::int64_t>) override {
    throw UnsupportedError("not a classifier");
  }
  RecognitionSteps runRecognition(std::span<const float>, std::span<const std::int64_t> shape) override {
    shapes.emplace_back(shape.begin(), shape.end());
    return steps(shape);
  }
  void close() override {}
};

// Each item: one character "a" over its first step and blank after.
RecognitionSteps oneCharacterEach(std::span<const std::int64_t> shape, int classes) {
  // One step for every 8 pixels of input width, e.g. width 96 gives 12 steps.
  int n = int(shape[0]), t = int(shape[3] / 8);
  // Two floats per step: the best class as a float at slot 0 (0, the blank, by default) and its
  // probability 0.9 at slot 1.
  std::vector<float> data(std::size_t(n) * t * 2, 0.0f);
  for (int i = 0; i < n; ++i) {
    for (int s = 0; s < t; ++s) data[(std::size_t(i) * t + s) * 2 + 1] = 0.9f;
    // Step 0 of each item gets class 1, "a".
    data[std::size_t(i) * t * 2] = 1.0f;
  }
  // `classes` is the output's class count, which the recognizer compares with its dictionary size.
  return RecognitionSteps(std::move(data), n, t, classes);
}

TEST(TextRecognizerTest, BatchesRunInSortedGroupsAndComeBackInInputOrder) {
  ScriptedRecognitionSession session;
  const std::vector<std::string> chars = lettersDictionary();
  session.steps = [&](std::span<const std::int64_t> shape) {
    return oneCharacterEach(shape, int(chars.size()));
  };
  TextRecognizer recognizer(session, chars);
  std::vector<Image> images{blank(400, 48), blank(100, 48), blank(10, 50), blank(110, 48)};
  // One worker and no pool, so every batch runs on this thread through the scripted session.
  std::vector<RecognitionResult> results = recognizer.recognize(images, 1, {});
  ASSERT_EQ(results.size(), 4u);
  // Sorted by ratio: the 10 × 50 crop alone (input width 32 is too narrow for the next),
  // then 100 and 110 at width 112, then 400.
  ASSERT_EQ(session.shapes.size(), 3u);
  EXPECT_EQ(session.shapes[0], (std::vector<std::int64_t>{1, 3, 48, 32}));
  EXPECT_EQ(session.shapes[1], (std::vector<std::int64_t>{2, 3, 48, 112}));
  EXPECT_EQ(session.shapes[2], (std::vector<std::int64_t>{1, 3, 48, 400}));
  for (const auto& r : results) EXPECT_EQ(r.text, "a");
  // Spans are fractions of the content width: scale 3.2 for the 10 × 50 crop at width 32.
  EXPECT_DOUBLE_EQ(results[2].characterSpans[0].end, 1.0 / 4 * 3.2);
  EXPECT_DOUBLE_EQ(results[1].characterSpans[0].end, 1.0 / 14 * (112.0 / 100));
  EXPECT_DOUBLE_EQ(results[3].characterSpans[0].end, 1.0 / 14 * (112.0 / 110));
  EXPECT_DOUBLE_EQ(results[0].characterSpans[0].end, 1.0 / 50);
  // An empty input gives an empty result.
  EXPECT_TRUE(recognizer.recognize({}, 1, {}).empty());
}

TEST(TextRecognizerTest, ModelFailuresAndWrongOutputs) {
  ScriptedRecognitionSession session;
  TextRecognizer recognizer(session, lettersDictionary());
  // 96 / 8 = 12 steps over 6625 classes, against the 28-entry dictionary.
  session.steps = [](std::span<const std::int64_t> shape) { return oneCharacterEach(shape, 6625); };
  try {
    recognizer.processBatch({blank(96, 48)}, {});
    FAIL();
  } catch (const TextRecognitionException& e) {
    EXPECT_EQ(e.message(), "Expected recognition output [1,T,28], got [1,12,6625]");
  }
  session.steps = [](std::span<const std::int64_t>) -> RecognitionSteps {
    throw OnnxException("session closed");
  };
  try {
    recognizer.recognize({blank(96, 48)}, 1, {});
    FAIL();
  } catch (const TextRecognitionException& e) {
    // The session's exception is wrapped, its type and message kept inside the recognizer's
    // message.
    EXPECT_STREQ(e.what(),
                 "TextRecognitionException: Recognizer inference failed (OnnxException: session closed)");
  }
  try {
    // Two images but one index: the count must match the batch before anything runs.
    recognizer.processBatch({blank(96, 48), blank(96, 48)}, {}, std::vector<int>{4});
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Recognition image index count does not match batch");
  }
  // Called directly (as the workers do), a zero-sized crop is refused, never divided by.
  try {
    recognizer.processBatch({Image()}, {});
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Recognition crop dimensions must be positive");
  }
}

class FakePool : public RecognitionPool {
 public:
  std::function<std::vector<std::vector<RecognitionResult>>(const std::vector<std::vector<Image>>&)>
      answer;
  int disposed = 0;
  std::vector<std::vector<RecognitionResult>> recognizeBatches(
      const std::vector<std::vector<Image>>& batches, int, const OcrProcessingOptions&) override {
    return answer(batches);
  }
  std::vector<TextlineOrientationPrediction> classifyImages(const std::vector<Image>&, int,
                                                            const OrientationPolicy&) override {
    return {};
  }
  void dispose() override { ++disposed; }
};

TEST(TextRecognizerTest, PoolResultsArePlacedByPosition) {
  ScriptedRecognitionSession session;
  auto pool = std::make_shared<FakePool>();
  TextRecognizer recognizer(session, lettersDictionary(), pool);
  // Each result names the width of its image, so misplacement shows.
  pool->answer = [](const std::vector<std::vector<Image>>& batches) {
    std::vector<std::vector<RecognitionResult>> lists;
    for (const auto& batch : batches) {
      std::vector<RecognitionResult> list;
      for (const Image& image : batch) list.push_back({std::to_string(image.width()), 0.9, {}});
      lists.push_back(list);
    }
    return lists;
  };
  std::vector<Image> images{blank(400, 48), blank(100, 48), blank(110, 48)};
  // Two workers with a pool send the batches to the pool; results come back in input order.
  std::vector<RecognitionResult> results = recognizer.recognize(images, 2, {});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].text, "400");
  EXPECT_EQ(results[1].text, "100");
  EXPECT_EQ(results[2].text, "110");
  // No batch touches the recognizer's own session once the pool takes the work.
  EXPECT_TRUE(session.shapes.empty());

  pool->answer = [](const std::vector<std::vector<Image>>&) {
    // The three images form two batches ({1, 2} and {0}), and one list is returned.
    return std::vector<std::vector<RecognitionResult>>(1);
  };
  try {
    recognizer.recognize(images, 2, {});
    FAIL();
  } catch (const TextRecognitionException& e) {
    EXPECT_EQ(e.message(), "Worker batch count mismatch");
  }
  pool->answer = [](const std::vector<std::vector<Image>>& batches) {
    // One list per batch, but each list is empty.
    return std::vector<std::vector<RecognitionResult>>(batches.size());
  };
  try {
    recognizer.recognize(images, 2, {});
    FAIL();
  } catch (const TextRecognitionException& e) {
    EXPECT_EQ(e.message(), "Worker result count mismatch");
  }
  // dispose() ends the owned pool exactly once.
  recognizer.dispose();
  EXPECT_EQ(pool->disposed, 1);
}

TEST(CharacterDictionaryTest, LinesBetweenBlankAndSpace) {
  struct Case {
    std::string content;
    std::vector<std::string> expected;
  } cases[] = {
      {"a\nb", {"blank", "a", "b", " "}},
      {"a\nb\n", {"blank", "a", "b", " "}},
      {"a\r\nb\rc", {"blank", "a", "b", "c", " "}},
      {"a\n\nb", {"blank", "a", "", "b", " "}},
      {"", {"blank", " "}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OcrRuntimeFactory::parseCharacterDict(c.content), c.expected) << c.content;
  std::vector<std::string> real = OcrRuntimeFactory::loadCharacterDict(testing::dictionaryPath());
  // 6623 dictionary lines plus blank and space make the 6625 classes the model puts out.
  EXPECT_EQ(real.size(), 6623u + 2);
  EXPECT_EQ(real[5710], "\u3000");
  // An ideographic space and a character outside the Basic Multilingual Plane are read intact as
  // UTF-8.
  EXPECT_EQ(real[6138], "\U000231C9");
  EXPECT_THROW(OcrRuntimeFactory::loadCharacterDict("/nonexistent/dict.txt"), StateError);
}

class TextRecognizerModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The session is released from its owner so it outlives every test of the suite;
    // TearDownTestSuite closes and frees it.
    session = testing::openModel(testing::recognitionModelPath(), OcrModelKind::recognition).release();
    characters = new std::vector<std::string>(
        OcrRuntimeFactory::loadCharacterDict(testing::dictionaryPath()));
  }
  static void TearDownTestSuite() {
    session->close();
    delete session;
    delete characters;
  }
  static ModelSession* session;
  static std::vector<std::string>* characters;
};
ModelSession* TextRecognizerModelTest::session = nullptr;
std::vector<std::string>* TextRecognizerModelTest::characters = nullptr;

TEST_F(TextRecognizerModelTest, ReadsRenderedLinesBack) {
  TextRecognizer recognizer(*session, *characters);
  const std::vector<QString> lines = {QStringLiteral("中文阅读器测试一下"),
                                      QStringLiteral("今天天气很好"),
                                      QStringLiteral("我们一起去公园散步吧")};
  std::vector<Image> images;
  for (const QString& line : lines) images.push_back(testing::renderLine(line, 32));
  std::vector<RecognitionResult> results = recognizer.recognize(images, 1, {});
  ASSERT_EQ(results.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(results[i].text, lines[i].toStdString());
    EXPECT_GT(results[i].confidence, 0.9);
    // Spans run left to right inside the line.
    ASSERT_EQ(results[i].characterSpans.size(), std::size_t(lines[i].size()));
    for (std::size_t k = 0; k < results[i].characterSpans.size(); ++k) {
      const CharacterSpan& span = results[i].characterSpans[k];
      EXPECT_LE(0.0, span.start);
      EXPECT_LT(span.start, span.end);
      EXPECT_LE(span.end, 1.0);
      if (k > 0) {
        EXPECT_GE(span.start, results[i].characterSpans[k - 1].end);
      }
    }
  }
  // Enhanced crops read the same.
  OcrProcessingOptions enhance;
  enhance.enhanceRecognitionCrops = true;
  // With enhanceRecognitionCrops set, the first line must still read the same text.
  EXPECT_EQ(recognizer.recognize({images[0]}, 1, enhance)[0].text, lines[0].toStdString());
}

TEST_F(TextRecognizerModelTest, DictionaryMustMatchTheModelsClasses) {
  // One entry short: 6624 against the model's 6625 classes.
  std::vector<std::string> shorter(characters->begin(), characters->end() - 1);
  TextRecognizer recognizer(*session, shorter);
  try {
    recognizer.recognize({testing::renderLine(QStringLiteral("中文"), 32)}, 1, {});
    FAIL();
  } catch (const TextRecognitionException& e) {
    // T depends on the rendered width, so only the message's start and end are checked.
    EXPECT_EQ(e.message().rfind("Expected recognition output [1,T,6624], got [1,", 0), 0u)
        << e.message();
    EXPECT_NE(e.message().find(",6625]"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessane
