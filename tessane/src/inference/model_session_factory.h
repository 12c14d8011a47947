#pragma once
// Turns a configuration into a ready model session.

#include <memory>
#include <optional>

#include "tessane/src/inference/model_session.h"
#include "tessane/src/inference/model_session_config.h"

namespace tessane {

class ModelSessionFactory {
 public:
  // An ONNX Runtime session on this thread's runtime environment (ONNX Runtime is loaded on
  // first use). `logSeverityLevel` is ONNX Runtime's session log level (3 = errors only), none
  // keeps its default. The ncnn runtime cannot be opened here: ArgumentError "NCNN weights
  // missing for OcrModelKind.<kind>" without a weights file, else NcnnSessionException.
  // Failures of ONNX Runtime arrive as OnnxException; nothing stays open after a failure.
  static std::unique_ptr<ModelSession> open(const ModelSessionConfig& config,
                                            std::optional<int> logSeverityLevel = std::nullopt);
};

}  // namespace tessane
