#pragma once
// One page image in, its text lines with character boxes out, in the image's own pixels: the
// page's quarter turn is decided (page classifier with verification, or the detection-based
// selector without that model), a residual skew removed, the upright page read by the
// recognition pipeline and every box mapped back through both turns. Runs on the calling
// thread, one call at a time.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessane/models/text_box.h"
#include "tessane/src/detection/text_detector.h"
#include "tessane/src/infrastructure/ocr_debug_session.h"
#include "tessane/src/ocr/ocr_backend.h"
#include "tessane/src/ocr/ocr_model_resources.h"
#include "tessane/src/ocr/ocr_processing_options.h"
#include "tessane/src/ocr/quick_check_pipeline.h"
#include "tessane/src/orientation/document_orientation_classifier.h"
#include "tessane/src/orientation/orientation_policy.h"
#include "tessane/src/orientation/page_hypothesis_verifier.h"
#include "tessane/src/orientation/page_orientation_selector.h"
#include "tessane/src/orientation/page_orientation_service.h"
#include "tessane/src/orientation/text_classifier.h"
#include "tessane/src/recognition/recognition_pipeline.h"
#include "tessane/src/recognition/text_recognizer.h"

namespace tessane {

class OcrProcessor : public OcrBackend {
 public:
  // The stage objects; they run on the sessions that `resources` owns.
  struct Stages {
    std::unique_ptr<OcrModelResources> resources;
    std::unique_ptr<TextDetector> detector;
    std::unique_ptr<TextRecognizer> recognizer;
    std::unique_ptr<TextClassifier> textClassifier;                                // may be null
    std::unique_ptr<DocumentOrientationClassifier> documentOrientationClassifier;  // may be null
  };
  struct Settings {
    bool hasClassificationModel = false;
    bool strideRecovery = true;
    std::shared_ptr<OcrDebugSession> debugSession;
    OcrProcessingOptions options;
    int workerCount = 1;
  };

  // A page image turned clockwise by `angle`, with the boxes detected on it.
  struct TrackedFrame {
    int angle = 0;
    Image image;
    std::vector<TextBox> boxes;
  };
  // At most five line crops of a frame and their direction verdicts (none without a classifier).
  struct PageDirectionSample {
    std::vector<Image> crops;
    std::vector<TextlineOrientationPrediction> predictions;
  };
  struct ContradictionResult {
    TrackedFrame frame;
    PageDirectionSample sample;
    bool contradicted = false;
  };
  struct VerifiedHypothesis {
    int winningCorrection = 0;
    TrackedFrame winningFrame;
  };

  OcrProcessor(Stages stages, Settings settings);
  ~OcrProcessor() override;
  OcrProcessor(const OcrProcessor&) = delete;
  OcrProcessor& operator=(const OcrProcessor&) = delete;

  OcrResult processImage(const Image& image, bool includeAllConfidenceScores) override;
  QuickCheckResult hasHighConfidenceText(const Image& image) override;
  bool prewarm(const std::function<bool()>& between) override;
  void close() override;

  TrackedFrame acquireTrackedFrame(const Image& image, int correction, const std::string& passId);
  PageDirectionSample samplePageDirections(const TrackedFrame& frame);
  PageHypothesisEvidence evidenceFromSample(const TrackedFrame& frame,
                                            const PageDirectionSample& sample, int correction);
  ContradictionResult checkContradictoryLineEvidence(const Image& image, int correction);
  // Whether the frame's horizontal lines, read as they stand, look like text: at least two of
  // the sampled ones (or the only one) with three or more characters at good confidence.
  bool readsAsUprightLines(const TrackedFrame& frame);
  // None when the decision has no alternate correction.
  std::optional<VerifiedHypothesis> verifyUncertainDecision(
      const Image& image, const PageOrientationDecision& decision,
      std::optional<TrackedFrame> bestFrame = std::nullopt,
      std::optional<PageDirectionSample> bestSample = std::nullopt);

  const OrientationPolicy& policy() const { return policy_; }
  int workerCount() const { return settings_.workerCount; }
  bool hasDocumentOrientationClassifier() const { return bool(stages_.documentOrientationClassifier); }
  bool hasTextClassifier() const { return bool(stages_.textClassifier); }
  const TextDetector& detector() const { return *stages_.detector; }
  bool hasClassificationModel() const { return settings_.hasClassificationModel; }

 private:
  struct Orientation {
    int correction = 0;
    bool verified = false;
    std::optional<TrackedFrame> frame;
  };
  Orientation decideOrientation(const Image& image);
  ContradictionResult checkContradictoryLineEvidence(TrackedFrame frame);
  void requireOpen() const;

  Stages stages_;
  Settings settings_;
  OrientationPolicy policy_;
  PageOrientationService pageOrientationService_;
  RecognitionPipeline recognitionPipeline_;
  PageOrientationSelector pageOrientationSelector_;
  QuickCheckPipeline quickCheckPipeline_;
  bool closed_ = false;
};

}  // namespace tessane
