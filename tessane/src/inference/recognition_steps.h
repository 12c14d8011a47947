#pragma once
// A recognition output [B, T, C] reduced to the best class of every time step.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tessane/src/inference/model_tensor.h"

namespace tessane {

class RecognitionSteps {
 public:
  // `data` holds two values per item and step, item-major: the best class index (stored as
  // float) and its probability. ArgumentError unless batch >= 0, steps > 0, classes > 0 and
  // data.size() == batch · steps · 2.
  RecognitionSteps(std::vector<float> data, int batch, int steps, int classes);

  const std::vector<float>& data() const { return data_; }
  int batch() const { return batch_; }
  int steps() const { return steps_; }
  int classes() const { return classes_; }

  int bestIndex(int item, int step) const {
    return int(data_[(std::size_t(item) * steps_ + step) * 2]);
  }
  float bestProbability(int item, int step) const {
    return data_[(std::size_t(item) * steps_ + step) * 2 + 1];
  }

  // The best class of every row; equal values keep the lower index. ArgumentError "Invalid
  // recognition output shape [..]" unless the shape is [B, T, C] with B >= 0, T, C > 0 and
  // B · T · C values; "Non-finite recognition probability" for any NaN or infinity.
  static RecognitionSteps fromTensor(const ModelTensor& tensor);
  static RecognitionSteps fromData(std::span<const float> data, std::span<const std::int64_t> shape);

 private:
  std::vector<float> data_;
  int batch_;
  int steps_;
  int classes_;
};

}  // namespace tessane
