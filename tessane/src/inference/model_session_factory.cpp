#include "tessane/src/inference/model_session_factory.h"

#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/ncnn/ncnn_session.h"
#include "tessane/src/onnx/onnx_session.h"

namespace tessane {

std::unique_ptr<ModelSession> ModelSessionFactory::open(const ModelSessionConfig& config,
                                                        std::optional<int> logSeverityLevel) {
  if (config.runtime == InferenceRuntime::ncnn) {
    if (!config.binPath) throw ArgumentError("NCNN weights missing for " + textForm(config.kind));
    return NcnnSession::create(config.modelPath, *config.binPath, config.kind, config.numThreads);
  }
  // Each step below releases what it made when a later one fails: the options by their
  // destructor, the environment reference by the runtime's.
  OnnxRuntime runtime;
  SessionOptions options = SessionOptions::create(config.numThreads, logSeverityLevel);
  std::unique_ptr<OnnxSession> session = OnnxSession::create(config.modelPath, options, runtime);
  options.dispose();
  return std::make_unique<OwnedOnnxSession>(std::make_unique<OnnxModelSession>(std::move(session)),
                                            std::move(runtime));
}

}  // namespace tessane
