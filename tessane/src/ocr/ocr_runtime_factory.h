#pragma once
// Opening what a page processor runs on.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessane/src/inference/model_session.h"
#include "tessane/src/inference/model_session_config.h"
#include "tessane/src/ocr/ocr_model_resources.h"

namespace tessane {

class OcrRuntimeFactory {
 public:
  using SessionOpener = std::function<std::unique_ptr<ModelSession>(const ModelSessionConfig&)>;

  // Opens detection, recognition, line direction and page orientation (the last two when
  // configured) in this order. When one fails, those already open are closed, last first, and
  // the failure is passed on. `open` defaults to ModelSessionFactory::open.
  static std::unique_ptr<OcrModelResources> create(
      const ModelSessionConfig& detection, const ModelSessionConfig& recognition,
      const std::optional<ModelSessionConfig>& textlineOrientation,
      const std::optional<ModelSessionConfig>& documentOrientation,
      const SessionOpener& open = nullptr);

  // "blank", then the file's lines in order (line ends "\n", "\r\n" or "\r"; nothing after a
  // final line end), then " ": index 0 is the recogniser's CTC blank. StateError when the file
  // cannot be read.
  static std::vector<std::string> loadCharacterDict(const std::string& path);
  // The same over the file's bytes.
  static std::vector<std::string> parseCharacterDict(const std::string& content);
};

}  // namespace tessane
