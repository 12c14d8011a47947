#pragma once
// What the OCR engine gives the application: recognised text regions with their characters, in
// pixels of the image that was passed in (x to the right, y downwards).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessane::api {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Left, top, right, bottom.
struct Rect {
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
  bool operator==(const Rect&) const = default;
};

enum class TextOrientation { landscapeUp, landscapeDown, portraitUp, portraitDown };
// "TextOrientation.portraitUp".
std::string toString(TextOrientation orientation);

struct CharacterBox {
  std::string text;
  std::vector<Point> points;

  Rect boundingBox() const;
  // TypeError for a value of the wrong kind.
  static CharacterBox fromMap(const nlohmann::ordered_json& map);
};

struct TextBlock {
  std::vector<Point> points;
  std::vector<CharacterBox> characters;  // reading order
  TextOrientation textOrientation = TextOrientation::landscapeUp;

  Rect boundingBox() const;
  // ArgumentError without points or a fallback rectangle, or without a valid orientation;
  // TypeError for a value of the wrong kind.
  static TextBlock fromMap(const nlohmann::ordered_json& map);
};

struct ModelPreparationStatus {
  bool isReady = false;
  std::optional<std::string> version;
  std::optional<std::string> modelPath;
  std::optional<std::string> error;

  static ModelPreparationStatus fromMap(const nlohmann::ordered_json& map);
};

}  // namespace tessane::api
