#pragma once
// The model sessions of one page processor, owned and closed together.

#include <memory>

#include "tessane/src/inference/model_session.h"

namespace tessane {

class OcrModelResources {
 public:
  // Detection and recognition are required; the other two may be null.
  OcrModelResources(std::unique_ptr<ModelSession> detection,
                    std::unique_ptr<ModelSession> recognition,
                    std::unique_ptr<ModelSession> textlineOrientation,
                    std::unique_ptr<ModelSession> documentOrientation);
  // Closes what is still open; a failure is logged, not thrown.
  ~OcrModelResources();
  OcrModelResources(const OcrModelResources&) = delete;
  OcrModelResources& operator=(const OcrModelResources&) = delete;

  ModelSession& detectionSession() const { return *detection_; }
  ModelSession& recognitionSession() const { return *recognition_; }
  ModelSession* textlineOrientationSession() const { return textlineOrientation_.get(); }
  ModelSession* documentOrientationSession() const { return documentOrientation_.get(); }
  bool closed() const { return closed_; }

  // Page orientation, line direction, recognition, detection, in this order, each attempted;
  // then the last failure is thrown. A second call does nothing.
  void close();

 private:
  std::unique_ptr<ModelSession> detection_;
  std::unique_ptr<ModelSession> recognition_;
  std::unique_ptr<ModelSession> textlineOrientation_;
  std::unique_ptr<ModelSession> documentOrientation_;
  bool closed_ = false;
};

}  // namespace tessane
