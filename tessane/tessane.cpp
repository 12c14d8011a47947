/*
 * Binds the engine's two calls to a platform object and turns its JSON replies into API types.
 * Each call first sets up logging and then asks the platform for work with the PP-OCRv6-small
 * model. The future's JSON result is then mapped through the fromMap readers of text_block.cpp.
 */
#include "tessane/tessane.h"

#include <cstdio>
#include <mutex>

#include "platform/logging/logging.h"
#include "tessane/src/platform/tessane_default_platform.h"

namespace tessane {

Tessane::Tessane(LogLevel logLevel, TessanePlatform* platform)
    : logLevel_(logLevel), platform_(platform) {}

// A null platform pointer falls back to the process-wide instance on every call, so the choice is
// made per call rather than kept from construction.
TessanePlatform& Tessane::platform() { return platform_ ? *platform_ : TessanePlatform::instance(); }

void Tessane::configureLogging() {
  corvel::logging::setRootLevel(corvel::logging::Level::Info);
  // The static once_flag makes the listener subscribe once per process, however many engines or
  // calls there are; the root level above is set again on each call.
  static std::once_flag subscribed;
  std::call_once(subscribed, [] {
    corvel::logging::addListener([](const corvel::logging::LogRecord& record) {
      std::printf("[tessane] [%s] %s\n", std::string(corvel::logging::levelName(record.level)).c_str(),
                  record.message.c_str());
      // Flushed after each record so the line appears at once even when standard output is
      // buffered.
      std::fflush(stdout);
    });
  });
}

QFuture<api::ModelPreparationStatus> Tessane::prepareModels() {
  configureLogging();
  return platform().prepareModels(PaddleOcrModel::ppOcrV6Small).then([](const nlohmann::ordered_json& map) {
    return api::ModelPreparationStatus::fromMap(map);
  });
}

QFuture<std::vector<api::TextBlock>> Tessane::detectTextFromImage(const Image& image) {
  configureLogging();
  corvel::logging::Logger("tessane").info("Inference: detectTextFromImage using PP-OCRv6-small model");
  return platform()
      .detectTextFromImage(image, PaddleOcrModel::ppOcrV6Small, OcrProcessingOptions::defaults(),
                           std::nullopt, false)
      .then([](const nlohmann::ordered_json& maps) {
        std::vector<api::TextBlock> blocks;
        blocks.reserve(maps.size());
        // Each map in the reply array becomes one block in the same order; a malformed map throws
        // from fromMap inside the continuation.
        for (const auto& map : maps) blocks.push_back(api::TextBlock::fromMap(map));
        return blocks;
      });
}

}  // namespace tessane
