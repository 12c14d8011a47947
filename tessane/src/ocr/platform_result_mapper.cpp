/*
 * Converts an OCR result into the platform's JSON text blocks: one ordered map for each line
 * index, with the line's character boxes nested inside it. Point lists for both lines and
 * characters are built by one shared helper.
 */
#include "tessane/src/ocr/platform_result_mapper.h"

namespace tessane {

namespace {

// Each point becomes an {"x", "y"} map, in input order; an empty point list gives an empty JSON
// array rather than null.
nlohmann::ordered_json pointMaps(const std::vector<Point>& points) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Point& p : points) list.push_back({{"x", p.x}, {"y", p.y}});
  return list;
}

}  // namespace

nlohmann::ordered_json PlatformResultMapper::toPlatformTextBlocks(const OcrResult& result) {
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  // texts, confidences, textOrientations and boxes are all read at index i, so each must hold at
  // least result.size() entries.
  for (std::size_t i = 0; i < result.size(); ++i) {
    const Rect r = result.boxes[i].boundingRect();
    nlohmann::ordered_json characters = nlohmann::ordered_json::array();
    // characterBoxes may be shorter than the other lists; a line with no entry still gets a
    // "characters" key, holding an empty array.
    if (i < result.characterBoxes.size())
      for (const CharacterBox& c : result.characterBoxes[i])
        characters.push_back(
            {{"text", c.text}, {"confidence", c.confidence}, {"points", pointMaps(c.points)}});
    // ordered_json keeps keys in insertion order, so every block lists text, confidence,
    // textOrientation, points, boundingBox and characters in that order.
    blocks.push_back({{"text", result.texts[i]},
                      {"confidence", result.confidences[i]},
                      {"textOrientation", result.textOrientations[i]},
                      {"points", pointMaps(result.boxes[i].points)},
                      {"boundingBox",
                       {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}}},
                      {"characters", std::move(characters)}});
  }
  return blocks;
}

}  // namespace tessane
