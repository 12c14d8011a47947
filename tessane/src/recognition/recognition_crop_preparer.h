#pragma once
// Turns a page's detected boxes into line crops: validates every box, rejects the regions that
// cannot be cropped, and cuts the others.

#include <optional>
#include <utility>
#include <vector>

#include "tessane/models/text_box.h"
#include "tessane/src/image/image.h"
#include "tessane/src/ocr/ocr_processing_options.h"
#include "tessane/src/recognition/recognition_cropper.h"

namespace tessane {

struct RecognitionGeometryPreparation {
  std::vector<std::pair<RecognitionCropGeometry, int>> geometries;  // (geometry, box index)
  std::optional<bool> landscapePreference;
  std::vector<int> rejectedIndices;
};

struct RecognitionCropPreparation {
  std::vector<std::vector<Point>> points;  // the ordered corners of each crop's region
  std::vector<Image> images;
  std::optional<bool> landscapePreference;
  std::vector<int> sourceIndices;
  std::vector<int> rejectedIndices;
};

class RecognitionCropPreparer {
 public:
  explicit RecognitionCropPreparer(OcrProcessingOptions options, int targetHeight = 48)
      : options_(std::move(options)), targetHeight_(targetHeight) {}

  RecognitionGeometryPreparation validateGeometry(const Image& image, const std::vector<TextBox>& boxes,
                                                  std::optional<bool> landscapeHint) const;
  // `selectedIndices` index the geometries; none takes them all in order.
  RecognitionCropPreparation prepareValidated(
      const Image& image, const RecognitionGeometryPreparation& preparation,
      const std::optional<std::vector<int>>& selectedIndices = std::nullopt) const;
  RecognitionCropPreparation prepare(const Image& image, const std::vector<TextBox>& boxes,
                                     std::optional<bool> landscapeHint) const;

  int targetHeight() const { return targetHeight_; }

 private:
  OcrProcessingOptions options_;
  int targetHeight_;
};

}  // namespace tessane
