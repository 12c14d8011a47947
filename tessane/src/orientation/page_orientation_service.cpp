/*
 * Builds and serializes orientation decisions. decide asks the classifier when there is one.
 * decisionFor always keeps the classifier's correction and adds the runner-up's correction as an
 * alternative only for a non-decisive prediction. withContradictoryEvidence demotes a firm
 * decision in the same way.
 */
#include "tessane/src/orientation/page_orientation_service.h"

namespace tessane {

nlohmann::ordered_json PageOrientationDecision::toJson() const {
  nlohmann::ordered_json json = {{"clockwiseCorrection", clockwiseCorrection},
                                 {"reason", reason},
                                 {"isFallback", isFallback}};
  // Absent optionals are left out of the JSON rather than written as null.
  if (prediction) json["prediction"] = prediction->toJson();
  if (alternateCorrection) json["alternateCorrection"] = *alternateCorrection;
  return json;
}

PageOrientationDecision PageOrientationService::decisionFor(const PageOrientationPrediction& prediction) {
  if (prediction.isDecisive())
    return {prediction.clockwiseCorrection(), "decisive_classifier", false, prediction, std::nullopt};
  return {prediction.clockwiseCorrection(), "uncertain_classifier", true, prediction,
          correctionForSourceAngle(prediction.runnerUpSourceAngle())};
}

PageOrientationDecision PageOrientationService::decide(const Image& image) {
  // Without a model there is no turn and nothing to verify: correction 0, fallback, no
  // alternative.
  if (!classifier_) return {0, "legacy_fallback_no_doc_model", true, std::nullopt, std::nullopt};
  return decisionFor(classifier_->predict(image));
}

PageOrientationDecision PageOrientationService::withContradictoryEvidence(
    const PageOrientationDecision& decision, bool contradicted) {
  // Only firm decisions backed by a prediction are demoted; uncertain or model-less ones come back
  // unchanged even when contradicted.
  if (!contradicted || decision.isFallback || !decision.prediction) return decision;
  return {decision.clockwiseCorrection, "contradictory_line_evidence", true, decision.prediction,
          correctionForSourceAngle(decision.prediction->runnerUpSourceAngle())};
}

}  // namespace tessane
