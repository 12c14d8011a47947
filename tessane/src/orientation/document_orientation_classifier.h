#pragma once
// Runs the page-orientation model on a page scaled to a short side of 256 and centre-cropped to
// 224 × 224.

#include <vector>

#include "tessane/src/image/image.h"
#include "tessane/src/inference/model_session.h"
#include "tessane/src/orientation/doc_ori_model_manifest.h"
#include "tessane/src/orientation/page_orientation_prediction.h"

namespace tessane {

class DocumentOrientationClassifier {
 public:
  // The session is used, never closed. The manifest is carried for diagnostics only.
  DocumentOrientationClassifier(ModelSession& session, DocOriModelManifest manifest,
                                DocOriPreprocessProfile profile = {});

  // 3 · 224 · 224 values, planes R, G, B, ImageNet mean and std.
  std::vector<float> preprocess(const Image& image) const;
  PageOrientationPrediction predict(const Image& image);

  // The resized size of a page (each side within 1 .. 4096).
  static std::pair<int, int> resizedSize(int width, int height, int shortSide = 256);

  const DocOriModelManifest& manifest() const { return manifest_; }

 private:
  ModelSession& session_;
  DocOriModelManifest manifest_;
  DocOriPreprocessProfile profile_;
};

}  // namespace tessane
