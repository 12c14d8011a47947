#pragma once
// The seam to the recognition worker pool: the recogniser hands it whole batches, the line
// classifier its line images. Both wait for the answer on the calling worker.

#include <cstdint>
#include <functional>
#include <vector>

#include "tessane/src/image/image.h"
#include "tessane/src/ocr/ocr_processing_options.h"
#include "tessane/src/orientation/orientation_policy.h"
#include "tessane/src/orientation/textline_orientation_prediction.h"
#include "tessane/src/recognition/recognition_result.h"

namespace tessane {

class RecognitionPool {
 public:
  virtual ~RecognitionPool() = default;

  // One result list per batch, in batch order.
  virtual std::vector<std::vector<RecognitionResult>> recognizeBatches(
      const std::vector<std::vector<Image>>& batches, int workerCount,
      const OcrProcessingOptions& options) = 0;
  // One prediction per image, in input order.
  virtual std::vector<TextlineOrientationPrediction> classifyImages(
      const std::vector<Image>& images, int workerCount, const OrientationPolicy& policy) = 0;
  // Opens the sessions of the first `workerCount` workers now and runs each once, so no request
  // pays for either. One worker at a time, each in two steps (open, run once); `between` runs
  // before each step, and a false from it stops the warm-up there. Whether it ran to its end.
  virtual bool warmUp(int /*workerCount*/, const std::function<bool()>& /*between*/ = {}) {
    return true;
  }
  // While held, no call opens a worker's sessions: calls use only the workers the warm-up has
  // opened and run once (usableWorkers), so that a page read during the warm-up waits for no
  // session opening. Released, workers start on first need again.
  virtual void holdOpenings(bool /*held*/) {}
  // How many of `wanted` workers a call may use now; 1 or less means the caller's own sessions.
  virtual int usableWorkers(int wanted) const { return wanted; }
  virtual void dispose() = 0;
};

// The scheduling cost of a task: the sum of its lines' widths at height 48. A line without
// pixels (width or height 0) costs 0, so no division by zero reaches the order.
std::int64_t recognitionTaskCost(const std::vector<Image>& images);

}  // namespace tessane
