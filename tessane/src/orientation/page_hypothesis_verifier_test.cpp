/*
 * Exercises the hypothesis verifier and the probe-based page orientation selector with hand-built
 * evidence and hand-worked numbers. `readable` sets readability figures with five samples, and
 * `directed` adds per-line direction votes on a fixed readable base. Table-driven cases then pin
 * which correction wins. A change to a weight or threshold shows up as a named failing case.
 */
#include "tessane/src/orientation/page_hypothesis_verifier.h"

#include <gtest/gtest.h>

#include "tessane/src/orientation/page_orientation_selector.h"

namespace tessane {
namespace {

PageHypothesisEvidence readable(int correction, int chars, double confidence, int boxes, int empty) {
  PageHypothesisEvidence e;
  e.correction = correction;
  e.usefulTextChars = chars;
  e.meanRecognitionConfidence = confidence;
  e.detectorCount = boxes;
  e.emptyCount = empty;
  // Five samples make the evidence count as sampled; the last check in Outcomes shows that zero
  // samples decides nothing.
  e.sampleCount = 5;
  return e;
}

// Builds on readable(…, 20, 0.8, 5, 0), so emptyCount is 0 and confidence 0.8 unless a test
// changes them; sampleCount is set to the evaluated count.
PageHypothesisEvidence directed(int correction, int evaluated, int upright, int inverted) {
  PageHypothesisEvidence e = readable(correction, 20, 0.8, 5, 0);
  e.sampleCount = evaluated;
  e.evaluatedCount = evaluated;
  e.decisiveUprightCount = upright;
  e.decisiveInvertedCount = inverted;
  return e;
}

TEST(PageHypothesisVerifierTest, SelectSamples) {
  // The expected indices spread evenly over the count, e.g. 12 gives 0, 2, 4, 7, 9 (12·i/5 rounded
  // down for i = 0..4); counts up to five give every index, and zero or negative counts give none.
  const std::pair<int, std::vector<int>> cases[] = {
      {0, {}}, {-1, {}}, {3, {0, 1, 2}}, {5, {0, 1, 2, 3, 4}}, {6, {0, 1, 2, 3, 4}}, {12, {0, 2, 4, 7, 9}},
      {100, {0, 20, 40, 60, 80}}};
  for (const auto& [count, indices] : cases) EXPECT_EQ(PageHypothesisVerifier::selectSamples(count), indices) << count;
  EXPECT_TRUE(PageHypothesisVerifier::isAntipodal(0, 180));
  EXPECT_TRUE(PageHypothesisVerifier::isAntipodal(270, 90));
  EXPECT_FALSE(PageHypothesisVerifier::isAntipodal(0, 90));
}

TEST(PageHypothesisVerifierTest, Outcomes) {
  const PageHypothesisVerifier verifier;
  // Direction cases: a 0.6 against 0.4 net upright share leads by only 0.2 and keeps the
  // incumbent, and 5 upright of 10 evaluated is a share of 0.5, also too weak to switch.
  struct Case {
    const char* name;
    PageHypothesisEvidence candidate, incumbent;
    int winner;
  } cases[] = {
      {"scores 34 beat 30 as candidate", readable(90, 12, 0.8, 4, 0), readable(0, 10, 0.9, 4, 1), 90},
      {"scores 34 beat 30 as incumbent", readable(90, 10, 0.9, 4, 1), readable(0, 12, 0.8, 4, 0), 0},
      {"a tie keeps the incumbent", readable(90, 10, 0.9, 4, 1), readable(0, 10, 0.9, 4, 1), 0},
      {"nothing anywhere", readable(90, 0, 0.0, 0, 0), readable(0, 0, 0.0, 0, 0), 0},
      {"direction: upright incumbent", directed(180, 3, 0, 3), directed(0, 3, 3, 0), 0},
      {"direction: upright candidate", directed(180, 3, 3, 0), directed(0, 3, 0, 3), 180},
      {"direction lead under 0.3", directed(180, 10, 6, 0), directed(0, 10, 4, 0), 0},
      {"direction share under 0.6", directed(180, 10, 5, 0), directed(0, 10, 0, 0), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(verifier.verify(c.candidate, c.incumbent), c.winner) << c.name;
  // 2·10 + 10·0.9 + 0.5·4 − 1 = 30, and 2·12 + 10·0.8 + 0.5·4 − 0 = 34, the figures the score
  // cases above rely on.
  EXPECT_DOUBLE_EQ(PageHypothesisVerifier::score(readable(0, 10, 0.9, 4, 1)), 30);
  EXPECT_DOUBLE_EQ(PageHypothesisVerifier::score(readable(0, 12, 0.8, 4, 0)), 34);

  // Two decisive votes in all: the raw readings decide, and a lead of 0.05 is not enough.
  PageHypothesisEvidence a = directed(0, 4, 1, 0), b = directed(180, 4, 0, 1);
  // Raising b's confidence by 0.05/0.3 moves its raw score by exactly 0.05, which the next check
  // confirms: confidence enters rawScore with weight 0.3 here.
  a.meanRecognitionConfidence = 0.8;
  b.meanRecognitionConfidence = 0.8 + 0.05 / 0.3;
  EXPECT_NEAR(PageHypothesisVerifier::rawScore(b) - PageHypothesisVerifier::rawScore(a), 0.05, 1e-9);
  EXPECT_EQ(verifier.verify(b, a), 0);
  // directed already left emptyCount at 0, so only the incumbent's two empty lines matter,
  // widening b's lead from 0.05 to 0.35.
  b.emptyCount = 0;
  a.emptyCount = 2;  // the incumbent's raw score falls by 0.3
  EXPECT_EQ(verifier.verify(b, a), 180);
  // Same scores, but a candidate with no samples cannot win.
  b.sampleCount = 0;
  EXPECT_EQ(verifier.verify(b, a), 0) << "without samples nothing is decided";
}

TEST(PageOrientationSelectorTest, Scoring) {
  // 100 wide and 200 high, so portrait at angle 0 and landscape once turned by 90.
  const Image portrait = Image::filled(100, 200, 3, {});
  PageOrientationSelection upright = PageOrientationSelector::selectionFor(0, portrait, {0.9, 0.8, 0.8, 0.7}, 0.9);
  PageOrientationSelection sideways = PageOrientationSelector::selectionFor(90, portrait, {0.95, 0.9}, 0.95);
  // Top three of 0.9, 0.8, 0.8, 0.7 sum to 2.5 while all four count as candidates; the sideways
  // probe sums 0.95 + 0.9 = 1.85.
  EXPECT_DOUBLE_EQ(upright.score, 2.5);
  EXPECT_EQ(upright.candidateCount, 4);
  EXPECT_FALSE(upright.isLandscape);
  EXPECT_DOUBLE_EQ(sideways.score, 1.85);
  EXPECT_TRUE(sideways.isLandscape);
  EXPECT_TRUE(upright.ordersAbove(sideways));

  // Fields in aggregate order: angle, isLandscape, candidateCount, score, maxDetectionScore.
  struct Case {
    const char* name;
    PageOrientationSelection zero, ninety;
    bool ninetyWins;
  } cases[] = {
      {"equal in all: 0 stays", {0, false, 1, 1.5, 0.8}, {90, true, 1, 1.5, 0.8}, false},
      {"no candidates: the better box", {0, false, 0, 0, 0.5}, {90, true, 0, 0, 0.6}, true},
      {"nothing scored at all", {0, false, 0, 0, 0}, {90, true, 0, 0, 0}, false},
      {"a higher score", {0, false, 3, 1.5, 0.9}, {90, true, 3, 1.6, 0.6}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ninety.ordersAbove(c.zero), c.ninetyWins) << c.name;
    // No selection orders above itself, which is what lets select keep the first probe on a full
    // tie.
    EXPECT_FALSE(c.zero.ordersAbove(c.zero)) << c.name;
  }
}

}  // namespace
}  // namespace tessane
