/*
 * Builds the ncnn session errors and the create entry point. exceptionText gives
 * "NcnnSessionException: message" when there is no context; otherwise it puts the model kind and
 * the operation, joined by "/", in parentheses. create checks its arguments first, so bad input
 * surfaces as ArgumentError. Valid input always ends in a logged warning and a thrown
 * NcnnSessionException whose message embeds the UnsupportedError's text.
 */
#include "tessane/src/ncnn/ncnn_session.h"

#include "platform/logging/logging.h"

namespace tessane {

namespace {

std::string exceptionText(const std::string& message, const std::optional<OcrModelKind>& kind,
                          const std::optional<std::string>& operation) {
  if (!kind && !operation) return "NcnnSessionException: " + message;
  std::string context;
  if (kind) context = valueName(*kind);
  // A kind alone gives "(kind)", an operation alone gives "(create)", and both give
  // "(kind/create)".
  if (operation) context += (context.empty() ? "" : "/") + *operation;
  return "NcnnSessionException(" + context + "): " + message;
}

}  // namespace

NcnnSessionException::NcnnSessionException(std::string message, std::optional<OcrModelKind> kind,
                                           std::optional<std::string> operation)
    : TessaneException("NcnnSessionException", message, exceptionText(message, kind, operation)),
      kind_(kind),
      operation_(std::move(operation)) {}

std::unique_ptr<ModelSession> NcnnSession::create(const std::string& paramPath,
                                                  const std::string& binPath, OcrModelKind kind,
                                                  int numThreads) {
  if (paramPath.empty()) throw ArgumentError("paramPath must not be empty");
  if (binPath.empty()) throw ArgumentError("binPath must not be empty");
  // Zero threads passes this check.
  if (numThreads < 0)
    throw ArgumentError("numThreads must be >= 0, got " + std::to_string(numThreads));
  // The UnsupportedError is built only for its text form and is never thrown.
  UnsupportedError transport("NCNN backend requires libtessane_ncnn.so, unavailable on windows");
  corvel::logging::Logger("NcnnSession")
      .warning("NcnnSession create failed (" + valueName(kind) + "): " + transport.toString());
  // Passing "create" as the operation makes the text read "NcnnSessionException(<kind>/create):
  // Failed to load ...".
  throw NcnnSessionException(
      "Failed to load " + valueName(kind) + " model (" + paramPath + "): " + transport.toString(),
      kind, "create");
}

}  // namespace tessane
