#pragma once
// Carries characters through the HTML parser that it would otherwise replace by U+FFFD
// (control characters and noncharacters): they go in as private-use characters the text does
// not hold and are put back in the parsed text.

#include <QString>

#include <unordered_map>

namespace corvel::markup {

class CharacterStandIns {
 public:
  // Replaces every such character of `text` by its stand-in.
  static CharacterStandIns hide(QString& text);

  bool empty() const { return original_.empty(); }
  // Puts the hidden characters back.
  void restore(QString& text) const;

 private:
  std::unordered_map<char32_t, char32_t> original_;  // stand-in → character
};

// The characters the parser does not keep: C0 controls other than tab, line feed, form feed
// and carriage return, DEL, the C1 controls and the noncharacters.
bool isReplacedByHtmlParser(char32_t c);

}  // namespace corvel::markup
