#pragma once
// Decides between two quarter-turn hypotheses of a page from a few lines read at each: by line
// direction when the two are antipodal, else by how much readable text each gave. Every
// undecided case keeps the incumbent (the page classifier's correction).

#include <vector>

#include <nlohmann/json.hpp>

#include "tessane/src/orientation/orientation_policy.h"

namespace tessane {

struct PageHypothesisEvidence {
  int correction = 0;
  int detectorCount = 0;
  int usefulTextChars = 0;  // UTF-16 code units of the trimmed non-empty lines
  double meanRecognitionConfidence = 0.0;
  int emptyCount = 0;
  double lineFlipFraction = 0.0;
  int sampleCount = 0;
  int evaluatedCount = 0;
  int decisiveUprightCount = 0;
  int decisiveInvertedCount = 0;
  bool recognitionIsRaw = true;

  bool hasDirectionEvidence(const OrientationPolicy& policy = {}) const;
  // (upright − inverted) / evaluated, 0 without evaluated lines.
  double netUprightShare() const;
  nlohmann::ordered_json toJson() const;
};

class PageHypothesisVerifier {
 public:
  explicit PageHypothesisVerifier(OrientationPolicy policy = {}) : policy_(policy) {}

  // The winning correction: the candidate's only on positive evidence.
  int verify(const PageHypothesisEvidence& candidate, const PageHypothesisEvidence& incumbent) const;

  // Ascending indices of at most five lines spread over `count` regions.
  static std::vector<int> selectSamples(int count, int maxSamples = 5);
  static bool isAntipodal(int a, int b);

  // 2 · chars + 10 · confidence + 0.5 · boxes − empty lines.
  static double score(const PageHypothesisEvidence& evidence);
  // The sample's readability in 0 .. 1.
  static double rawScore(const PageHypothesisEvidence& evidence);

 private:
  int antipodal(const PageHypothesisEvidence& candidate, const PageHypothesisEvidence& incumbent) const;

  OrientationPolicy policy_;
};

}  // namespace tessane
