/*
 * Text names for the runtime and model-kind enums, and a JSON form of a session configuration.
 * valueName gives the bare enumerator name, textForm prefixes it with the enum type for messages,
 * and toJson writes the fields in a fixed key order using the bare names.
 */
#include "tessane/src/inference/model_session_config.h"

namespace tessane {

std::string valueName(InferenceRuntime runtime) {
  // Every runtime other than onnx is reported as "ncnn".
  return runtime == InferenceRuntime::onnx ? "onnx" : "ncnn";
}

std::string valueName(OcrModelKind kind) {
  switch (kind) {
    case OcrModelKind::detection: return "detection";
    case OcrModelKind::recognition: return "recognition";
    case OcrModelKind::textlineOrientation: return "textlineOrientation";
    case OcrModelKind::documentOrientation: return "documentOrientation";
  }
  // Reached only for a value outside the four enumerators, which is reported as "detection".
  return "detection";
}

std::string textForm(InferenceRuntime runtime) { return "InferenceRuntime." + valueName(runtime); }
std::string textForm(OcrModelKind kind) { return "OcrModelKind." + valueName(kind); }

nlohmann::ordered_json ModelSessionConfig::toJson() const {
  nlohmann::ordered_json json;
  json["runtime"] = valueName(runtime);
  json["modelPath"] = modelPath;
  json["kind"] = valueName(kind);
  // A missing weights file is written as JSON null, so the key is always present.
  json["binPath"] = binPath ? nlohmann::ordered_json(*binPath) : nlohmann::ordered_json(nullptr);
  json["numThreads"] = numThreads;
  return json;
}

}  // namespace tessane
