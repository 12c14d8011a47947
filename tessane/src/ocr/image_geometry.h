#pragma once
// Stateless operations on the four corners of a text region, a character or a crop.

#include <optional>
#include <vector>

#include "tessane/models/point.h"

namespace tessane {

class ImageGeometry {
 public:
  // Top-left (smallest x + y), top-right, bottom-right (largest x + y), bottom-left; any list
  // that is not four points, or whose picks coincide, comes back unchanged. When equal sums or
  // differences decided a pick and the picks would cross over (a square turned by 45 degrees),
  // the four corners are taken clockwise around their centre from the top-left pick instead.
  static std::vector<Point> orderPointsClockwise(const std::vector<Point>& points);

  // Each point with x clamped to 0 .. width - 1 and y to 0 .. height - 1; NaN becomes the
  // upper bound and -0.0 becomes 0.0. A side of 0 clamps to 0.
  static std::vector<Point> clipBoxToImageBounds(const std::vector<Point>& points, int width,
                                                 int height);

  // Longer of the top and bottom edges, and of the left and right edges; 0 unless four corners.
  static double quadWidth(const std::vector<Point>& points);
  static double quadHeight(const std::vector<Point>& points);

  // True when the region stands upright: height / width >= 1.5 with both sides above 0.
  static bool shouldRotateRecognitionRegion(double width, double height);
  static bool shouldRotateRecognitionBox(const std::vector<Point>& points);

  // true = landscape, false = portrait, none = no preference.
  static std::optional<bool> inferRecognitionBoxLandscapePreference(
      const std::vector<Point>& points);
};

}  // namespace tessane
