#pragma once
// One recognised character on the page: its text, confidence and four corners clockwise from
// the top-left in the page image's pixels.

#include <string>
#include <vector>

#include "tessane/models/point.h"

namespace tessane {

struct CharacterBox {
  std::string text;
  double confidence = 0.0;
  std::vector<Point> points;
};

}  // namespace tessane
