#include "tessane/src/platform/tessane_default_platform.h"

#include <QCoreApplication>

#include <cstdio>

#include "platform/async/continue_on_ui.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

TessaneDefaultPlatform::TessaneDefaultPlatform(ModelAssetStore store,
                                               std::function<WorkerRequestHandler()> makeHandler)
    : store_(std::move(store)), worker_(std::move(makeHandler)) {}

QFuture<ModelFileSet> TessaneDefaultPlatform::ensureModelSet() {
  const auto cached = modelFileSets_.find(PaddleOcrModel::ppOcrV6Small);
  if (cached != modelFileSets_.end()) return QtFuture::makeReadyFuture(cached->second);
  return corvel::continueOnUi(store_.ensureAvailable(), this, [this](QFuture<ModelFileSet> done) {
    ModelFileSet set = done.result();  // a failure stores nothing: the next call prepares again
    modelFileSets_[PaddleOcrModel::ppOcrV6Small] = set;
    return set;
  });
}

QFuture<Json> TessaneDefaultPlatform::prepareModels(PaddleOcrModel) {
  return queue_.run<Json>([this]() -> QFuture<Json> {
    auto failed = [this](std::exception_ptr error) {
      const std::string text = errorText(error);
      std::fprintf(stderr, "[PREPARE_MODELS ERROR] %s\n", text.c_str());
      logger_.severe("Model preparation failed: " + text, text);
      Json status;
      status["isReady"] = false;
      status["version"] = nullptr;
      status["modelPath"] = nullptr;
      status["error"] = text;
      return status;
    };
    auto prepared = corvel::continueOnUi(ensureModelSet(), this, [this](QFuture<ModelFileSet> done) {
      const ModelFileSet set = done.result();
      return corvel::continueOnUi(
          worker_.prewarm(OcrWorkerModelSet::fromModelFileSet(set)), this,
          [set](QFuture<void> warmed) {
            warmed.waitForFinished();
            Json status;
            status["isReady"] = true;
            status["version"] = "pp-ocrv6-small";
            status["modelPath"] = set.modelsDirectory;
            status["error"] = nullptr;
            return status;
          });
    }).unwrap();
    return corvel::continueOnUi(prepared, this, [failed](QFuture<Json> done) {
      try {
        return done.result();
      } catch (...) {
        return failed(std::current_exception());
      }
    });
  });
}

QFuture<Json> TessaneDefaultPlatform::detectTextFromImage(
    const Image& image, PaddleOcrModel, const OcrProcessingOptions& options,
    const std::optional<std::string>& debugDumpDir, bool) {
  return queue_.run<Json>([this, image, options, debugDumpDir]() -> QFuture<Json> {
    return corvel::continueOnUi(ensureModelSet(), this,
                                [this, image, options, debugDumpDir](QFuture<ModelFileSet> done) {
                                  const ModelFileSet set = done.result();
                                  return worker_.detectTextFromImage(
                                      OcrWorkerConfiguration{debugDumpDir, options}, image,
                                      OcrWorkerModelSet::fromModelFileSet(set));
                                })
        .unwrap();
  });
}

}  // namespace tessane
