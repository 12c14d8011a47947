#pragma once
// The seam to the recognition worker pool: the recogniser hands it whole batches, the line
// classifier its line images. Both wait for the answer on the calling worker.

#include <cstdint>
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
  // pays for either.
  virtual void warmUp(int /*workerCount*/) {}
  virtual void dispose() = 0;
};

// The scheduling cost of a task: the sum of its lines' widths at height 48. A line without
// pixels (width or height 0) costs 0, so no division by zero reaches the order.
std::int64_t recognitionTaskCost(const std::vector<Image>& images);

}  // namespace tessane
