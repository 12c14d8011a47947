#pragma once
// Whether a page holds any confidently read text: the first strong boxes are read one by one
// until one gives a confident, non-empty line.

#include "tessane/src/detection/text_detector.h"
#include "tessane/src/image/image.h"
#include "tessane/src/ocr/ocr_backend.h"
#include "tessane/src/recognition/recognition_pipeline.h"

namespace tessane {

class QuickCheckPipeline {
 public:
  static constexpr double kMinConfidence = 0.7;

  QuickCheckPipeline(TextDetector& detector, RecognitionPipeline& pipeline, int candidateLimit = 3)
      : detector_(detector), pipeline_(pipeline), candidateLimit_(candidateLimit) {}

  QuickCheckResult hasHighConfidenceText(const Image& image);

 private:
  TextDetector& detector_;
  RecognitionPipeline& pipeline_;
  int candidateLimit_;
};

}  // namespace tessane
