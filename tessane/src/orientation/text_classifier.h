#pragma once
// Runs the line-direction model on line crops (upright or upside down) and turns decisively
// upside-down lines by 180 degrees.

#include <memory>
#include <span>
#include <vector>

#include "tessane/src/image/image.h"
#include "tessane/src/inference/model_session.h"
#include "tessane/src/infrastructure/ocr_debug_session.h"
#include "tessane/src/orientation/orientation_policy.h"
#include "tessane/src/orientation/textline_orientation_prediction.h"
#include "tessane/src/recognition/recognition_pool.h"

namespace tessane {

class TextClassifier {
 public:
  static constexpr int kGroupSize = 6;
  static constexpr int kInputWidth = 320;
  static constexpr int kInputHeight = 48;

  // The session is used, never closed; the pool is shared, never disposed here. With a debug
  // session every line is dumped and the pool is not used, so dumps are written by this thread.
  explicit TextClassifier(ModelSession& session, OrientationPolicy policy = {},
                          std::shared_ptr<RecognitionPool> pool = nullptr, int workerCount = 1,
                          std::shared_ptr<OcrDebugSession> debugSession = nullptr);

  // One output per image, in input order; the images are moved into the outputs.
  std::vector<ClassificationOutput> classifyAndRotate(std::vector<Image> images);

  // One model run over all the images. `firstIndex` numbers the first image in dumps.
  std::vector<TextlineOrientationPrediction> classifyBatchDetailed(const std::vector<Image>& images);
  std::vector<TextlineOrientationPrediction> classifyBatchDetailed(
      std::span<const Image* const> images, int firstIndex = 0);

  // The [N, 2] output read line by line; TextClassificationException for non-finite or
  // malformed probabilities.
  static std::vector<TextlineOrientationPrediction> decodeOutputDetailed(
      std::span<const float> values, int count, const OrientationPolicy& policy);

 private:
  ModelSession& session_;
  OrientationPolicy policy_;
  std::shared_ptr<RecognitionPool> pool_;
  int workerCount_;
  std::shared_ptr<OcrDebugSession> debugSession_;
};

}  // namespace tessane
