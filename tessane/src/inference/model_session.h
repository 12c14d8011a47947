#pragma once
// One model held open for runs of one float32 input tensor. Sessions are not reentrant: a
// worker uses only the sessions it opened, one run at a time.

#include <cstdint>
#include <span>

#include "tessane/src/inference/model_tensor.h"
#include "tessane/src/inference/recognition_steps.h"

namespace tessane {

class ModelSession {
 public:
  virtual ~ModelSession() = default;

  // `data` row-major float32 of the given shape; the model's first output.
  virtual ModelTensor run(std::span<const float> data, std::span<const std::int64_t> shape) = 0;
  // The same input; the [B, T, C] output reduced to the best class of each step.
  virtual RecognitionSteps runRecognition(std::span<const float> data,
                                          std::span<const std::int64_t> shape) = 0;
  // Releases the model; later runs fail, later closes do nothing.
  virtual void close() = 0;
};

}  // namespace tessane
