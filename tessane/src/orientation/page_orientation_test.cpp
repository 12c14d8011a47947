/*
 * Pins the page classifier path end to end. It tests decoding of the four probabilities into a
 * prediction, the service's decision rules and their demotion by contradicting line evidence, and
 * the exact text of each validation failure. It also covers the classifier's preprocessing layout
 * and output checks, run against a scripted model session whose answer the test swaps between
 * calls.
 */
#include "tessane/src/orientation/page_orientation_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tessane/src/recognition/testdata/scripted_session.h"

namespace tessane {
namespace {

// Only DocumentOrientationException is turned into text; any other exception escapes and fails the
// test.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const DocumentOrientationException& e) {
    return e.toString();
  }
  return "no failure";
}

TEST(PageOrientationTest, DecisionRules) {
  struct Case {
    std::vector<double> scores;
    bool decisive;
    int observed, correction;
    const char* reason;
    std::optional<int> alternate;
  } cases[] = {
      {{0.7, 0.1, 0.1, 0.1}, true, 0, 0, "decisive_classifier", {}},
      {{0.1, 0.6, 0.2, 0.1}, true, 90, 270, "decisive_classifier", {}},
      {{0.1, 0.1, 0.1, 0.7}, true, 270, 90, "decisive_classifier", {}},
      {{0.5, 0.3, 0.1, 0.1}, false, 0, 0, "uncertain_classifier", 270},
      {{0.4, 0.1, 0.4, 0.1}, false, 0, 0, "uncertain_classifier", 180},
      {{0.56, 0.1, 0.3, 0.04}, true, 0, 0, "decisive_classifier", {}},
      {{0.52, 0.48, 0.0, 0.0}, false, 0, 0, "uncertain_classifier", 270},  // under 0.55
      {{0.0, 0.0, 0.58, 0.42}, true, 180, 180, "decisive_classifier", {}},
  };
  for (const auto& c : cases) {
    PageOrientationPrediction p = decodeDocOriOutput(c.scores);
    EXPECT_EQ(p.isDecisive(), c.decisive) << c.scores[0] << " " << c.scores[1];
    EXPECT_EQ(p.observedSourceAngle(), c.observed);
    EXPECT_EQ(p.clockwiseCorrection(), c.correction);
    PageOrientationDecision d = PageOrientationService::decisionFor(p);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.isFallback, !c.decisive);
    EXPECT_EQ(d.alternateCorrection, c.alternate) << c.scores[0] << " " << c.scores[1];
  }
  EXPECT_EQ(decodeDocOriOutput({0.4, 0.1, 0.4, 0.1}).runnerUpSourceAngle(), 180);
  EXPECT_NEAR(decodeDocOriOutput({0.5, 0.3, 0.1, 0.1}).margin(), 0.2, 1e-12);
  // ordered_json keeps insertion order, so "scores" stays the first key.
  EXPECT_EQ(decodeDocOriOutput({0.5, 0.3, 0.1, 0.1}).toJson().begin().key(), "scores");

  PageOrientationService none(OrientationPolicy{}, nullptr);
  PageOrientationDecision fallback = none.decide(Image::filled(10, 10, 3, {}));
  EXPECT_EQ(fallback.reason, "legacy_fallback_no_doc_model");
  EXPECT_TRUE(fallback.isFallback);
  EXPECT_EQ(fallback.clockwiseCorrection, 0);
  // The fallback has no prediction, so its JSON has no "prediction" key.
  EXPECT_FALSE(fallback.toJson().contains("prediction"));
}

TEST(PageOrientationTest, ContradictoryEvidence) {
  const PageOrientationDecision decisive =
      PageOrientationService::decisionFor(decodeDocOriOutput({0.7, 0.05, 0.2, 0.05}));
  // Runner-up of {0.7, 0.05, 0.2, 0.05} is 180, whose correction is 180; the applied correction
  // stays 0.
  PageOrientationDecision contradicted = PageOrientationService::withContradictoryEvidence(decisive, true);
  EXPECT_EQ(contradicted.clockwiseCorrection, 0);
  EXPECT_EQ(contradicted.reason, "contradictory_line_evidence");
  EXPECT_TRUE(contradicted.isFallback);
  EXPECT_EQ(contradicted.alternateCorrection, 180);
  EXPECT_EQ(PageOrientationService::withContradictoryEvidence(decisive, false).reason, "decisive_classifier");
  const PageOrientationDecision uncertain =
      PageOrientationService::decisionFor(decodeDocOriOutput({0.5, 0.3, 0.1, 0.1}));
  // An uncertain decision is already a fallback and keeps its own reason.
  EXPECT_EQ(PageOrientationService::withContradictoryEvidence(uncertain, true).reason, "uncertain_classifier");
}

TEST(PageOrientationTest, MalformedOutputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
    const char* message;  // empty: accepted
  } cases[] = {
      {{0.4, 0.3, 0.2, 0.102}, "DocumentOrientationException: Malformed document-orientation probabilities: "
                               "[0.4, 0.3, 0.2, 0.102]"},
      {{0.4, 0.3, 0.2, 0.1009}, ""},
      {{0.51, 0.3, 0.2, -0.01}, "DocumentOrientationException: Malformed document-orientation probabilities: "
                                "[0.51, 0.3, 0.2, -0.01]"},
      {{nan, 0.3, 0.2, 0.5}, "DocumentOrientationException: Non-finite document-orientation scores: "
                             "[NaN, 0.3, 0.2, 0.5]"},
      {{0.5, 0.5}, "DocumentOrientationException: Expected 4 document-orientation outputs, got 2"},
  };
  // An empty expected message means the values must decode without throwing.
  for (const auto& c : cases)
    EXPECT_EQ(failureOf([&] { decodeDocOriOutput(c.values); }), *c.message ? c.message : "no failure");
  EXPECT_EQ(failureOf([] { PageOrientationPrediction({0.5, 0.5, 0, 0}, {0, 90}, "p", false); }),
            "DocumentOrientationException: Expected 4 class-order entries, got 2");
}

TEST(DocumentOrientationClassifierTest, PreprocessAndPredict) {
  EXPECT_EQ(DocumentOrientationClassifier::resizedSize(1000, 500), (std::pair{512, 256}));
  // The scripted answer is captured by reference, so reassigning it below changes what the session
  // returns to later predict calls.
  EXPECT_EQ(DocumentOrientationClassifier::resizedSize(100, 30000), (std::pair{256, 4096}));

  testing::ScriptedModelSession session;
  std::vector<std::int64_t> seenShape;
  ModelTensor answer({0.1f, 0.1f, 0.7f, 0.1f}, {1, 4});
  session.output = [&](std::span<const std::int64_t> shape) {
    seenShape.assign(shape.begin(), shape.end());
    return answer;
  };
  DocumentOrientationClassifier classifier(session, DocOriModelManifest{});

  // A page red on the left half, blue on the right: the crop's planes are R, G, B.
  Image page = Image::filled(1000, 500, 3, {255, 0, 0, 255});
  // Turns the right half blue, so the centre of the crop is red on the left and blue on the right.
  for (int y = 0; y < 500; ++y)
    for (int x = 500; x < 1000; ++x) page.setPixel(x, y, {0, 0, 255, 255});
  std::vector<float> tensor = classifier.preprocess(page);
  // 3 planes of 224×224 = 150528 floats, one plane per colour.
  ASSERT_EQ(tensor.size(), 150528u);
  const std::size_t plane = 224 * 224;
  // Channel values are scaled to 0..1, then normalized per plane by the shown mean and divisor.
  EXPECT_NEAR(tensor[0], (1 - 0.485) / 0.229, 1e-5) << "red plane first, left of the crop";
  EXPECT_NEAR(tensor[2 * plane], (0 - 0.406) / 0.225, 1e-5);
  EXPECT_NEAR(tensor[2 * plane + 223], (1 - 0.406) / 0.225, 1e-5) << "blue at the crop's right";

  PageOrientationPrediction p = classifier.predict(page);
  EXPECT_EQ(seenShape, (std::vector<std::int64_t>{1, 3, 224, 224}));
  // Class 2 wins with 0.7, i.e. source angle 180, and its correction is 180.
  EXPECT_EQ(p.clockwiseCorrection(), 180);

  answer = ModelTensor({0.25f, 0.25f, 0.25f, 0.25f}, {4});
  EXPECT_EQ(failureOf([&] { classifier.predict(page); }),
            "DocumentOrientationException: Expected document classifier output [1,4], got [4]");
  answer = ModelTensor({0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, {1, 5});
  EXPECT_EQ(failureOf([&] { classifier.predict(page); }),
            "DocumentOrientationException: Expected document classifier output [1,4], got [1, 5]");
  // The session's own error text appears as the cause in parentheses.
  session.output = [](std::span<const std::int64_t>) -> ModelTensor { throw std::runtime_error("boom"); };
  EXPECT_EQ(failureOf([&] { classifier.predict(page); }),
            "DocumentOrientationException: Document-orientation inference failed (boom)");
  EXPECT_EQ(failureOf([&] { classifier.preprocess(Image::filled(0, 300, 3, {})); }),
            "DocumentOrientationException: Invalid page dimensions 0x300");
}

}  // namespace
}  // namespace tessane
