#pragma once
// Test support: a model session whose answers the test decides.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tessane/src/inference/model_session.h"
#include "tessane/src/inference/model_session_config.h"

namespace tessane::testing {

class ScriptedModelSession : public ModelSession {
 public:
  std::function<ModelTensor(std::span<const std::int64_t>)> output;
  // Takes precedence over `output` when set.
  std::function<ModelTensor(std::span<const float>, std::span<const std::int64_t>)> outputFor;
  std::function<RecognitionSteps(std::span<const std::int64_t>)> steps;
  std::function<void()> onClose;
  std::atomic<int> runs = 0;
  std::atomic<int> closes = 0;

  ModelTensor run(std::span<const float> data, std::span<const std::int64_t> shape) override {
    ++runs;
    return outputFor ? outputFor(data, shape) : output(shape);
  }
  RecognitionSteps runRecognition(std::span<const float>, std::span<const std::int64_t> shape) override {
    ++runs;
    return steps(shape);
  }
  void close() override {
    ++closes;
    if (onClose) onClose();
  }
};

// A session of `kind` on a page without text: the detection's map is empty, the recogniser reads
// blanks over `characters` classes, and the two-class direction models say upright. `onRun` runs
// first at every run, with the input's shape.
inline std::unique_ptr<ScriptedModelSession> textlessSession(
    OcrModelKind kind, int characters,
    std::function<void(std::span<const std::int64_t>)> onRun = {}) {
  auto session = std::make_unique<ScriptedModelSession>();
  session->steps = [onRun, characters](std::span<const std::int64_t> shape) {
    if (onRun) onRun(shape);
    const int n = int(shape[0]), t = int(shape[3] / 8);
    return RecognitionSteps(std::vector<float>(std::size_t(n) * t * 2), n, t, characters);
  };
  session->output = [onRun, kind](std::span<const std::int64_t> shape) {
    if (onRun) onRun(shape);
    if (kind == OcrModelKind::detection) {
      const std::int64_t h = shape[2], w = shape[3];
      return ModelTensor(std::vector<float>(std::size_t(h * w)), {1, 1, h, w});
    }
    const int n = int(shape[0]);
    std::vector<float> upright;
    for (int i = 0; i < n; ++i) upright.insert(upright.end(), {1.0f, 0.0f});
    return ModelTensor(std::move(upright), {n, 2});
  };
  return session;
}

}  // namespace tessane::testing
