#pragma once
// The detector's parameters, stage records and error.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessane/models/text_box.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {

struct DetectionResizeParams {
  int limitSideLen = 1920;
  std::string limitType = "max";  // "max", "min" or "resize_long"
  int sizeMultiple = 32;
};

struct DetectionPostProcessParams {
  double thresh = 0.2;     // probability above which a pixel is text
  double boxThresh = 0.4;  // lowest accepted box score
  double unclipRatio = 1.4;
  int maxCandidates = 3000;
};

struct DetectionCandidate {
  TextBox box;
  double score = 0.0;
};

struct DetectionStageSummary {
  int scoredBoxCount = 0;
  std::optional<double> bestScore;
  std::vector<DetectionCandidate> candidates;
};

// Receives each accepted box with its score; true stops the post-processing after it.
using BoxCallback = std::function<bool(const TextBox& box, double score)>;

// "TextDetectionException: " + message, and " (" + cause + ")" with a cause.
class TextDetectionException : public StageException {
 public:
  explicit TextDetectionException(std::string message,
                                  std::optional<std::string> cause = std::nullopt)
      : StageException("TextDetectionException", std::move(message), std::move(cause)) {}
};

}  // namespace tessane
