/*
 * Validates the page-orientation model's four class scores and reads them out. decodeDocOriOutput
 * checks raw model output: count, finiteness, each value in 0..1, and a sum within 0.001 of 1. It
 * then marks the output decisive from the top score and its lead and builds a prediction with the
 * fixed class order 0, 90, 180, 270. The constructor re-checks count and finiteness for other
 * callers. Every accessor goes through bestIndex or runnerUpIndex, so ties resolve to the lower
 * class index throughout.
 */
#include "tessane/src/orientation/page_orientation_prediction.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "tessane/src/infrastructure/text_format.h"
#include "tessane/src/orientation/doc_ori_model_manifest.h"

namespace tessane {

namespace {

// Formats numbers for error messages, e.g. {0.4, 0.1} becomes "[0.4, 0.1]"; formatDouble decides
// each number's text.
std::string listText(const std::vector<double>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + formatDouble(values[i]);
  return text + "]";
}

bool allFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// Worked values: 0 → 0, 90 → 270, 180 → 180, 270 → 90. The +360 and second modulo keep the result
// in 0..359 when 360 − sourceAngle is negative, e.g. 450 gives −90 and then 270.
int correctionForSourceAngle(int sourceAngle) { return ((360 - sourceAngle) % 360 + 360) % 360; }

PageOrientationPrediction::PageOrientationPrediction(std::vector<double> scores,
                                                     std::vector<int> classOrder,
                                                     std::string profileId, bool isDecisive)
    : scores_(std::move(scores)),
      classOrder_(std::move(classOrder)),
      profileId_(std::move(profileId)),
      isDecisive_(isDecisive) {
  // Checks run in this order, so a wrong score count is reported before a wrong class-order count
  // or a NaN.
  if (scores_.size() != 4)
    throw DocumentOrientationException("Expected 4 document-orientation scores, got " +
                                       std::to_string(scores_.size()));
  if (classOrder_.size() != 4)
    throw DocumentOrientationException("Expected 4 class-order entries, got " +
                                       std::to_string(classOrder_.size()));
  if (!allFinite(scores_))
    throw DocumentOrientationException("Non-finite document-orientation score: " + listText(scores_));
}

int PageOrientationPrediction::bestIndex() const {
  // std::max_element returns the first of equal maxima, so {0.4, 0.1, 0.4, 0.1} picks index 0
  // (angle 0).
  return int(std::max_element(scores_.begin(), scores_.end()) - scores_.begin());
}

int PageOrientationPrediction::runnerUpIndex() const {
  const int best = bestIndex();
  int runnerUp = -1;
  // Strict > keeps the earliest index among tied remaining scores: in {0.4, 0.1, 0.4, 0.1} that is
  // index 2 (angle 180). With the four scores the constructor demands, runnerUp is never left at
  // -1.
  for (int i = 0; i < int(scores_.size()); ++i)
    if (i != best && (runnerUp < 0 || scores_[i] > scores_[runnerUp])) runnerUp = i;
  return runnerUp;
}

int PageOrientationPrediction::observedSourceAngle() const { return classOrder_[bestIndex()]; }
int PageOrientationPrediction::clockwiseCorrection() const {
  return correctionForSourceAngle(observedSourceAngle());
}
double PageOrientationPrediction::winningScore() const { return scores_[bestIndex()]; }
// Top score minus the second highest, 0 when the top two tie; e.g. {0.5, 0.3, 0.1, 0.1} gives 0.2.
double PageOrientationPrediction::margin() const {
  std::vector<double> sorted = scores_;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  return sorted[0] - sorted[1];
}
int PageOrientationPrediction::runnerUpSourceAngle() const { return classOrder_[runnerUpIndex()]; }

nlohmann::ordered_json PageOrientationPrediction::toJson() const {
  return {{"scores", scores_},
          {"classOrder", classOrder_},
          {"profileId", profileId_},
          {"isDecisive", isDecisive_},
          {"observedSourceAngle", observedSourceAngle()},
          {"clockwiseCorrection", clockwiseCorrection()},
          {"winningScore", winningScore()},
          {"margin", margin()},
          {"runnerUpSourceAngle", runnerUpSourceAngle()}};
}

PageOrientationPrediction decodeDocOriOutput(const std::vector<double>& values) {
  if (values.size() != 4)
    throw DocumentOrientationException("Expected 4 document-orientation outputs, got " +
                                       std::to_string(values.size()));
  // Finiteness is tested before the range so that NaN gets its own message instead of the
  // malformed-probabilities one.
  if (!allFinite(values))
    throw DocumentOrientationException("Non-finite document-orientation scores: " + listText(values));
  double sum = 0;
  bool inRange = true;
  for (double v : values) {
    sum += v;
    inRange = inRange && v >= 0 && v <= 1;
  }
  // A sum off by less than 0.001 passes: …0.1009 (sum 1.0009) is accepted and …0.102 (sum 1.002)
  // is rejected.
  if (!inRange || std::fabs(sum - 1) >= 0.001)
    throw DocumentOrientationException("Malformed document-orientation probabilities: " +
                                       listText(values));
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  // Both bounds are inclusive: {0.56, 0.1, 0.3, 0.04} is decisive (lead 0.26), and {0.52, 0.48, 0,
  // 0} is not, because its top is under 0.55.
  const bool decisive = sorted[0] >= PageOrientationPrediction::kDecisiveScore &&
                        sorted[0] - sorted[1] >= PageOrientationPrediction::kMinMargin;
  return PageOrientationPrediction(values, {0, 90, 180, 270}, DocOriPreprocessProfile::kProfileId,
                                   decisive);
}

}  // namespace tessane
