#pragma once
// The kept text lines of a page: five parallel lists, one entry per line.

#include <string>
#include <vector>

#include "tessane/models/text_box.h"
#include "tessane/src/recognition/character_box.h"

namespace tessane {

struct OcrResult {
  std::vector<TextBox> boxes;
  std::vector<std::string> texts;  // as recognised, not trimmed
  std::vector<double> confidences;
  std::vector<std::vector<CharacterBox>> characterBoxes;
  // "portraitUp", "landscapeUp", "portraitDown" or "landscapeDown".
  std::vector<std::string> textOrientations;

  std::size_t size() const { return boxes.size(); }
  bool empty() const { return boxes.empty(); }
};

}  // namespace tessane
