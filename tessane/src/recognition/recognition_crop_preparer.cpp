/*
 * Turns a page's boxes into line crops in two passes. validateGeometry clips and orders every box
 * and settles one landscape preference over all of them. It then validates each box, pairing every
 * geometry with its box index and listing the failures. prepareValidated cuts the crops for all
 * geometries or for chosen ones. prepare chains both passes, and each pass logs its timings.
 */
#include "tessane/src/recognition/recognition_crop_preparer.h"

#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/ocr/image_geometry.h"
#include "tessane/src/orientation/ocr_orientation_mapper.h"

namespace tessane {

RecognitionGeometryPreparation RecognitionCropPreparer::validateGeometry(
    const Image& image, const std::vector<TextBox>& boxes, std::optional<bool> landscapeHint) const {
  Stopwatch order;
  std::vector<std::vector<Point>> ordered;
  ordered.reserve(boxes.size());
  for (const TextBox& box : boxes)
    ordered.push_back(ImageGeometry::orderPointsClockwise(
        ImageGeometry::clipBoxToImageBounds(box.points, image.width(), image.height())));
  const std::int64_t orderMs = order.elapsedMs();

  Stopwatch landscape;
  RecognitionGeometryPreparation preparation;
  // The preference is taken over every ordered box, including the ones rejected just below.
  preparation.landscapePreference =
      OcrOrientationMapper::resolveRecognitionBoxLandscapePreference(ordered, landscapeHint);
  const std::int64_t landscapeMs = landscape.elapsedMs();

  for (int i = 0; i < int(ordered.size()); ++i) {
    try {
      // The cropper clips and checks the ordered points again and throws for boxes it refuses.
      // Those boxes are only recorded, so one bad box does not stop the others.
      preparation.geometries.emplace_back(
          RecognitionCropper::validateGeometry(ordered[i], image.height(), image.width(),
                                               options_.trimRecognitionWhitespace),
          i);
    } catch (const CropValidationException&) {
      preparation.rejectedIndices.push_back(i);
    }
  }
  logSection("crop_prep", {{"order", orderMs}, {"landscape", landscapeMs}});
  return preparation;
}

RecognitionCropPreparation RecognitionCropPreparer::prepareValidated(
    const Image& image, const RecognitionGeometryPreparation& preparation,
    const std::optional<std::vector<int>>& selectedIndices) const {
  Stopwatch crop;
  RecognitionCropPreparation result;
  result.rejectedIndices = preparation.rejectedIndices;
  result.landscapePreference = preparation.landscapePreference;
  // points, images and sourceIndices are pushed only after the crop succeeds, so the three vectors
  // stay in step. A crop error, caught through its ArgumentError base, adds the box index to the
  // rejections.
  auto cut = [&](const std::pair<RecognitionCropGeometry, int>& entry) {
    try {
      Image image_ = RecognitionCropper::cropValidated(image, entry.first).first;
      result.points.push_back(entry.first.points);
      result.images.push_back(std::move(image_));
      result.sourceIndices.push_back(entry.second);
    } catch (const ArgumentError&) {
      result.rejectedIndices.push_back(entry.second);
    }
  };
  if (selectedIndices) {
    // Indices count geometries, not boxes. With box 1 rejected, the geometries hold boxes 0 and 2,
    // and index 1 cuts box 2. Out-of-range indices are skipped, and repeated ones are cut again.
    for (int index : *selectedIndices)
      if (index >= 0 && index < int(preparation.geometries.size())) cut(preparation.geometries[index]);
  } else {
    for (const auto& entry : preparation.geometries) cut(entry);
  }
  logSection("crop_warp", {{"crop", crop.elapsedMs()}});
  return result;
}

RecognitionCropPreparation RecognitionCropPreparer::prepare(const Image& image,
                                                            const std::vector<TextBox>& boxes,
                                                            std::optional<bool> landscapeHint) const {
  return prepareValidated(image, validateGeometry(image, boxes, landscapeHint));
}

}  // namespace tessane
