#pragma once
// The engine's state on the caller's side: the serial queue of calls, the prepared model files
// and the background worker. One per process.

#include <QFuture>
#include <QObject>

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/logging/logging.h"
#include "tessane/src/image/image.h"
#include "tessane/src/ocr/model_file_set.h"
#include "tessane/src/ocr/ocr_processing_options.h"
#include "tessane/src/platform/model_asset_store.h"
#include "tessane/src/platform/ocr_background_worker.h"
#include "tessane/src/platform/serial_operation_queue.h"

namespace tessane {

class TessanePlatform {
 public:
  virtual ~TessanePlatform() = default;
  // The preparation map: "isReady", "version", "modelPath", "error". Never fails.
  virtual QFuture<nlohmann::ordered_json> prepareModels(PaddleOcrModel model) = 0;
  // The text-block result maps, in the worker's order.
  virtual QFuture<nlohmann::ordered_json> detectTextFromImage(
      const Image& image, PaddleOcrModel model, const OcrProcessingOptions& options,
      const std::optional<std::string>& debugDumpDir, bool includeAllConfidenceScores) = 0;

  // The process-wide platform, made at the first access.
  static TessanePlatform& instance();
};

class TessaneDefaultPlatform : public QObject, public TessanePlatform {
 public:
  TessaneDefaultPlatform(ModelAssetStore store, std::function<WorkerRequestHandler()> makeHandler);

  QFuture<nlohmann::ordered_json> prepareModels(PaddleOcrModel model) override;
  QFuture<nlohmann::ordered_json> detectTextFromImage(
      const Image& image, PaddleOcrModel model, const OcrProcessingOptions& options,
      const std::optional<std::string>& debugDumpDir, bool includeAllConfidenceScores) override;

  OcrBackgroundWorker& worker() { return worker_; }

 private:
  QFuture<ModelFileSet> ensureModelSet();

  // The warm-up sent to the worker for a file set, and its completion.
  struct WarmUpUnderWay {
    ModelFileSet set;
    QFuture<void> warmed;
  };

  ModelAssetStore store_;
  SerialOperationQueue queue_{this};
  OcrBackgroundWorker worker_;
  std::map<PaddleOcrModel, ModelFileSet> modelFileSets_;
  corvel::logging::Logger logger_{"TessaneDefaultPlatform"};
};

}  // namespace tessane
