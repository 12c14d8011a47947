/*
 * Reads the engine's JSON maps into TextBlock, CharacterBox and ModelPreparationStatus, checking
 * the kind of each field as it goes. Small readers fetch a key through valueAt and either return
 * its value, report absence as null or empty, or call wrongKind for a value of the wrong kind.
 * Shape rules, such as points or a rectangle and a known orientation, throw ArgumentError instead.
 * Some fields, such as confidence and the block's text, are only checked and never kept.
 */
#include "tessane/text_block.h"

#include <array>

#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/infrastructure/json_fields.h"

namespace tessane::api {
namespace {

using Json = nlohmann::ordered_json;
using json_fields::valueAt;
using json_fields::wrongKind;

// Only validates: a confidence of the wrong kind raises, but its value is not stored anywhere.
void requireNumberOrAbsent(const Json& map, const char* key) {
  const Json& value = valueAt(map, key);
  if (!value.is_null() && !value.is_number()) wrongKind(value, "num?", key);
}

std::optional<std::string> textOrAbsent(const Json& map, const char* key) {
  const Json& value = valueAt(map, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) wrongKind(value, "String?", key);
  return value.get<std::string>();
}

double requiredNumber(const Json& map, const char* key) {
  const Json& value = valueAt(map, key);
  if (!value.is_number()) wrongKind(value, "num", key);
  return value.get<double>();
}

// Returns a pointer into the map, so the list lives only as long as the map; null means absent.
const Json* listOrAbsent(const Json& map, const char* key) {
  const Json& value = valueAt(map, key);
  if (value.is_null()) return nullptr;
  if (!value.is_array()) wrongKind(value, "List<dynamic>?", key);
  return &value;
}

std::vector<Point> pointsOf(const Json* list) {
  std::vector<Point> points;
  if (!list) return points;
  for (const Json& item : *list) {
    // Items that are not objects are skipped silently, but an object without a numeric x or y
    // raises; e.g. [{x:1,y:2}, 5] yields one point.
    if (!item.is_object()) continue;
    points.push_back({requiredNumber(item, "x"), requiredNumber(item, "y")});
  }
  return points;
}

// Comparisons with NaN fail, so a NaN never replaces an extreme, except through the first point.
Rect boundsOf(const std::vector<Point>& points) {
  if (points.empty()) return {};
  // Seeding from the first point rather than from zeros keeps a polygon far from the origin from
  // stretching to 0; e.g. points (5,5) and (7,3) give {5,3,7,5}.
  Rect r{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) {
    if (p.x < r.left) r.left = p.x;
    if (p.y < r.top) r.top = p.y;
    if (p.x > r.right) r.right = p.x;
    if (p.y > r.bottom) r.bottom = p.y;
  }
  return r;
}

constexpr std::array<std::pair<TextOrientation, const char*>, 4> kOrientations{{
    {TextOrientation::landscapeUp, "landscapeUp"},
    {TextOrientation::landscapeDown, "landscapeDown"},
    {TextOrientation::portraitUp, "portraitUp"},
    {TextOrientation::portraitDown, "portraitDown"},
}};

}  // namespace

std::string toString(TextOrientation orientation) {
  for (const auto& [value, name] : kOrientations)
    if (value == orientation) return std::string("TextOrientation.") + name;
  // A value outside the table yields this form instead of throwing.
  return "TextOrientation.?";
}

Rect CharacterBox::boundingBox() const { return boundsOf(points); }
Rect TextBlock::boundingBox() const { return boundsOf(points); }

CharacterBox CharacterBox::fromMap(const Json& map) {
  CharacterBox box;
  box.points = pointsOf(listOrAbsent(map, "points"));
  box.text = textOrAbsent(map, "text").value_or("");
  requireNumberOrAbsent(map, "confidence");
  return box;
}

TextBlock TextBlock::fromMap(const Json& map) {
  TextBlock block;
  // Confidence is checked before the geometry, so a bad confidence raises a TypeError even when
  // points and rectangle are also missing.
  requireNumberOrAbsent(map, "confidence");
  const Json* points = listOrAbsent(map, "points");
  // An empty points list counts as absent, and then all four of x, y, width and height must be
  // numbers. E.g. x 10, y 20, width 30, height 40 give corners (10,20), (40,20), (40,60), (10,60),
  // clockwise from the top left.
  if (!points || points->empty()) {
    const Json& x = valueAt(map, "x");
    const Json& y = valueAt(map, "y");
    const Json& w = valueAt(map, "width");
    const Json& h = valueAt(map, "height");
    if (!x.is_number() || !y.is_number() || !w.is_number() || !h.is_number()) {
      throw ArgumentError("TextBlock map is missing polygon points and fallback rectangle.");
    }
    const double left = x.get<double>(), top = y.get<double>();
    const double right = left + w.get<double>(), bottom = top + h.get<double>();
    block.points = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
  } else {
    // A non-empty list whose items are all non-objects leaves the block with no points; the
    // rectangle is not consulted then.
    block.points = pointsOf(points);
  }
  if (const Json* characters = listOrAbsent(map, "characters")) {
    for (const Json& item : *characters)
      if (item.is_object()) block.characters.push_back(CharacterBox::fromMap(item));
  }
  // The text is checked for kind only; TextBlock has no text field to keep it in.
  textOrAbsent(map, "text");
  const Json& orientation = valueAt(map, "textOrientation");
  bool matched = false;
  if (orientation.is_string()) {
    for (const auto& [value, name] : kOrientations) {
      // Matching is exact and case-sensitive against the names of the table.
      if (orientation.get<std::string>() == name) {
        block.textOrientation = value;
        matched = true;
        break;
      }
    }
  }
  // Absent, non-string and unknown names all end here, after points and characters have already
  // been read.
  if (!matched) throw ArgumentError("TextBlock map is missing valid textOrientation.");
  return block;
}

ModelPreparationStatus ModelPreparationStatus::fromMap(const Json& map) {
  ModelPreparationStatus status;
  const Json& ready = valueAt(map, "isReady");
  // Only a JSON true counts; the string "true" or any other kind gives false without an error,
  // while the optional strings below still raise on a wrong kind.
  status.isReady = ready.is_boolean() && ready.get<bool>();
  status.version = textOrAbsent(map, "version");
  status.modelPath = textOrAbsent(map, "modelPath");
  status.error = textOrAbsent(map, "error");
  return status;
}

}  // namespace tessane::api
