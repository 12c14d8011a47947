/*
 * Serves the platform's two calls through one serial queue, so preparations and readings start in
 * call order. Each first makes sure the model file set is on disk, cached after its first success,
 * and then hands work to the background worker. prepareModels turns the warm-up's outcome into a
 * status map, while detectTextFromImage passes the worker's answer or failure straight to its own
 * caller. A failure ends only the call it belongs to; the queued calls after it still run.
 */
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

// The cache is always keyed by ppOcrV6Small, so every call after the first success gets a ready
// future without asking the store.
QFuture<ModelFileSet> TessaneDefaultPlatform::ensureModelSet() {
  const auto cached = modelFileSets_.find(PaddleOcrModel::ppOcrV6Small);
  if (cached != modelFileSets_.end()) return QtFuture::makeReadyFuture(cached->second);
  return corvel::continueOnUi(store_.ensureAvailable(), this, [this](QFuture<ModelFileSet> done) {
    ModelFileSet set = done.result();  // a failure stores nothing: the next call prepares again
    modelFileSets_[PaddleOcrModel::ppOcrV6Small] = set;
    return set;
  });
}

// The model argument is unnamed and has no effect; the status always names pp-ocrv6-small.
QFuture<Json> TessaneDefaultPlatform::prepareModels(PaddleOcrModel) {
  // The queue holds the model files and the sending of the warm-up, not the warm-up itself: a
  // reading queued behind reaches the worker while it warms up and is answered between its steps.
  QFuture<WarmUpUnderWay> sent = queue_.run<WarmUpUnderWay>([this]() -> QFuture<WarmUpUnderWay> {
    // ensureModelSet's continuation returns a future of a future; unwrap flattens it, so the
    // queue's slot ends once the warm-up is sent rather than when it finishes.
    return corvel::continueOnUi(ensureModelSet(), this,
                                [this](QFuture<ModelFileSet> done) {
                                  ModelFileSet set = done.result();
                                  return corvel::continueOnUi(
                                      worker_.prewarm(OcrWorkerModelSet::fromModelFileSet(set)),
                                      this, [set](QFuture<QFuture<void>> onItsWay) {
                                        // prewarm's outer future settles when the request is sent,
                                        // its inner one when the warm-up is done; resultOf
                                        // rethrows a sending failure down the chain.
                                        return WarmUpUnderWay{set, corvel::resultOf(onItsWay)};
                                      });
                                })
        .unwrap();
  });
  // This continuation runs outside the queue, so waiting here for the warm-up does not hold back
  // the readings queued after it.
  QFuture<Json> prepared = corvel::continueOnUi(sent, this, [this](QFuture<WarmUpUnderWay> done) {
                             const WarmUpUnderWay underWay = corvel::resultOf(done);
                             return corvel::continueOnUi(
                                 underWay.warmed, this, [set = underWay.set](QFuture<void> warmed) {
                                   // Rethrows a warm-up failure so that the handler below turns it
                                   // into an error status.
                                   corvel::resultOf(warmed);
                                   Json status;
                                   status["isReady"] = true;
                                   status["version"] = "pp-ocrv6-small";
                                   status["modelPath"] = set.modelsDirectory;
                                   status["error"] = nullptr;
                                   return status;
                                 });
                           }).unwrap();
  return corvel::continueOnUi(prepared, this, [this](QFuture<Json> done) {
    try {
      return corvel::resultOf(done);
    } catch (const corvel::FutureCancelled&) {
      throw;  // the worker was stopped: no status to give
    } catch (...) {
      // Every other failure, including a model set that could not be prepared, becomes the error
      // text, which goes both to stderr and to the logger.
      const std::string text = errorText(std::current_exception());
      std::fprintf(stderr, "[PREPARE_MODELS ERROR] %s\n", text.c_str());
      logger_.severe("Model preparation failed: " + text, text);
      Json status;
      status["isReady"] = false;
      status["version"] = nullptr;
      status["modelPath"] = nullptr;
      status["error"] = text;
      return status;
    }
  });
}

// The model and the confidence flag are unnamed and unused; image, options and the dump directory
// are copied into the closure because it runs only when the queue reaches it.
QFuture<Json> TessaneDefaultPlatform::detectTextFromImage(
    const Image& image, PaddleOcrModel, const OcrProcessingOptions& options,
    const std::optional<std::string>& debugDumpDir, bool) {
  return queue_.run<Json>([this, image, options, debugDumpDir]() -> QFuture<Json> {
    return corvel::continueOnUi(ensureModelSet(), this,
                                [this, image, options, debugDumpDir](QFuture<ModelFileSet> done) {
                                  // result() rethrows the store's failure, which fails only this
                                  // reading; nothing is cached, so the next call tries the store
                                  // again.
                                  const ModelFileSet set = done.result();
                                  return worker_.detectTextFromImage(
                                      OcrWorkerConfiguration{debugDumpDir, options}, image,
                                      OcrWorkerModelSet::fromModelFileSet(set));
                                })
        .unwrap();
  });
}

}  // namespace tessane
