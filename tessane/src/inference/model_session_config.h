#pragma once
// What a model session is opened from.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessane {

enum class InferenceRuntime { onnx, ncnn };
enum class OcrModelKind { detection, recognition, textlineOrientation, documentOrientation };

// "onnx", "recognition", ...
std::string valueName(InferenceRuntime runtime);
std::string valueName(OcrModelKind kind);
// "InferenceRuntime.onnx", "OcrModelKind.recognition".
std::string textForm(InferenceRuntime runtime);
std::string textForm(OcrModelKind kind);

struct ModelSessionConfig {
  InferenceRuntime runtime = InferenceRuntime::onnx;
  std::string modelPath;  // the ONNX model file (for ncnn: the parameter file)
  OcrModelKind kind = OcrModelKind::detection;
  std::optional<std::string> binPath;  // the ncnn weights file
  int numThreads = 1;                  // intra-operation threads

  // runtime, modelPath, kind, binPath (null when absent), numThreads, in this order.
  nlohmann::ordered_json toJson() const;
};

}  // namespace tessane
