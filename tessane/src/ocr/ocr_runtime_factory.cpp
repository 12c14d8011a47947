#include "tessane/src/ocr/ocr_runtime_factory.h"

#include <fstream>
#include <sstream>

#include "tessane/src/infrastructure/errors.h"

namespace tessane {

std::vector<std::string> OcrRuntimeFactory::parseCharacterDict(const std::string& content) {
  std::vector<std::string> characters{"blank"};
  std::string line;
  std::size_t i = 0;
  bool open = false;  // a line has started that no line end closed yet
  while (i < content.size()) {
    char c = content[i++];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i < content.size() && content[i] == '\n') ++i;
      characters.push_back(std::move(line));
      line.clear();
      open = false;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  if (open) characters.push_back(std::move(line));
  characters.push_back(" ");
  return characters;
}

std::vector<std::string> OcrRuntimeFactory::loadCharacterDict(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw StateError("Cannot read character dictionary: " + path);
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw StateError("Cannot read character dictionary: " + path);
  return parseCharacterDict(content.str());
}

}  // namespace tessane
