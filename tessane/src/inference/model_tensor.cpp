/*
 * Validated construction of a float tensor from data and a shape. elementCount multiplies the
 * dimensions with overflow checks, and the constructor compares that product with the number of
 * values before taking ownership of both vectors.
 */
#include "tessane/src/inference/model_tensor.h"

#include <string>

#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/infrastructure/text_format.h"

namespace tessane {

std::uint64_t ModelTensor::elementCount(std::span<const std::int64_t> shape) {
  // An empty shape keeps the starting product of 1, so a scalar holds one value.
  std::uint64_t product = 1;
  bool overflow = false;
  for (std::int64_t d : shape) {
    if (d < 0) throw ArgumentError::value(formatShape(shape), "shape", "Negative tensor dimension");
    // An overflow is only recorded and the loop goes on. A negative dimension later in the shape
    // is therefore still reported as negative rather than too large. Example: [2^40, 2^40] is 2^80
    // and overflows.
    if (__builtin_mul_overflow(product, static_cast<std::uint64_t>(d), &product)) overflow = true;
  }
  if (overflow) throw ArgumentError("Tensor shape " + formatShape(shape) + " is too large");
  return product;
}

ModelTensor::ModelTensor(std::vector<float> data, std::vector<std::int64_t> shape) {
  std::uint64_t product = elementCount(shape);
  // A zero dimension gives a product of 0, which matches empty data.
  if (product != data.size())
    throw ArgumentError("Tensor shape " + formatShape(shape) + " requires " +
                        std::to_string(product) + " elements, got " + std::to_string(data.size()));
  data_ = std::move(data);
  shape_ = std::move(shape);
}

}  // namespace tessane
