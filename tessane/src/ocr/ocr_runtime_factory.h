#pragma once
// Opening what a page processor runs on.

#include <string>
#include <vector>

namespace tessane {

class OcrRuntimeFactory {
 public:
  // "blank", then the file's lines in order (line ends "\n", "\r\n" or "\r"; nothing after a
  // final line end), then " ": index 0 is the recogniser's CTC blank. StateError when the file
  // cannot be read.
  static std::vector<std::string> loadCharacterDict(const std::string& path);
  // The same over the file's bytes.
  static std::vector<std::string> parseCharacterDict(const std::string& content);
};

}  // namespace tessane
