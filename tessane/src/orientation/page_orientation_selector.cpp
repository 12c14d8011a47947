/*
 * Probes the page at each angle in angles_ with a reduced-size detection and ranks the results.
 * selectionFor turns one probe's candidate scores into a selection, and ordersAbove compares two
 * selections. select keeps the best while timing each probe, and stops early once the best summed
 * score reaches confidenceThreshold_.
 */
#include "tessane/src/orientation/page_orientation_selector.h"

#include <algorithm>
#include <functional>

#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/infrastructure/timing_log.h"

namespace tessane {

bool PageOrientationSelection::ordersAbove(const PageOrientationSelection& other) const {
  // Exact floating comparison; only equal sums fall through to the best box score and then to the
  // angle.
  if (score != other.score) return score > other.score;
  if (maxDetectionScore != other.maxDetectionScore) return maxDetectionScore > other.maxDetectionScore;
  // Full ties favour angle 0, and two selections at the same angle never order above each other.
  return angle == 0 && other.angle != 0;
}

PageOrientationSelection PageOrientationSelector::selectionFor(int angle, const Image& image,
                                                               std::vector<double> candidateScores,
                                                               double maxDetectionScore) {
  // Sorted descending so the sum below takes the strongest kTopCandidates; candidateCount still
  // counts every candidate.
  std::sort(candidateScores.begin(), candidateScores.end(), std::greater<>());
  PageOrientationSelection selection;
  selection.angle = angle;
  selection.candidateCount = int(candidateScores.size());
  for (std::size_t i = 0; i < candidateScores.size() && i < std::size_t(kTopCandidates); ++i)
    selection.score += candidateScores[i];
  selection.maxDetectionScore = maxDetectionScore;
  const int reduced = OrthogonalImageRotator::normalizeAngle(angle);
  // A quarter turn swaps the sides: a 100×200 page turned by 90 is landscape, and at 0 it is not.
  selection.isLandscape = reduced == 90 || reduced == 270 ? image.height() > image.width()
                                                          : image.width() > image.height();
  return selection;
}

PageOrientationSelection PageOrientationSelector::select(const Image& image) {
  std::optional<PageOrientationSelection> best;
  std::vector<std::pair<std::string, std::int64_t>> timings;
  for (int angle : angles_) {
    Stopwatch pass;
    // A probe without a best box score ranks as 0 on the tie-break.
    DetectionStageSummary summary = detector_.detectAtAngleWithSummary(image, probeMaxSide_, angle).second;
    std::vector<double> scores;
    for (const DetectionCandidate& candidate : summary.candidates) scores.push_back(candidate.score);
    PageOrientationSelection selection =
        selectionFor(angle, image, std::move(scores), summary.bestScore.value_or(0.0));
    timings.emplace_back("angle_" + std::to_string(angle), pass.elapsedMs());
    // The first probe is always taken; a later one must strictly order above it to replace it.
    if (!best || selection.ordersAbove(*best)) best = selection;
    // Tests the best so far, not this probe, so an upright sum at or over the threshold skips the
    // 90-degree probe.
    if (best->score >= confidenceThreshold_) break;
  }
  logSection("orientation", timings);
  // angles_ holds two angles, so best is set by the time the loop ends.
  return *best;
}

}  // namespace tessane
