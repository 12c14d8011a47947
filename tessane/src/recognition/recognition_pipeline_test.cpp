/*
 * Tests the recognition pipeline and the helpers it leans on. The first tests use scripted model
 * sessions whose outputs the test controls; the later ones use the real detection, recognition and
 * classifier models on rendered text. The scripted tests pin down the decision rules exactly: the
 * reading comparison, the retry budget, the rerun matrix and the number of model runs around the
 * padded rerun. Other tests check character boxes, orientation mapping and crop preparation
 * directly. The model tests share sessions opened once per suite and rebuild a pipeline with
 * classification enabled for every test.
 */
#include "tessane/src/recognition/recognition_pipeline.h"

#include <gtest/gtest.h>

#include <functional>

#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/ocr/ocr_runtime_factory.h"
#include "tessane/src/orientation/ocr_orientation_mapper.h"
#include "tessane/src/recognition/character_box_builder.h"
#include "tessane/src/recognition/line_text.h"
#include "tessane/src/recognition/recognition_crop_preparer.h"
#include "tessane/src/recognition/testdata/line_rendering.h"

namespace tessane {
namespace {

// A white three-channel image, used both as a page and as a crop with a known pixel count, such as
// 100 by 48 giving 4800.
Image blank(int w, int h) { return Image::filled(w, h, 3, {255, 255, 255, 255}); }
// Four corners clockwise from the top-left at (x, y); zero width and height give a box the
// preparer rejects.
TextBox rectBox(double x, double y, double w, double h) {
  return {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}};
}

// Sessions whose answers the test decides.
class ScriptedSession : public ModelSession {
 public:
  // Each run increments runs, so tests can assert how many model calls a pass made; each kind of
  // run answers through the function the test has set.
  std::function<ModelTensor(std::span<const std::int64_t>)> output;
  std::function<RecognitionSteps(std::span<const std::int64_t>)> steps;
  int runs = 0;
  ModelTensor run(std::span<const float>, std::span<const std::int64_t> shape) override {
    ++runs;
    return output(shape);
  }
  RecognitionSteps runRecognition(std::span<const float>, std::span<const std::int64_t> shape) override {
    ++runs;
    return steps(shape);
  }
  void close() override {}
};

// Class 0 is the blank and class 4 a space, so a line made only of class 4 reads as blank after
// trimming.
const std::vector<std::string> kChars = {"blank", "a", "b", "c", " "};

// Every item reads `texts[i]` (classes of kChars, 0 = blank) at `confidence`.
RecognitionSteps scriptedSteps(std::span<const std::int64_t> shape, const std::vector<std::vector<int>>& texts,
                               float confidence) {
  // The step count follows the input's last dimension: a width of 400 gives 50 steps.
  const int n = int(shape[0]), t = int(shape[3] / 8);
  std::vector<float> data(std::size_t(n) * t * 2, 0.0f);
  for (int i = 0; i < n; ++i) {
    // Items cycle through texts, so two texts alternate over a batch.
    const std::vector<int>& text = texts[std::size_t(i) % texts.size()];
    for (int s = 0; s < t; ++s) {
      int index = 0;
      // Characters sit on even steps with class 0 on every odd step, so text {1, 2} fills steps 0
      // and 2 and leaves the rest at class 0.
      if (s % 2 == 0 && std::size_t(s / 2) < text.size()) index = text[s / 2];
      // Each step holds two floats, the class index first and then the confidence.
      data[(std::size_t(i) * t + s) * 2] = float(index);
      data[(std::size_t(i) * t + s) * 2 + 1] = confidence;
    }
  }
  return RecognitionSteps(std::move(data), n, t, int(kChars.size()));
}

// A detection map with one text block in the middle of whatever arrives.
ModelTensor blockMap(std::span<const std::int64_t> shape) {
  // The block covers the middle third of the height and the middle half of the width at 0.9,
  // whatever size the detector feeds in.
  int h = int(shape[2]), w = int(shape[3]);
  std::vector<float> map(std::size_t(w) * h, 0.0f);
  for (int y = h / 3; y < 2 * h / 3; ++y)
    for (int x = w / 4; x < 3 * w / 4; ++x) map[std::size_t(y) * w + x] = 0.9f;
  return ModelTensor(std::move(map), {1, 1, h, w});
}

TEST(RecognitionPipelineTest, IsBetterRecognition) {
  ScriptedSession det, rec;
  TextDetector detector(det);
  TextRecognizer recognizer(rec, kChars);
  // No classifier and no model flag, so only the comparison's own rules are exercised.
  RecognitionPipeline pipeline(detector, recognizer, nullptr, false, {});
  // The cases bound the default margin between 0.01 and 0.06: a gain of 0.06 wins despite shorter
  // text, and a loss of 0.06 loses. A loss of 0.01 falls back to the length rule and loses because
  // confidence dropped. Two readings of only spaces compare as blank against blank and the retry
  // loses.
  struct Case {
    RecognitionResult first, retried;
    bool better;
  } cases[] = {
      {{"", 0.0, {}}, {"ab", 0.3, {}}, true},
      {{"ab", 0.5, {}}, {"abc", 0.5, {}}, true},
      {{"ab", 0.5, {}}, {"abc", 0.49, {}}, false},
      {{"abc", 0.5, {}}, {"ab", 0.56, {}}, true},
      {{"abc", 0.5, {}}, {"ab", 0.44, {}}, false},
      {{"  ", 0.9, {}}, {"\u3000", 0.9, {}}, false},
      {{"ab", 0.9, {}}, {"", 0.95, {}}, false},
      // Longer compares UTF-16 lengths: one character outside the BMP counts two.
      {{"中文", 0.5, {}}, {"\U000231C9中", 0.5, {}}, true},
      {{"中文", 0.5, {}}, {"中文\u3000", 0.5, {}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pipeline.isBetterRecognition(c.first, c.retried), c.better)
        << c.first.text << " → " << c.retried.text << " " << c.retried.confidence;
}

TEST(RecognitionPipelineTest, LineTextMeasures) {
  // Trimming removes ASCII spaces, tabs, no-break and ideographic spaces at both ends, but keeps
  // inner spaces.
  EXPECT_EQ(trimWhiteSpace("\u3000 中文\t\u00a0"), "中文");
  EXPECT_EQ(trimWhiteSpace(" \u3000 "), "");
  EXPECT_EQ(trimWhiteSpace("a b"), "a b");
  // Lengths count UTF-16 units, so a character beyond the BMP counts two.
  EXPECT_EQ(utf16Length("中文"), 2u);
  EXPECT_EQ(utf16Length("\U000231C9"), 2u);
  EXPECT_EQ(utf16Length("ab"), 2u);
}

TEST(RecognitionPipelineTest, RetryBudget) {
  const TextlineOrientationPrediction weak{0.6, 0.4, false, true};
  const TextlineOrientationPrediction decisive{0.9, 0.1, true, true};
  struct Case {
    const char* name;
    std::vector<Image> crops;
    std::vector<RecognitionResult> results;
    std::vector<bool> classified;
    std::vector<TextlineOrientationPrediction> predictions;
    std::vector<int> expected;
  };
  std::vector<Case> cases;
  // Ten weak 4800-pixel lines total 48000 pixels, well within budget, so the count limit alone
  // cuts them to eight.
  cases.push_back({"ten weak lines: eight", std::vector<Image>(10, blank(100, 48)),
                   std::vector<RecognitionResult>(10, {"a", 0.5, {}}), std::vector<bool>(10, true),
                   std::vector<TextlineOrientationPrediction>(10, weak), {0, 1, 2, 3, 4, 5, 6, 7}});
  // Four blank 40000-pixel crops are weak despite 0.9 confidence, because blank alone makes a line
  // weak; three fit the pixel budget and the fourth would exceed it.
  cases.push_back({"pixel budget", std::vector<Image>(4, blank(400, 100)),
                   std::vector<RecognitionResult>(4, {"", 0.9, {}}), std::vector<bool>(4, true),
                   std::vector<TextlineOrientationPrediction>(4, weak), {0, 1, 2}});
  // The 96000-pixel crop after the first would exceed the budget and is skipped, while the
  // 4800-pixel crop after it still fits.
  cases.push_back({"a large crop is skipped, the next is tried",
                   {blank(400, 100), blank(2000, 48), blank(100, 48)},
                   std::vector<RecognitionResult>(3, {"a", 0.1, {}}), std::vector<bool>(3, true),
                   std::vector<TextlineOrientationPrediction>(3, weak), {0, 2}});
  // Decisive lines at 0.2 are all weak, but only two decisive lines may be retried.
  cases.push_back({"two decisive lines at most", std::vector<Image>(3, blank(100, 48)),
                   std::vector<RecognitionResult>(3, {"a", 0.2, {}}), std::vector<bool>(3, true),
                   std::vector<TextlineOrientationPrediction>(3, decisive), {0, 1}});
  // Index 0 is confident, index 1 was never classified, and index 2 is decisive at 0.4, above the
  // decisive threshold; only index 3, decisive but blank, is retried.
  cases.push_back({"strong, unclassified and decisive lines above 0.3 stay",
                   std::vector<Image>(4, blank(100, 48)),
                   {{"a", 0.9, {}}, {"a", 0.1, {}}, {"a", 0.4, {}}, {"\u3000", 0.9, {}}},
                   {true, false, true, true},
                   {weak, TextlineOrientationPrediction::unevaluated(), decisive, decisive},
                   {3}});
  // A classified line with an unevaluated prediction counts as not decisive: 0.54 is below 0.55
  // and retried, while 0.55 is not below it and stays.
  cases.push_back({"not decisive and unevaluated count as weak", std::vector<Image>(2, blank(100, 48)),
                   {{"a", 0.54, {}}, {"a", 0.55, {}}}, {true, true},
                   {TextlineOrientationPrediction::unevaluated(), weak}, {0}});
  // Every case uses the default policy and weakLineConfidence 0.55.
  for (const auto& c : cases)
    EXPECT_EQ(RecognitionPipeline::selectRetryCandidates(c.crops, c.results, c.classified,
                                                         c.predictions, 0.55, {}),
              c.expected)
        << c.name;
}

TEST(RecognitionPipelineTest, RerunMatrix) {
  using Outcome = RecognitionPipeline::FilterOutcome;
  // The first row meets every condition and reruns; each other row breaks exactly one condition
  // and expects no rerun.
  struct Case {
    Outcome outcome;
    bool stride, allow, rejected, rerun;
  } cases[] = {
      {{false, false, true}, true, true, false, true},
      {{true, false, true}, true, true, false, false},   // a line was kept
      {{false, true, true}, true, true, false, false},   // an empty line was seen
      {{false, false, false}, true, true, false, false},  // nothing almost good
      {{false, false, true}, false, true, false, false},  // no stride recovery
      {{false, false, true}, true, false, false, false},  // already the rerun
      {{false, false, true}, true, true, true, false},    // a box was rejected
  };
  for (const auto& c : cases)
    EXPECT_EQ(RecognitionPipeline::shouldRecoverWithStridePadding(c.outcome, c.stride, c.allow,
                                                                  c.rejected),
              c.rerun);
}

TEST(RecognitionPipelineTest, PaddedRerunRunsOnceForAlmostGoodLines) {
  ScriptedSession det, rec;
  det.output = blockMap;
  // 0.6 lies between the default relaxedMinConfidence 0.5 and minConfidence 0.7, so every line is
  // almost good.
  float confidence = 0.6f;
  std::vector<std::vector<int>> texts = {{1, 2}};
  rec.steps = [&](std::span<const std::int64_t> shape) { return scriptedSteps(shape, texts, confidence); };
  TextDetector detector(det);
  TextRecognizer recognizer(rec, kChars);
  RecognitionPipeline pipeline(detector, recognizer, nullptr, false, {});
  const Image page = blank(630, 470);  // not a multiple of 32: the padded pass runs

  // Nothing is kept at 0.6, so one padded rerun runs, and the rerun may not rerun again: two
  // detections and two recognitions in all.
  OcrResult result = pipeline.processOrientedImage(page, "pipeline_full", false, std::nullopt, false);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(det.runs, 2) << "first detection and one padded detection";
  EXPECT_EQ(rec.runs, 2) << "the first pass and its one rerun";

  det.runs = rec.runs = 0;
  // With all scores included the threshold drops to 0.5, the line is kept and no rerun happens; a
  // wide box that was never flipped is labelled portraitUp.
  result = pipeline.processOrientedImage(page, "pipeline_full", true, std::nullopt, false);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result.texts[0], "ab");
  EXPECT_EQ(result.textOrientations[0], "portraitUp");
  EXPECT_EQ(det.runs, 1);

  // With a blank line beside it, nothing is kept and nothing is repeated.
  det.runs = rec.runs = 0;
  // The second line reads as two spaces, which is blank and blocks the rerun; both crops still go
  // through a single recognizer call, and the given boxes skip detection.
  texts = {{1, 2}, {4, 4}};
  result = pipeline.processOrientedImage(page, "pass", false,
                                         std::vector<TextBox>{rectBox(10, 10, 200, 40), rectBox(10, 60, 200, 40)},
                                         false);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(det.runs, 0);
  EXPECT_EQ(rec.runs, 1);

  // A rejected box blocks the rerun as well.
  texts = {{1, 2}};
  det.runs = rec.runs = 0;
  // The zero-size box is rejected by the preparer, so a rejection blocks the rerun even though the
  // other line is almost good.
  result = pipeline.processOrientedImage(page, "pass", false,
                                         std::vector<TextBox>{rectBox(10, 10, 200, 40), rectBox(5, 5, 0, 0)},
                                         false);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(det.runs, 0);

  // Every box rejected: no recognition at all.
  det.runs = rec.runs = 0;
  // With its only box rejected the pass has no crops and returns before recognition.
  result = pipeline.processOrientedImage(page, "pass", false, std::vector<TextBox>{rectBox(5, 5, 0, 0)}, false);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(rec.runs, 0);

  // Nothing detected: empty, no padded pass.
  det.output = [](std::span<const std::int64_t> shape) {
    return ModelTensor(std::vector<float>(std::size_t(shape[2] * shape[3]), 0.0f),
                       {1, 1, shape[2], shape[3]});
  };
  det.runs = rec.runs = 0;
  // An all-zero map yields no boxes, so the pass ends right after one detection.
  EXPECT_TRUE(pipeline.processOrientedImage(page, "pass", false, std::nullopt, false).empty());
  EXPECT_EQ(det.runs, 1);
  EXPECT_EQ(rec.runs, 0);
}

TEST(CharacterBoxBuilderTest, SpansAlongTheBox) {
  auto corners = [](const std::vector<CharacterBox>& boxes) {
    std::vector<std::vector<Point>> out;
    for (const auto& b : boxes) out.push_back(b.points);
    return out;
  };
  // A span's two fractions run along the box: 0.1 to 0.2 of a 100-wide box gives x from 10 to 20,
  // mirrored to 80 to 90 when flipped.
  const std::vector<CharacterSpan> span{{"a", 0.9, 0.1, 0.2}};
  EXPECT_EQ(corners(CharacterBoxBuilder::build(rectBox(0, 0, 100, 20), span, false)),
            (std::vector<std::vector<Point>>{{{10, 0}, {20, 0}, {20, 20}, {10, 20}}}));
  EXPECT_EQ(corners(CharacterBoxBuilder::build(rectBox(0, 0, 100, 20), span, true)),
            (std::vector<std::vector<Point>>{{{80, 0}, {90, 0}, {90, 20}, {80, 20}}}));
  // On a 20 by 100 portrait box the unflipped span runs up from the bottom, so 0.1 to 0.2 becomes
  // y from 80 to 90.
  EXPECT_EQ(corners(CharacterBoxBuilder::build(rectBox(0, 0, 20, 100), span, false)),
            (std::vector<std::vector<Point>>{{{0, 80}, {20, 80}, {20, 90}, {0, 90}}}));
  std::vector<CharacterBox> boxes = CharacterBoxBuilder::build(rectBox(0, 0, 100, 20), span, false);
  EXPECT_EQ(boxes[0].text, "a");
  EXPECT_EQ(boxes[0].confidence, 0.9);
  // No spans, or a box of only two points, give no character boxes.
  EXPECT_TRUE(CharacterBoxBuilder::build(rectBox(0, 0, 100, 20), {}, false).empty());
  EXPECT_TRUE(CharacterBoxBuilder::build({{{0, 0}, {1, 1}}}, span, false).empty());
  // A span squeezed to nothing at the edge gives no box.
  EXPECT_TRUE(CharacterBoxBuilder::build(rectBox(0, 0, 100, 20), {{"a", 0.9, 1.0, 1.0}}, false).empty());
}

TEST(OcrOrientationMapperTest, NamesPointsAndVotes) {
  EXPECT_EQ(OcrOrientationMapper::rotateTextOrientation("landscapeUp", 90), "portraitUp");
  EXPECT_EQ(OcrOrientationMapper::rotateTextOrientation("portraitUp", 90), "landscapeDown");
  // A turn by 0 yields portraitUp for any input, even a label that is not one of the four.
  EXPECT_EQ(OcrOrientationMapper::rotateTextOrientation("anything", 0), "portraitUp");
  EXPECT_EQ(OcrOrientationMapper::rotateTextOrientation("portraitDown", -90), "landscapeDown");

  OcrResult result;
  result.boxes.push_back(rectBox(10, 20, 0.5, 0.5));
  result.texts.push_back("a");
  result.confidences.push_back(0.9);
  result.characterBoxes.push_back({{"a", 0.9, rectBox(10, 20, 0.5, 0.5).points}});
  result.textOrientations.push_back("portraitUp");
  // A 100 × 50 image turned by 90: (10, 20) on the turned image was (20, 39).
  OcrResult mapped = OcrOrientationMapper::mapResultToOriginalOrientation(result, 90, 50, 100);
  const Rect r = mapped.boxes[0].boundingRect();
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.bottom, 39);
  EXPECT_EQ(mapped.textOrientations[0], "landscapeDown");
  // The character box is mapped by the same transform as its line, so it keeps matching the line
  // box.
  EXPECT_EQ(mapped.characterBoxes[0][0].points, mapped.boxes[0].points);
  OcrResult back = OcrOrientationMapper::mapResultToOriginalOrientation(result, 270, 50, 100);
  EXPECT_EQ(back.boxes[0].boundingRect().right, 79);
  EXPECT_EQ(back.boxes[0].boundingRect().top, 10);

  const std::vector<Point> wide = rectBox(0, 0, 100, 20).points, tall = rectBox(0, 0, 20, 100).points;
  // One wide and one tall box tie and the hint decides; with two wide boxes against one tall, the
  // majority overrides a false hint.
  EXPECT_EQ(OcrOrientationMapper::resolveRecognitionBoxLandscapePreference({wide, tall}, std::nullopt),
            std::nullopt);
  EXPECT_EQ(OcrOrientationMapper::resolveRecognitionBoxLandscapePreference({wide, tall}, true), true);
  EXPECT_EQ(OcrOrientationMapper::resolveRecognitionBoxLandscapePreference({wide, wide, tall}, false),
            true);
}

TEST(RecognitionCropPreparerTest, RejectsInvalidRegionsAndKeepsSources) {
  Image page = blank(300, 200);
  RecognitionCropPreparer preparer({});
  // Box 1 has zero size and box 2 only three points, so both are rejected; the kept crops remember
  // their sources 0 and 3 and come out 48 pixels high.
  std::vector<TextBox> boxes{rectBox(10, 10, 100, 30), rectBox(50, 50, 0, 0), {{{1, 1}, {2, 2}, {3, 3}}},
                             rectBox(10, 100, 150, 40)};
  RecognitionCropPreparation prepared = preparer.prepare(page, boxes, false);
  EXPECT_EQ(prepared.sourceIndices, (std::vector<int>{0, 3}));
  EXPECT_EQ(prepared.rejectedIndices, (std::vector<int>{1, 2}));
  ASSERT_EQ(prepared.images.size(), 2u);
  EXPECT_EQ(prepared.images[0].height(), 48);
  EXPECT_EQ(prepared.landscapePreference, true);
  RecognitionGeometryPreparation geometry = preparer.validateGeometry(page, boxes, false);
  // prepareValidated takes positions among the validated boxes, so position 1 is source box 3.
  RecognitionCropPreparation one = preparer.prepareValidated(page, geometry, std::vector<int>{1});
  EXPECT_EQ(one.sourceIndices, (std::vector<int>{3}));
}

// The real models on rendered text.
class PipelineModelTest : public ::testing::Test {
 protected:
  // Sessions and the dictionary are opened once per suite and held as raw pointers, which
  // TearDownTestSuite closes and deletes.
  static void SetUpTestSuite() {
    det = testing::openModel(testing::detectionModelPath(), OcrModelKind::detection).release();
    rec = testing::openModel(testing::recognitionModelPath(), OcrModelKind::recognition).release();
    cls = testing::openModel(testing::classifierModelPath(), OcrModelKind::textlineOrientation).release();
    chars = new std::vector<std::string>(OcrRuntimeFactory::loadCharacterDict(testing::dictionaryPath()));
  }
  static void TearDownTestSuite() {
    for (ModelSession* s : {det, rec, cls}) {
      s->close();
      delete s;
    }
    delete chars;
  }
  // The wrappers and the pipeline are rebuilt for every test over the shared sessions, with
  // classification in use and default settings.
  void SetUp() override {
    detector = std::make_unique<TextDetector>(*det);
    recognizer = std::make_unique<TextRecognizer>(*rec, *chars);
    classifier = std::make_unique<TextClassifier>(*cls);
    pipeline = std::make_unique<RecognitionPipeline>(*detector, *recognizer, classifier.get(), true,
                                                     RecognitionPipeline::Settings{});
  }
  static ModelSession *det, *rec, *cls;
  static std::vector<std::string>* chars;
  std::unique_ptr<TextDetector> detector;
  std::unique_ptr<TextRecognizer> recognizer;
  std::unique_ptr<TextClassifier> classifier;
  std::unique_ptr<RecognitionPipeline> pipeline;
};
ModelSession *PipelineModelTest::det, *PipelineModelTest::rec, *PipelineModelTest::cls;
std::vector<std::string>* PipelineModelTest::chars;

// Each of the nine characters is one UTF-16 unit, so kLine.size() equals the character count.
const QString kLine = QStringLiteral("中文阅读器测试一下");

// A tolerance of 1e-6 absorbs floating error on the box edges.
bool inside(const Point& p, const Rect& r) {
  return p.x >= r.left - 1e-6 && p.x <= r.right + 1e-6 && p.y >= r.top - 1e-6 && p.y <= r.bottom + 1e-6;
}

TEST_F(PipelineModelTest, ReadsALineWithOrderedCharacterBoxes) {
  Image page = testing::renderLine(kLine, 36, 40);
  OcrResult result = pipeline->processOrientedImage(page, "pipeline_full", false, std::nullopt, false);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result.texts[0], kLine.toStdString());
  EXPECT_EQ(result.textOrientations[0], "portraitUp");
  EXPECT_GE(result.confidences[0], 0.9);
  const Rect box = result.boxes[0].boundingRect();
  ASSERT_EQ(result.characterBoxes[0].size(), std::size_t(kLine.size()));
  double previousRight = -1;
  for (std::size_t i = 0; i < result.characterBoxes[0].size(); ++i) {
    const CharacterBox& c = result.characterBoxes[0][i];
    EXPECT_EQ(c.text, kLine.mid(int(i), 1).toStdString());
    for (const Point& p : c.points) EXPECT_TRUE(inside(p, box)) << i << " " << p.toString();
    // Character boxes must run left to right without overlap: each left edge lies at or past the
    // previous right edge.
    EXPECT_GE(c.points[0].x, previousRight - 1e-6) << i;
    previousRight = c.points[1].x;
  }
}

TEST_F(PipelineModelTest, ReadsAnUpsideDownLineAndLabelsItFlipped) {
  // Turned by 180 degrees, the line must still read right side up, be labelled portraitDown, and
  // have its character boxes laid from right to left.
  Image page = OrthogonalImageRotator::rotate(testing::renderLine(kLine, 36, 40), 180);
  OcrResult result = pipeline->processOrientedImage(page, "pipeline_full", false, std::nullopt, false);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result.texts[0], kLine.toStdString());
  EXPECT_EQ(result.textOrientations[0], "portraitDown");
  // Flipped, the first character lies at the right end of the box.
  ASSERT_EQ(result.characterBoxes[0].size(), std::size_t(kLine.size()));
  EXPECT_GT(result.characterBoxes[0].front().points[0].x, result.characterBoxes[0].back().points[0].x);
}

TEST_F(PipelineModelTest, ReadsAColumnTopToBottom) {
  const QString column = QStringLiteral("中文阅读器测试");
  Image page = testing::renderColumn(column, 36, 40);
  OcrResult result = pipeline->processOrientedImage(page, "pipeline_full", false, std::nullopt, false);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result.texts[0], column.toStdString());
  // A portrait box gets a landscape label: read top to bottom, it is the flipped quarter turn.
  EXPECT_EQ(result.textOrientations[0], "landscapeUp");
  const auto& characters = result.characterBoxes[0];
  ASSERT_EQ(characters.size(), std::size_t(column.size()));
  for (std::size_t i = 1; i < characters.size(); ++i)
    EXPECT_GT(characters[i].points[0].y, characters[i - 1].points[0].y) << i;
}

// recognizeCandidate must read the detected box, return none for a zero-size box, and also read
// the box found on the page turned by 180 degrees.
TEST_F(PipelineModelTest, QuickCheckCandidate) {
  Image page = testing::renderLine(kLine, 36, 40);
  std::vector<TextBox> boxes = detector->detect(page);
  ASSERT_EQ(boxes.size(), 1u);
  std::optional<RecognitionResult> read = pipeline->recognizeCandidate(page, boxes[0]);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, kLine.toStdString());
  EXPECT_FALSE(pipeline->recognizeCandidate(page, rectBox(5, 5, 0, 0)));
  Image flipped = OrthogonalImageRotator::rotate(page, 180);
  std::vector<TextBox> flippedBoxes = detector->detect(flipped);
  ASSERT_EQ(flippedBoxes.size(), 1u);
  read = pipeline->recognizeCandidate(flipped, flippedBoxes[0]);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, kLine.toStdString());
}

}  // namespace
}  // namespace tessane
