#pragma once
// Turns the page classifier's prediction into the quarter turn to apply, and, when the verdict
// is not firm, the runner-up's turn as the alternative to verify.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tessane/src/image/image.h"
#include "tessane/src/orientation/document_orientation_classifier.h"
#include "tessane/src/orientation/orientation_policy.h"
#include "tessane/src/orientation/page_orientation_prediction.h"

namespace tessane {

struct PageOrientationDecision {
  int clockwiseCorrection = 0;
  // "legacy_fallback_no_doc_model", "decisive_classifier", "uncertain_classifier" or
  // "contradictory_line_evidence".
  std::string reason;
  bool isFallback = false;
  std::optional<PageOrientationPrediction> prediction;
  std::optional<int> alternateCorrection;

  nlohmann::ordered_json toJson() const;
};

class PageOrientationService {
 public:
  // The classifier may be null (no page-orientation model).
  PageOrientationService(OrientationPolicy policy, DocumentOrientationClassifier* classifier)
      : policy_(policy), classifier_(classifier) {}

  PageOrientationDecision decide(const Image& image);
  // The decision from a prediction, as `decide` makes it.
  static PageOrientationDecision decisionFor(const PageOrientationPrediction& prediction);
  // A firm verdict that a sample of lines contradicts becomes a fallback with the runner-up as
  // alternative; anything else stays as it is.
  static PageOrientationDecision withContradictoryEvidence(const PageOrientationDecision& decision,
                                                           bool contradicted);

 private:
  OrientationPolicy policy_;
  DocumentOrientationClassifier* classifier_;
};

}  // namespace tessane
