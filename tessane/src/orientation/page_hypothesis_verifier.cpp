/*
 * Chooses between two page-orientation hypotheses, a candidate and the incumbent, from evidence
 * gathered by running OCR on each turned page. Hypotheses that are not opposite are settled by a
 * weighted score of text, confidence and detections. Opposite ones (180 apart) are settled first
 * by line-direction votes under the policy's thresholds, then by a normalised raw score. Every tie
 * or weak lead keeps the incumbent. selectSamples spreads the line indices used to gather the
 * evidence.
 */
#include "tessane/src/orientation/page_hypothesis_verifier.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tessane {

// True when enough lines were evaluated and at least one gave a decisive direction.
bool PageHypothesisEvidence::hasDirectionEvidence(const OrientationPolicy& policy) const {
  return evaluatedCount >= policy.minEvaluatedLines &&
         decisiveUprightCount + decisiveInvertedCount >= 1;
}

// For example, 6 upright and 1 inverted over 10 evaluated lines gives 0.5. The share is negative
// when inverted lines dominate.
double PageHypothesisEvidence::netUprightShare() const {
  return evaluatedCount == 0
             ? 0.0
             : double(decisiveUprightCount - decisiveInvertedCount) / evaluatedCount;
}

nlohmann::ordered_json PageHypothesisEvidence::toJson() const {
  return {{"correction", correction},
          {"detectorCount", detectorCount},
          {"usefulTextChars", usefulTextChars},
          {"meanRecognitionConfidence", meanRecognitionConfidence},
          {"emptyCount", emptyCount},
          {"lineFlipFraction", lineFlipFraction},
          {"sampleCount", sampleCount},
          {"evaluatedCount", evaluatedCount},
          {"decisiveUprightCount", decisiveUprightCount},
          {"decisiveInvertedCount", decisiveInvertedCount},
          {"recognitionIsRaw", recognitionIsRaw},
          {"uprightSupport", netUprightShare()}};
}

// Small counts take every index. Otherwise the indices are evenly spaced: count 12 with maxSamples
// 5 gives floor(2.4 · i) = 0, 2, 4, 7, 9.
std::vector<int> PageHypothesisVerifier::selectSamples(int count, int maxSamples) {
  std::vector<int> indices;
  if (count <= 0) return indices;
  if (count <= maxSamples) {
    for (int i = 0; i < count; ++i) indices.push_back(i);
    return indices;
  }
  for (int i = 0; i < maxSamples; ++i) {
    const int index = std::clamp(int(std::floor(double(count) / maxSamples * i)), 0, count - 1);
    if (indices.empty() || indices.back() != index) indices.push_back(index);
  }
  return indices;
}

// For example, 90 and 270 differ by 180 and are antipodal, as are 0 and 180.
bool PageHypothesisVerifier::isAntipodal(int a, int b) { return std::abs(a - b) % 360 == 180; }

// For example, 10 useful characters, confidence 0.9, 4 detections and 1 empty line score 20 + 9 +
// 2 − 1 = 30.
double PageHypothesisVerifier::score(const PageHypothesisEvidence& e) {
  return 2.0 * e.usefulTextChars + 10.0 * e.meanRecognitionConfidence + 0.5 * e.detectorCount -
         e.emptyCount;
}

// Each part is capped, so the result lies in 0..1. For example, n = 5 with 1 empty, 50 characters
// and confidence 0.8 gives 0.48 + 0.24 + 0.05 = 0.77.
double PageHypothesisVerifier::rawScore(const PageHypothesisEvidence& e) {
  const double n = e.sampleCount;
  const double empty = std::clamp(double(e.emptyCount), 0.0, n);
  const double chars = std::clamp(double(e.usefulTextChars), 0.0, 20.0 * n);
  const double conf = std::clamp(e.meanRecognitionConfidence, 0.0, 1.0);
  return (n - empty) / n * 0.6 + conf * 0.3 + chars / (20.0 * n) * 0.1;
}

int PageHypothesisVerifier::verify(const PageHypothesisEvidence& candidate,
                                   const PageHypothesisEvidence& incumbent) const {
  // With nothing found on either page, there is nothing to prefer over the incumbent.
  if (candidate.usefulTextChars == 0 && incumbent.usefulTextChars == 0 &&
      candidate.detectorCount == 0 && incumbent.detectorCount == 0)
    return incumbent.correction;
  if (isAntipodal(candidate.correction, incumbent.correction)) return antipodal(candidate, incumbent);
  // An equal score keeps the incumbent.
  return score(candidate) > score(incumbent) ? candidate.correction : incumbent.correction;
}

// b is the candidate and a the incumbent, matching the call in verify.
int PageHypothesisVerifier::antipodal(const PageHypothesisEvidence& b,
                                      const PageHypothesisEvidence& a) const {
  // Line direction first: it tells antipodal hypotheses apart.
  auto directionWinner = [&]() -> std::optional<bool> {  // true: the candidate
    const int votes = a.decisiveUprightCount + a.decisiveInvertedCount + b.decisiveUprightCount +
                      b.decisiveInvertedCount;
    // Too few decisive votes across both hypotheses leaves direction undecided.
    if (votes < policy_.minDirectionVotes) return std::nullopt;
    // The incumbent needs decisive lines, and the candidate must also meet minEvaluatedLines.
    if (a.evaluatedCount == 0 || a.decisiveUprightCount + a.decisiveInvertedCount == 0 ||
        !b.hasDirectionEvidence(policy_))
      return std::nullopt;
    const double shareA = a.netUprightShare(), shareB = b.netUprightShare();
    // For example, a candidate share of 0.6 against an incumbent share of −0.2 leads by 0.8 ≥ 0.3
    // and reaches 0.6 ≥ 0.6, so the candidate wins.
    if (std::fabs(shareA - shareB) < policy_.minDirectionLead || shareA == shareB) return std::nullopt;
    const bool candidateLeads = shareB > shareA;
    if ((candidateLeads ? shareB : shareA) < policy_.minDirectionShare) return std::nullopt;
    return candidateLeads;
  };
  if (std::optional<bool> winner = directionWinner()) return *winner ? b.correction : a.correction;

  // rawScore divides by the sample count, so a hypothesis without samples keeps the incumbent.
  if (a.sampleCount == 0 || b.sampleCount == 0) return a.correction;
  const double rawA = rawScore(a), rawB = rawScore(b);
  // A raw-score lead below minRawScoreLead is treated as a tie, and the incumbent stays.
  if (rawA == rawB || std::fabs(rawA - rawB) < policy_.minRawScoreLead) return a.correction;
  return rawB > rawA ? b.correction : a.correction;
}

}  // namespace tessane
