#pragma once
// Places the recogniser's character spans along a line's box on the page.

#include <vector>

#include "tessane/models/text_box.h"
#include "tessane/src/recognition/character_box.h"
#include "tessane/src/recognition/recognition_result.h"

namespace tessane {

class CharacterBoxBuilder {
 public:
  // One box per span wider than 0.0001 of the line. A vertical box (its crop was turned a
  // quarter clockwise) runs from its top edge down; `flipped` (the crop was turned by 180)
  // mirrors the spans first.
  static std::vector<CharacterBox> build(const TextBox& box, const std::vector<CharacterSpan>& spans,
                                         bool flipped);
};

}  // namespace tessane
