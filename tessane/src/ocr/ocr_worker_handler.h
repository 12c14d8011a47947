#pragma once
// The background worker's request handling: one page processor, kept for as long as the model
// set and the configuration of the requests stay the same.

#include <functional>
#include <memory>
#include <optional>

#include "tessane/src/ocr/ocr_backend.h"
#include "tessane/src/ocr/ocr_backend_factory.h"
#include "tessane/src/ocr/ocr_worker_loop.h"
#include "tessane/src/ocr/ocr_worker_messages.h"

namespace tessane {

// The processor's arguments for a request's model set and configuration.
OcrBackendArguments backendArgumentsFor(const OcrWorkerModelSet& set, const ProcessorConfiguration& configuration);

class OcrWorkerHandler {
 public:
  using BackendFactory = std::function<std::unique_ptr<OcrBackend>(
      const OcrWorkerModelSet&, const ProcessorConfiguration&)>;

  // factory: none builds the real processor.
  explicit OcrWorkerHandler(BackendFactory factory = {});
  ~OcrWorkerHandler();

  // The reply's "result" for one request; throws for a failed one. Between the warm-up's steps,
  // serveWaiting answers the requests for the warmed processor that wait (none: nothing is
  // answered in between).
  WorkerMessage handle(WorkerMessage& request, const ServeWaiting& serveWaiting = {});

 private:
  OcrBackend& ensureProcessor(const OcrWorkerModelSet& modelSet,
                              const ProcessorConfiguration& configuration);
  void disposeProcessor();
  // Whether a waiting request can be answered between the warm-up's steps: a reading for the
  // processor being warmed, which it serves with what is open already.
  bool servableDuringWarmUp(const WorkerMessage& request) const;

  BackendFactory factory_;
  std::unique_ptr<OcrBackend> processor_;
  std::optional<ProcessorConfiguration> processorConfiguration_;
  std::optional<OcrWorkerModelSet> modelSet_;
};

// The handler of a new worker thread, over the real processor.
WorkerRequestHandler makeOcrWorkerHandler();

}  // namespace tessane
