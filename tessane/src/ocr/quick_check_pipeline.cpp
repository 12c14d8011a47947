/*
 * Detects strong boxes on the page, then recognizes up to candidateLimit_ of them in the
 * detector's order. It returns true at the first read that has confidence of at least
 * kMinConfidence and non-empty text.
 */
#include "tessane/src/ocr/quick_check_pipeline.h"

namespace tessane {

QuickCheckResult QuickCheckPipeline::hasHighConfidenceText(const Image& image) {
  DetectionStageSummary summary = detector_.collectHighConfidenceDetections(image);
  int tried = 0;
  for (const DetectionCandidate& candidate : summary.candidates) {
    // The count is compared before it is incremented: with a limit of 3, candidates 0, 1 and 2 are
    // read and the fourth breaks; a limit of 0 reads none.
    if (tried++ >= candidateLimit_) break;
    std::optional<RecognitionResult> read = pipeline_.recognizeCandidate(image, candidate.box);
    if (read && read->confidence >= kMinConfidence && !read->text.empty()) return {true};
  }
  return {false};
}

}  // namespace tessane
