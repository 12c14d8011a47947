/*
 * Opens the model sessions a page processor runs on and parses the recogniser's character
 * dictionary. create opens detection, recognition, then the optional line-direction and
 * page-orientation sessions through one opener, and closes the earlier sessions if a later open
 * throws. loadCharacterDict reads a file's bytes and passes them to parseCharacterDict.
 */
#include "tessane/src/ocr/ocr_runtime_factory.h"

#include <fstream>
#include <sstream>

#include "platform/logging/logging.h"
#include "tessane/src/inference/model_session_factory.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {

std::unique_ptr<OcrModelResources> OcrRuntimeFactory::create(
    const ModelSessionConfig& detection, const ModelSessionConfig& recognition,
    const std::optional<ModelSessionConfig>& textlineOrientation,
    const std::optional<ModelSessionConfig>& documentOrientation, const SessionOpener& open) {
  const SessionOpener opener =
      open ? open : [](const ModelSessionConfig& config) { return ModelSessionFactory::open(config); };
  std::vector<std::unique_ptr<ModelSession>> opened;
  // A missing config gives a null session. On a throw, the sessions already in opened are closed
  // newest first and the exception is rethrown. Page orientation is opened last and never added to
  // opened, so its failure closes only the earlier sessions.
  auto openOne = [&](const std::optional<ModelSessionConfig>& config) -> std::unique_ptr<ModelSession> {
    if (!config) return nullptr;
    try {
      return opener(*config);
    } catch (...) {
      for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        try {
          (*it)->close();
        } catch (const std::exception& e) {
          // The open's own failure is the one reported.
          corvel::logging::Logger("OcrRuntimeFactory").warning("Closing an opened session failed", e.what());
        }
      }
      throw;
    }
  };
  opened.push_back(openOne(detection));
  opened.push_back(openOne(recognition));
  if (textlineOrientation) opened.push_back(openOne(textlineOrientation));
  std::unique_ptr<ModelSession> pageOrientation = openOne(documentOrientation);
  // opened[2] exists only when line direction was configured, because only then was it pushed.
  std::unique_ptr<ModelSession> lineDirection = textlineOrientation ? std::move(opened[2]) : nullptr;
  return std::make_unique<OcrModelResources>(std::move(opened[0]), std::move(opened[1]),
                                             std::move(lineDirection), std::move(pageOrientation));
}

std::vector<std::string> OcrRuntimeFactory::parseCharacterDict(const std::string& content) {
  std::vector<std::string> characters{"blank"};
  std::string line;
  std::size_t i = 0;
  bool open = false;  // a line has started that no line end closed yet
  while (i < content.size()) {
    char c = content[i++];
    // Bytes are split as they come, without decoding. "a\r\nb\rc" gives blank, a, b, c, " ", while
    // "a\n\n" keeps an empty entry between a and " ".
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
  // Binary mode keeps "\r\n" intact, so the parser sees the file's own line ends.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw StateError("Cannot read character dictionary: " + path);
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw StateError("Cannot read character dictionary: " + path);
  return parseCharacterDict(content.str());
}

}  // namespace tessane
