#pragma once
// Reads the text lines of an upright page image: detects boxes (or takes given ones), cuts one
// crop per box, turns upside-down lines, recognises all crops, retries weak lines turned by 180
// degrees, labels each line's orientation, builds character boxes, filters by confidence and,
// when a page yields only almost-good lines, runs once more on a padded detection.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessane/models/text_box.h"
#include "tessane/src/detection/text_detector.h"
#include "tessane/src/image/image.h"
#include "tessane/src/ocr/ocr_processing_options.h"
#include "tessane/src/ocr/ocr_result.h"
#include "tessane/src/orientation/orientation_policy.h"
#include "tessane/src/orientation/text_classifier.h"
#include "tessane/src/recognition/text_recognizer.h"

namespace tessane {

class RecognitionPipeline {
 public:
  struct Settings {
    OcrProcessingOptions options;
    double minConfidence = 0.7;
    double relaxedMinConfidence = 0.5;
    double weakLineConfidence = 0.55;
    bool strideRecovery = true;
    int workerCount = 1;
    OrientationPolicy policy;
    std::shared_ptr<OcrDebugSession> debugSession;
  };

  // The stages are used, never owned; `classifier` may be null.
  RecognitionPipeline(TextDetector& detector, TextRecognizer& recognizer, TextClassifier* classifier,
                      bool hasClassificationModel, Settings settings);

  OcrResult processOrientedImage(const Image& image, const std::string& passId,
                                 bool includeAllConfidenceScores,
                                 const std::optional<std::vector<TextBox>>& boxes, bool landscapeHint,
                                 bool allowStridePaddingRecovery = true);

  // The quick check's single candidate; none when its region cannot be cropped.
  std::optional<RecognitionResult> recognizeCandidate(const Image& image, const TextBox& box);

  // The retried result replaces the first.
  bool isBetterRecognition(const RecognitionResult& first, const RecognitionResult& retried) const;

  void classifyAndRotateIndices(std::vector<Image>& crops, const std::vector<int>& indices,
                                std::vector<bool>& classified, std::vector<bool>& flipped,
                                std::vector<TextlineOrientationPrediction>& predictions);

  bool classificationInUse() const { return hasClassificationModel_ && classifier_ != nullptr; }

  // The crops of the upside-down retry, in crop order, within the policy's count and pixel
  // budget and its limit on decisively classified lines.
  static std::vector<int> selectRetryCandidates(
      const std::vector<Image>& crops, const std::vector<RecognitionResult>& results,
      const std::vector<bool>& classified,
      const std::vector<TextlineOrientationPrediction>& predictions, double weakLineConfidence,
      const OrientationPolicy& policy);

  struct FilterOutcome {
    bool anyKept = false;
    bool sawEmpty = false;
    bool sawAlmostGood = false;
  };
  // Whether the padded detection runs after a pass.
  static bool shouldRecoverWithStridePadding(const FilterOutcome& outcome, bool strideRecovery,
                                             bool allowStridePaddingRecovery, bool anyRejected);

  // "landscapeUp", "landscapeDown", "portraitDown" or "portraitUp".
  static std::string orientationLabel(bool portraitBox, bool flipped);

 private:
  TextDetector& detector_;
  TextRecognizer& recognizer_;
  TextClassifier* classifier_;
  bool hasClassificationModel_;
  Settings settings_;
};

}  // namespace tessane
