/*
 * Maps OCR results found on a page image turned by a clockwise correction back into the
 * coordinates of the original image. Each corner of every box and character box goes through
 * mapPoint, and ImageGeometry then reorders the corners clockwise. Texts and confidences are
 * copied unchanged, and each text-orientation name is turned back by the same correction. A
 * separate helper settles a page's landscape preference by majority vote of the boxes.
 */
#include "tessane/src/orientation/ocr_orientation_mapper.h"

#include "tessane/src/ocr/image_geometry.h"

namespace tessane {

namespace {

// h and w are the original image's sizes. For example, with correction 90 and h = 100, the point
// (10, 20) maps to (20, 89).
Point mapPoint(const Point& p, int correction, int h, int w) {
  switch (correction) {
    case 90: return {p.y, h - 1 - p.x};
    case 180: return {w - 1 - p.x, h - 1 - p.y};
    case 270: return {w - 1 - p.y, p.x};
    default: return p;
  }
}

std::vector<Point> mapPoints(const std::vector<Point>& points, int correction, int h, int w) {
  std::vector<Point> mapped;
  mapped.reserve(points.size());
  for (const Point& p : points) mapped.push_back(mapPoint(p, correction, h, w));
  // The turn rotates the order of the corners, so they are reordered clockwise again.
  return ImageGeometry::orderPointsClockwise(mapped);
}

// Unknown names, "portraitUp" included, count as 0.
int angleOf(const std::string& name) {
  if (name == "landscapeUp") return 90;
  if (name == "portraitDown") return 180;
  if (name == "landscapeDown") return 270;
  return 0;
}

}  // namespace

OcrResult OcrOrientationMapper::mapResultToOriginalOrientation(const OcrResult& result,
                                                               int correction, int originalHeight,
                                                               int originalWidth) {
  OcrResult mapped;
  mapped.texts = result.texts;
  mapped.confidences = result.confidences;
  for (const TextBox& box : result.boxes)
    mapped.boxes.push_back({mapPoints(box.points, correction, originalHeight, originalWidth)});
  for (const auto& line : result.characterBoxes) {
    std::vector<CharacterBox> boxes;
    for (const CharacterBox& c : line)
      boxes.push_back({c.text, c.confidence, mapPoints(c.points, correction, originalHeight, originalWidth)});
    mapped.characterBoxes.push_back(std::move(boxes));
  }
  for (const std::string& name : result.textOrientations)
    mapped.textOrientations.push_back(rotateTextOrientation(name, correction));
  return mapped;
}

std::string OcrOrientationMapper::rotateTextOrientation(const std::string& name, int correction) {
  // Normalises any correction into 0..359, so -90 becomes 270.
  int c = ((correction % 360) + 360) % 360;
  // For example, "landscapeUp" (90) with correction 90 gives 0, "portraitUp". With correction 270
  // it gives (90 − 270 + 360) % 360 = 180, "portraitDown".
  int angle = (angleOf(name) - c + 360) % 360;
  switch (angle) {
    case 90: return "landscapeUp";
    case 180: return "portraitDown";
    case 270: return "landscapeDown";
    default: return "portraitUp";
  }
}

std::optional<bool> OcrOrientationMapper::resolveRecognitionBoxLandscapePreference(
    const std::vector<std::vector<Point>>& boxes, std::optional<bool> fallback) {
  // Boxes with no preference cast no vote.
  int landscape = 0, portrait = 0;
  for (const auto& box : boxes) {
    std::optional<bool> vote = ImageGeometry::inferRecognitionBoxLandscapePreference(box);
    if (!vote) continue;
    (*vote ? landscape : portrait) += 1;
  }
  if (landscape > portrait) return true;
  if (portrait > landscape) return false;
  return fallback;
}

}  // namespace tessane
