#pragma once
// The float32 output of a model run with its shape.

#include <cstdint>
#include <span>
#include <vector>

namespace tessane {

class ModelTensor {
 public:
  // ArgumentError when a dimension is negative or the product of the dimensions (1 for an
  // empty shape) differs from the number of values.
  ModelTensor(std::vector<float> data, std::vector<std::int64_t> shape);

  const std::vector<float>& data() const { return data_; }
  std::vector<float> takeData() && { return std::move(data_); }
  const std::vector<std::int64_t>& shape() const { return shape_; }

  // The element count of a shape; ArgumentError for a negative dimension (name "shape").
  static std::uint64_t elementCount(std::span<const std::int64_t> shape);

 private:
  std::vector<float> data_;
  std::vector<std::int64_t> shape_;
};

}  // namespace tessane
