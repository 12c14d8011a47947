#pragma once
// Finds the text regions of a page image with the detection model: scales the image within a
// side limit to multiples of 32, runs the model to a probability map and turns the map into
// four-corner boxes in the image's pixels. One call at a time, on the OCR worker.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessane/models/text_box.h"
#include "tessane/src/detection/detection_types.h"
#include "tessane/src/image/image.h"
#include "tessane/src/inference/model_session.h"
#include "tessane/src/infrastructure/ocr_debug_session.h"

namespace tessane {

class TextDetector {
 public:
  // The session is used, never closed. `detectionMaxSide` is the processing option: when set it
  // is the side limit and no resize parameters apply; otherwise (1920, "max", 32). With a debug
  // session every pass writes its input, maps, contours and boxes.
  explicit TextDetector(ModelSession& session, std::optional<int> detectionMaxSide = std::nullopt,
                        std::shared_ptr<OcrDebugSession> debugSession = nullptr);

  // Every box in reading order; empty when nothing is found.
  std::vector<TextBox> detect(const Image& image,
                              const std::optional<std::string>& debugPassId = std::nullopt);

  // One pass that stops after three boxes scoring at least 0.7.
  DetectionStageSummary collectHighConfidenceDetections(const Image& image);

  // Detection on the image turned clockwise by `angle` (a multiple of 90), considering the 30
  // largest regions; boxes in the turned image's pixels.
  std::pair<std::vector<TextBox>, DetectionStageSummary> detectAtAngleWithSummary(
      const Image& image, int sideLimit, int angle);

  struct StridePaddingResult {
    std::vector<TextBox> boxes;
    bool ranInference = false;
  };
  // One more pass on the image padded with white to multiples of 32, when that changes its size
  // and the padded size needs no scaling.
  StridePaddingResult detectWithStridePadding(const Image& image);

  // (width, height) scaled by the limit rule, each side clamped to 1 .. 10000 and rounded to a
  // multiple of 32 (ties to the even multiple), at least the size multiple. StateError for an
  // unknown limit type.
  static std::pair<int, int> calculateResizeDimensions(
      int width, int height, int limit, const std::optional<DetectionResizeParams>& params);
  std::pair<int, int> resizeDimensions(int width, int height,
                                       std::optional<int> maxSideOverride = std::nullopt) const;

  struct Preprocessed {
    std::vector<float> tensor;
    int width = 0;
    int height = 0;
    std::optional<Image> resizedForDump;  // only with a debug session
  };
  Preprocessed preprocessImage(const Image& image) const;

  // The probability map, height · width values. TextDetectionException "Detector inference
  // failed" with the run's error as cause, or for an output shape other than [1, 1, H, W].
  std::vector<float> runInference(const std::vector<float>& tensor, int height, int width);

  void runDetection(const Image& image, const BoxCallback& callback,
                    const std::optional<std::string>& debugPassId = std::nullopt);

  // Runs of characters other than A-Z, a-z, 0-9, "_", "." and "-" become one "_"; empty gives
  // "unspecified".
  static std::string sanitizeDebugPassId(const std::optional<std::string>& passId);

  int limitSideLen() const { return limitSideLen_; }
  const std::optional<DetectionResizeParams>& resizeParams() const { return resizeParams_; }
  const DetectionPostProcessParams& postProcessParams() const { return postProcessParams_; }

 private:
  ModelSession& session_;
  std::shared_ptr<OcrDebugSession> debugSession_;
  int limitSideLen_;
  std::optional<DetectionResizeParams> resizeParams_;
  DetectionPostProcessParams postProcessParams_;
};

}  // namespace tessane
