#pragma once
// Without a page-orientation model: probes the page upright and turned by 90 degrees with a
// reduced-size detection and keeps the angle whose strongest boxes score best.

#include <vector>

#include "tessane/src/detection/text_detector.h"
#include "tessane/src/image/image.h"

namespace tessane {

struct PageOrientationSelection {
  int angle = 0;              // 0 or 90
  bool isLandscape = false;   // wider than high after turning by `angle`
  int candidateCount = 0;
  double score = 0.0;         // sum of the best three candidate scores
  double maxDetectionScore = 0.0;

  // By score, then best box score, then angle 0 above any other.
  bool ordersAbove(const PageOrientationSelection& other) const;
};

class PageOrientationSelector {
 public:
  static constexpr double kCandidateScore = 0.7;
  static constexpr int kTopCandidates = 3;

  PageOrientationSelector(TextDetector& detector, int probeMaxSide, double confidenceThreshold)
      : detector_(detector), probeMaxSide_(probeMaxSide), confidenceThreshold_(confidenceThreshold) {}

  PageOrientationSelection select(const Image& image);

  // The selection of one probe from its candidates' scores.
  static PageOrientationSelection selectionFor(int angle, const Image& image,
                                               std::vector<double> candidateScores,
                                               double maxDetectionScore);

 private:
  TextDetector& detector_;
  std::vector<int> angles_{0, 90};
  int probeMaxSide_;
  double confidenceThreshold_;
};

}  // namespace tessane
