#pragma once
// Turning the detection model's probability map into text boxes: threshold, 8-connected
// regions reduced to convex hulls, largest first, minimum-area rectangles, box scores, the
// unclip enlargement and the mapping back to image pixels. No state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessane/models/point.h"
#include "tessane/models/text_box.h"
#include "tessane/src/detection/detection_types.h"
#include "tessane/src/infrastructure/ocr_debug_session.h"

namespace tessane {

class DetectionPostProcessing {
 public:
  using Polygon = std::vector<Point>;

  // 1 where p > thresh (NaN is not text), else 0; width · height bytes.
  static std::vector<std::uint8_t> buildBinaryMap(std::span<const float> map, int width,
                                                  int height, double thresh = 0.2);
  // One convex hull of boundary pixels per region with more than 3 boundary pixels, in the
  // order the regions' first pixels are met scanning rows from the top.
  static std::vector<Polygon> traceContours(std::span<const std::uint8_t> binary, int width,
                                            int height);
  // Monotone chain; collinear points dropped; fewer than 3 points come back unchanged.
  static Polygon convexHull(const Polygon& points);

  static double polygonSignedArea(const Polygon& polygon);
  static double polygonArea(const Polygon& polygon);
  static double polygonPerimeter(const Polygon& polygon);
  static double aabbShortSide(const Polygon& points);
  static double getMinSide(const Polygon& polygon);
  static Polygon minimumAreaRectangle(const Polygon& points);
  static Polygon axisAlignedBoundingBox(const Polygon& points);
  // Mean probability of the pixels whose centres lie inside the polygon.
  static double calculateBoxScore(std::span<const float> map, int width, int height,
                                  const Polygon& polygon);
  // The polygon grown by area · ratio / perimeter with round joins; empty when degenerate.
  static Polygon unclipBox(const Polygon& polygon, double unclipRatio = 1.4);
  // Rows of boxes whose tops lie within 10 pixels of the row's first box, each left to right.
  static std::vector<TextBox> sortBoxes(const std::vector<TextBox>& boxes);

  struct RectangleStep {
    Polygon box;  // clockwise from the top-left; empty when no rectangle exists
    double minSide = 0.0;
  };
  static RectangleStep rectangleStep(const Polygon& points);

  // Every box of the map, largest region first, in image coordinates, to `callback`.
  // Logs the step timings on "TextDetector". With a debug session, the maps, the contours and
  // the boxes are written under "01_detector/" + passId + "/" and directly under "01_detector/".
  static void postprocessDetection(const std::string& passId, const BoxCallback& callback,
                                   int imageHeight, int imageWidth, std::span<const float> map,
                                   int mapHeight, int mapWidth,
                                   const DetectionPostProcessParams& params = {},
                                   const OcrDebugSession* debugSession = nullptr);

  // The shared box loop. `onScored` sees the score of every region that reached scoring.
  struct BoxLoopResult {
    int contoursKept = 0;
  };
  static BoxLoopResult boxesFromMap(std::span<const float> map, int mapHeight, int mapWidth,
                                    double scaleX, double scaleY, int maxCandidates,
                                    const DetectionPostProcessParams& params,
                                    const std::function<void(double)>& onScored,
                                    const BoxCallback& callback, std::int64_t* contourMs = nullptr,
                                    const std::function<void(const std::vector<Polygon>&)>&
                                        onContours = nullptr);
};

}  // namespace tessane
