#pragma once
// The one set of orientation thresholds shared by the line classifier, the recognition
// pipeline and the page-orientation stages.

namespace tessane {

struct OrientationPolicy {
  double lineDecisiveScore = 0.75;
  double lineFlipScore = 0.75;
  double lineMinMargin = 0.0;
  int maxRetryCrops = 8;
  int maxRetryPixels = 122880;
  int maxDecisiveRetries = 2;
  double decisiveRetryConfidence = 0.3;
  double retryImprovementMargin = 0.05;
  int maxCandidateRetries = 1;
  double weakLineConfidence = 0.55;
  double candidateImprovementMargin = 0.05;
  int maxHypothesisSamples = 5;
  int minEvaluatedLines = 1;
  int minDirectionVotes = 3;
  double minDirectionShare = 0.6;
  double minDirectionLead = 0.3;
  double minRawScoreLead = 0.08;

  bool operator==(const OrientationPolicy&) const = default;
};

}  // namespace tessane
