#pragma once
// The OCR engine's one entry for the application: prepare the models, read the text of an
// image. Every call runs through the engine's serial queue; the analysis runs on its worker.

#include <QFuture>

#include <vector>

#include "tessane/src/image/image.h"
#include "tessane/src/infrastructure/log_level.h"
#include "tessane/text_block.h"

namespace tessane {

class TessanePlatform;

class Tessane {
 public:
  // platform: none uses the process-wide one.
  explicit Tessane(LogLevel logLevel = LogLevel::info, TessanePlatform* platform = nullptr);

  // A failed preparation is a status, not an error.
  QFuture<api::ModelPreparationStatus> prepareModels();
  // The image's text blocks in the worker's order; the worker's errors fail the call.
  QFuture<std::vector<api::TextBlock>> detectTextFromImage(const Image& image);

  // Root level INFO; at the first call, every record of the process is also printed to the
  // standard output as "[tessane] [LEVEL] message".
  static void configureLogging();

  LogLevel logLevel() const { return logLevel_; }

 private:
  TessanePlatform& platform();

  LogLevel logLevel_;
  TessanePlatform* platform_;
};

}  // namespace tessane
