#pragma once
// The ncnn runtime: its native library does not exist on this platform, so opening a session
// always fails with an NcnnSessionException.

#include <memory>
#include <optional>
#include <string>

#include "tessane/src/inference/model_session.h"
#include "tessane/src/inference/model_session_config.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {

class NcnnSessionException : public TessaneException {
 public:
  NcnnSessionException(std::string message, std::optional<OcrModelKind> kind = std::nullopt,
                       std::optional<std::string> operation = std::nullopt);
  const std::optional<OcrModelKind>& kind() const { return kind_; }
  const std::optional<std::string>& operation() const { return operation_; }

 private:
  std::optional<OcrModelKind> kind_;
  std::optional<std::string> operation_;
};

class NcnnSession {
 public:
  // ArgumentError for an empty path or negative thread count; otherwise the transport cannot
  // open, which is logged on "NcnnSession" and thrown as NcnnSessionException.
  [[noreturn]] static std::unique_ptr<ModelSession> create(const std::string& paramPath,
                                                           const std::string& binPath,
                                                           OcrModelKind kind, int numThreads);
};

}  // namespace tessane
