#pragma once
// Cuts the upright line image of one text region: checks the four corners, works out the crop's
// size and whether a portrait line is turned a quarter clockwise, then copies a nearly
// axis-aligned region or warps any other.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessane/models/point.h"
#include "tessane/src/image/image.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {

// A region that cannot be cropped; an argument error, so argument handlers receive it too.
// Text form "CropValidationException(" + code + "): " + message.
class CropValidationException : public ArgumentError {
 public:
  const std::string& code() const { return code_; }

 protected:
  CropValidationException(std::string code, const std::string& message)
      : ArgumentError(message, "CropValidationException(" + code + "): " + message),
        code_(std::move(code)) {}

 private:
  std::string code_;
};

class DegenerateCropException : public CropValidationException {
 public:
  explicit DegenerateCropException(const std::string& message)
      : CropValidationException("degenerate", message) {}
};

class OversizedCropException : public CropValidationException {
 public:
  explicit OversizedCropException(const std::string& message)
      : CropValidationException("oversized", message) {}
};

struct RecognitionCropGeometry {
  std::vector<Point> points;  // clipped, clockwise from the top-left
  int width = 1;              // ceiling of the longer of the top and bottom edges
  int height = 1;             // ceiling of the longer of the left and right edges
  bool rotate = false;        // portrait: turned a quarter clockwise
  bool trimWhitespace = false;
  int targetHeight = 48;
  std::optional<int> directWidth;  // only without trimming: the width at height 48
};

class RecognitionCropper {
 public:
  static constexpr long long kMaxCropPixels = 1600000;

  static RecognitionCropGeometry validateGeometry(const std::vector<Point>& points, int imageHeight,
                                                  int imageWidth, bool trimWhitespace);
  // (crop, applied quarter turn: 90 or 0).
  static std::pair<Image, int> cropValidated(const Image& image,
                                             const RecognitionCropGeometry& geometry);
  static std::pair<Image, int> cropWithMetadata(const Image& image, const std::vector<Point>& points,
                                                bool trimWhitespace);
  static Image cropTextRegion(const Image& image, const std::vector<Point>& points,
                              bool trimWhitespace);

  static bool isDegenerate(const std::vector<Point>& points);
  static bool isNearlyAxisAligned(const std::vector<Point>& points);
};

}  // namespace tessane
