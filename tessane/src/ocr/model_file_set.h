#pragma once
// The model files of one model set, resolved to paths on disk.

#include <optional>
#include <string>

#include "tessane/src/ocr/paddle_ocr_model.h"
#include "tessane/src/orientation/doc_ori_model_manifest.h"

namespace tessane {

struct ModelFileSet {
  PaddleOcrModel model = PaddleOcrModel::ppOcrV6Small;
  std::string modelsDirectory;
  std::string detectionModelPath;
  std::string recognitionModelPath;
  std::optional<std::string> classificationModelPath;
  std::string dictionaryPath;
  bool hasClassificationModel = false;
  // The ncnn runtime is never used on this platform: these stay none.
  std::optional<std::string> ncnnDetParamPath, ncnnDetBinPath, ncnnRecParamPath, ncnnRecBinPath,
      ncnnClsParamPath, ncnnClsBinPath;
  std::optional<std::string> docOriOnnxPath;
  std::optional<std::string> docOriNcnnParamPath, docOriNcnnBinPath;

  bool hasDocumentOrientationModel() const {
    return docOriOnnxPath.has_value() || (docOriNcnnParamPath && docOriNcnnBinPath);
  }
  std::optional<std::string> docOriProfileId() const {
    if (!hasDocumentOrientationModel()) return std::nullopt;
    return std::string(DocOriPreprocessProfile::kProfileId);
  }
};

}  // namespace tessane
