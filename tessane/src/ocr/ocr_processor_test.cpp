/*
 * Runs OcrProcessor end to end on scripted model sessions, so the detector, classifier and
 * page-classifier runs on each path can be counted and closing can be seen. Scripted builds the
 * processor from four sessions whose outputs follow the input shapes: the detector sees evenly
 * spaced horizontal bands, every line reads "ab", every line classifies upright and the page
 * classifier returns fixed scores. A last test checks the JSON that PlatformResultMapper builds
 * for one line.
 */
#include "tessane/src/ocr/ocr_processor.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>

#include "tessane/src/ocr/platform_result_mapper.h"
#include "tessane/src/recognition/testdata/scripted_session.h"

namespace tessane {
namespace {

using testing::ScriptedModelSession;

// Index 0 is the CTC blank, as in a loaded dictionary; readsAb emits indices 1 and 2 for "a" and
// "b".
const std::vector<std::string> kChars = {"blank", "a", "b", " "};

// `lines` horizontal text bands across the middle of whatever the detector is given.
ModelTensor bands(std::span<const std::int64_t> shape, int lines) {
  // Shape is read as N, C, H, W. Example: h = 480 and lines = 3 give pitch 120, so the bands cover
  // rows 100 to 139, 220 to 259 and 340 to 379, each across the middle three quarters of the
  // width. With lines = 0 the map stays all zero.
  const int h = int(shape[2]), w = int(shape[3]);
  std::vector<float> map(std::size_t(w) * h, 0.0f);
  const int pitch = h / (lines + 1);
  for (int i = 1; i <= lines; ++i)
    for (int y = i * pitch - pitch / 6; y < i * pitch + pitch / 6; ++y)
      for (int x = w / 8; x < 7 * w / 8; ++x) map[std::size_t(y) * w + x] = 0.9f;
  return ModelTensor(std::move(map), {1, 1, h, w});
}

// Every line reads "ab" at 0.9.
RecognitionSteps readsAb(std::span<const std::int64_t> shape) {
  // One step per 8 input columns, two floats per step: a character index and its score. Steps 0
  // and 2 carry "a" and "b", with blanks in between and after, so a crop needs at least three
  // steps to decode to "ab".
  const int n = int(shape[0]), t = int(shape[3] / 8);
  std::vector<float> data(std::size_t(n) * t * 2, 0.0f);
  for (int i = 0; i < n; ++i)
    for (int s = 0; s < t; ++s) {
      data[(std::size_t(i) * t + s) * 2] = s == 0 ? 1.0f : s == 2 ? 2.0f : 0.0f;
      data[(std::size_t(i) * t + s) * 2 + 1] = 0.9f;
    }
  return RecognitionSteps(std::move(data), n, t, int(kChars.size()));
}

// Tests read run and close counts through these raw pointers after build hands the sessions to
// OcrModelResources. Because build takes ownership, it is called once per Scripted. After the
// processor is destroyed the pointers no longer refer to live sessions, so QuickCheckAndClose
// counts recognition closes through a callback.
struct Scripted {
  ScriptedModelSession* det = new ScriptedModelSession;
  ScriptedModelSession* rec = new ScriptedModelSession;
  ScriptedModelSession* cls = new ScriptedModelSession;
  ScriptedModelSession* doc = new ScriptedModelSession;
  int lines = 3;
  // One score per page orientation; here the first clearly leads.
  std::vector<float> pageScores{0.9f, 0.05f, 0.03f, 0.02f};

  std::unique_ptr<OcrProcessor> build(bool withPageClassifier, OcrProcessingOptions options = {},
                                      std::shared_ptr<OcrDebugSession> debug = nullptr) {
    // The lambdas capture this, so lines and pageScores are read on each run rather than copied at
    // build.
    det->output = [this](std::span<const std::int64_t> shape) { return bands(shape, lines); };
    rec->steps = readsAb;
    // Two scores per line for a batch of shape[0] lines, class 0 at 0.95 each time.
    cls->output = [](std::span<const std::int64_t> shape) {
      std::vector<float> out;
      for (int i = 0; i < shape[0]; ++i) out.insert(out.end(), {0.95f, 0.05f});
      return ModelTensor(std::move(out), {shape[0], 2});
    };
    doc->output = [this](std::span<const std::int64_t>) { return ModelTensor(pageScores, {1, 4}); };
    OcrProcessor::Stages stages;
    stages.resources = std::make_unique<OcrModelResources>(
        std::unique_ptr<ModelSession>(det), std::unique_ptr<ModelSession>(rec), std::unique_ptr<ModelSession>(cls),
        std::unique_ptr<ModelSession>(doc));
    stages.detector = std::make_unique<TextDetector>(*det, std::nullopt, debug);
    stages.recognizer = std::make_unique<TextRecognizer>(*rec, kChars, nullptr, RecognitionBatchPolicy{}, debug);
    stages.textClassifier = std::make_unique<TextClassifier>(*cls, OrientationPolicy{}, nullptr, 1, debug);
    if (withPageClassifier)
      stages.documentOrientationClassifier =
          std::make_unique<DocumentOrientationClassifier>(*doc, DocOriModelManifest{});
    OcrProcessor::Settings settings;
    settings.hasClassificationModel = true;
    settings.debugSession = debug;
    settings.options = options;
    return std::make_unique<OcrProcessor>(std::move(stages), std::move(settings));
  }
};

const Image kPage = Image::filled(640, 480, 3, {255, 255, 255, 255});

TEST(OcrProcessorTest, DetectionsPerPath) {
  struct Case {
    const char* name;
    bool pageClassifier;
    bool skipOrientation;
    int detections;  // detector runs for one page
  } cases[] = {
      // Two probes, the line check's frame (reused by deskew and the pipeline).
      {"selector", false, false, 3},
      // A decisive verdict checked on its lines: that frame serves deskew and recognition.
      {"decisive page classifier", true, false, 1},
      {"orientation skipped", true, true, 1},
  };
  for (const auto& c : cases) {
    Scripted scripted;
    OcrProcessingOptions options;
    options.skipOrientationDetection = c.skipOrientation;
    auto processor = scripted.build(c.pageClassifier, options);
    OcrResult result = processor->processImage(kPage, false);
    EXPECT_EQ(scripted.det->runs, c.detections) << c.name;
    EXPECT_EQ(scripted.doc->runs, c.pageClassifier && !c.skipOrientation ? 1 : 0) << c.name;
    ASSERT_EQ(result.size(), 3u) << c.name;
    EXPECT_EQ(result.texts[0], "ab");
    EXPECT_EQ(result.textOrientations[0], "portraitUp");
  }
}

TEST(OcrProcessorTest, UncertainVerdictIsVerifiedAgainstTheRunnerUp) {
  Scripted scripted;
  scripted.pageScores = {0.45f, 0.1f, 0.4f, 0.05f};  // runner-up: turned by 180
  auto processor = scripted.build(true);
  OcrResult result = processor->processImage(kPage, false);
  // The incumbent and the alternative each get a frame; the lines upright at 0 keep it.
  EXPECT_EQ(scripted.det->runs, 2);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result.textOrientations[0], "portraitUp");
}

TEST(OcrProcessorTest, QuickCheckAndClose) {
  Scripted scripted;
  // With no bands the detector finds nothing, so the recogniser never runs.
  scripted.lines = 0;
  auto processor = scripted.build(false);
  int recognitionCloses = 0;
  // Counting through a callback lets the close be checked after processor.reset() has destroyed
  // the session.
  scripted.rec->onClose = [&] { ++recognitionCloses; };
  EXPECT_FALSE(processor->hasHighConfidenceText(kPage).hasText);
  EXPECT_EQ(scripted.rec->runs, 0) << "nothing strong enough to read";
  EXPECT_TRUE(processor->processImage(kPage, false).empty());
  processor->close();
  EXPECT_EQ(scripted.det->closes, 1);
  EXPECT_EQ(scripted.doc->closes, 1);
  EXPECT_THROW(processor->processImage(kPage, false), StateError);
  processor.reset();
  EXPECT_EQ(recognitionCloses, 1) << "closed once, not again when the processor goes";
}

TEST(OcrProcessorTest, DumpsEveryStage) {
  QTemporaryDir dir;
  auto debug = OcrDebugSession::create(dir.path().toStdString());
  ASSERT_TRUE(debug);
  Scripted scripted;
  scripted.lines = 8;  // more than one classifier group of six
  auto processor = scripted.build(false, {}, debug);
  Image page = Image::filled(640, 960, 3, {255, 255, 255, 255});
  ASSERT_EQ(processor->processImage(page, false).size(), 8u);
  const std::filesystem::path latest = debug->directory();
  // The 007 files exist only if the eighth line reached the classifier, that is, if the second
  // group of six was dumped too.
  for (const char* file : {"00_source/source.png", "00_source/page_orientation.json",
                           "00_source/deskew_analysis.json", "02_crops/000_crop.png", "02_crops/boxes.json",
                           "02_classifier/000_crop.png", "02_classifier/007_crop.png",
                           "02_classifier/007_model_input.png", "02_classifier/007_meta.json",
                           "03_recognizer/000_crop.png", "03_recognizer/007_meta.json",
                           "04_results/final_results.json"})
    EXPECT_TRUE(std::filesystem::exists(latest / file)) << file;
}

TEST(PlatformResultMapperTest, TextBlocks) {
  // An empty result maps to an empty array.
  EXPECT_EQ(PlatformResultMapper::toPlatformTextBlocks({}), nlohmann::ordered_json::array());
  OcrResult result;
  result.boxes.push_back({{{1, 2}, {11, 2}, {11, 7}, {1, 7}}});
  result.texts.push_back("中a");
  result.confidences.push_back(0.75);
  result.characterBoxes.push_back({{"中", 0.5, {{1, 2}, {6, 2}, {6, 7}, {1, 7}}}});
  result.textOrientations.push_back("portraitDown");
  const nlohmann::ordered_json blocks = PlatformResultMapper::toPlatformTextBlocks(result);
  ASSERT_EQ(blocks.size(), 1u);
  // Keys keep their insertion order and coordinates print as floats. boundingBox is the min and
  // max of the four points: here left 1, top 2, right 11, bottom 7.
  EXPECT_EQ(blocks[0].dump(),
            R"({"text":"中a","confidence":0.75,"textOrientation":"portraitDown","points":[{"x":1.0,"y":2.0},)"
            R"({"x":11.0,"y":2.0},{"x":11.0,"y":7.0},{"x":1.0,"y":7.0}],"boundingBox":{"left":1.0,"top":2.0,)"
            R"("right":11.0,"bottom":7.0},"characters":[{"text":"中","confidence":0.5,"points":[{"x":1.0,)"
            R"("y":2.0},{"x":6.0,"y":2.0},{"x":6.0,"y":7.0},{"x":1.0,"y":7.0}]}]})");
}

}  // namespace
}  // namespace tessane
