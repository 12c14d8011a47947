#pragma once
// Test support: a model session whose answers the test decides.

#include <atomic>
#include <functional>

#include "tessane/src/inference/model_session.h"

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

}  // namespace tessane::testing
