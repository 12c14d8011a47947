/*
 * Keeps the best class and its value for each step of a recognition output. fromData checks the
 * shape, then scans each row of classes values for the largest, refusing non-finite values. It
 * packs the results as (index, value) float pairs, batch · steps rows long. The constructor
 * re-checks that packed layout, so directly built steps follow the same rule.
 */
#include "tessane/src/inference/recognition_steps.h"

#include <climits>
#include <cmath>
#include <string>

#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/infrastructure/text_format.h"

namespace tessane {

RecognitionSteps::RecognitionSteps(std::vector<float> data, int batch, int steps, int classes)
    : batch_(batch), steps_(steps), classes_(classes) {
  // The stored data holds two floats per step, not one per class, so classes only needs to be
  // positive.
  if (batch < 0 || steps <= 0 || classes <= 0 ||
      data.size() != std::size_t(batch) * std::size_t(steps) * 2)
    throw ArgumentError("Recognition steps need batch >= 0, steps > 0, classes > 0 and " +
                        std::string("batch * steps * 2 values, got ") +
                        std::to_string(data.size()) + " for " + std::to_string(batch) + "x" +
                        std::to_string(steps) + "x" + std::to_string(classes));
  data_ = std::move(data);
}

RecognitionSteps RecognitionSteps::fromTensor(const ModelTensor& tensor) {
  return fromData(tensor.data(), tensor.shape());
}

RecognitionSteps RecognitionSteps::fromData(std::span<const float> data,
                                            std::span<const std::int64_t> shape) {
  // Each dimension must fit in int, so the casts below are exact. Steps and classes must be at
  // least 1, so every row has a first value to start from.
  bool valid = shape.size() == 3 && shape[0] >= 0 && shape[1] > 0 && shape[2] > 0 &&
               shape[0] <= INT_MAX && shape[1] <= INT_MAX && shape[2] <= INT_MAX;
  std::uint64_t product = 0;
  // The product is checked for overflow in 64 bits, then compared with the number of values.
  if (valid) valid = !__builtin_mul_overflow(std::uint64_t(shape[0]), std::uint64_t(shape[1]), &product) &&
                     !__builtin_mul_overflow(product, std::uint64_t(shape[2]), &product) &&
                     product == data.size();
  if (!valid) throw ArgumentError("Invalid recognition output shape " + formatShape(shape));
  const int batch = int(shape[0]);
  const int steps = int(shape[1]);
  const int classes = int(shape[2]);
  const std::size_t rows = std::size_t(batch) * std::size_t(steps);
  std::vector<float> best(rows * 2);
  for (std::size_t row = 0; row < rows; ++row) {
    const float* values = data.data() + row * std::size_t(classes);
    float bestValue = values[0];
    int bestIndex = 0;
    // The first value is checked here because the loop starts at class 1.
    if (!std::isfinite(bestValue)) throw ArgumentError("Non-finite recognition probability");
    for (int c = 1; c < classes; ++c) {
      const float v = values[c];
      if (!std::isfinite(v)) throw ArgumentError("Non-finite recognition probability");
      // Strict > keeps the earliest of equal values: in a tie between classes 3 and 5, class 3
      // wins.
      if (v > bestValue) {
        bestValue = v;
        bestIndex = c;
      }
    }
    best[row * 2] = float(bestIndex);
    best[row * 2 + 1] = bestValue;
  }
  // With a batch of 0 there are no rows and best is empty, which the constructor accepts as 0 ·
  // steps · 2 values.
  return RecognitionSteps(std::move(best), batch, steps, classes);
}

}  // namespace tessane
