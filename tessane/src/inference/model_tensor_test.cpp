/*
 * Tests that tensors reject shapes that do not match their data, and that recognition steps reduce
 * a [batch, steps, classes] tensor to one (best index, best value) pair per step. They also cover
 * ties, bad ranks, zero sizes and non-finite values.
 */
#include "tessane/src/inference/model_tensor.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tessane/src/inference/recognition_steps.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {
namespace {

TEST(ModelTensorTest, ShapeMustMatchTheData) {
  EXPECT_NO_THROW(ModelTensor({1, 2, 3, 4, 5, 6}, {2, 3}));
  // The empty shape has a product of 1 and holds a single value.
  EXPECT_NO_THROW(ModelTensor({7}, {}));
  EXPECT_NO_THROW(ModelTensor({}, {2, 0, 10}));
  try {
    ModelTensor({1, 2, 3, 4, 5}, {2, 3});
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_EQ(e.message(), "Tensor shape [2, 3] requires 6 elements, got 5");
  }
  try {
    ModelTensor({}, {2, -3});
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument (shape): Negative tensor dimension: [2, -3]");
  }
  // 2^40 · 2^40 overflows 64 bits and is refused before the size comparison.
  EXPECT_THROW(ModelTensor({}, {1ll << 40, 1ll << 40}), ArgumentError);
}

TEST(RecognitionStepsTest, BestClassPerStep) {
  // [2, 2, 6]: ties between classes 3 and 5 keep 3; all equal keep 0.
  std::vector<float> data = {
      0.1f, 0.1f, 0.1f, 0.3f, 0.1f, 0.3f,  // item 0 step 0: tie 3 / 5
      0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f,  // item 0 step 1: all equal
      0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.9f,  // item 1 step 0: last class
      0.6f, 0.1f, 0.1f, 0.1f, 0.1f, 0.0f,  // item 1 step 1: first class
  };
  RecognitionSteps steps = RecognitionSteps::fromTensor(ModelTensor(data, {2, 2, 6}));
  EXPECT_EQ(steps.batch(), 2);
  EXPECT_EQ(steps.steps(), 2);
  EXPECT_EQ(steps.classes(), 6);
  // Pairs of (index, value) per step in row order. Ties keep the lowest class, because a later
  // class must be strictly greater to win.
  EXPECT_EQ(steps.data(), (std::vector<float>{3, 0.3f, 0, 0.2f, 5, 0.9f, 0, 0.6f}));
  EXPECT_EQ(steps.bestIndex(1, 0), 5);
  EXPECT_FLOAT_EQ(steps.bestProbability(1, 1), 0.6f);
}

TEST(RecognitionStepsTest, RefusesBadShapesAndNonFiniteValues) {
  struct Case {
    std::vector<float> data;
    std::vector<std::int64_t> shape;
    std::string message;
  } cases[] = {
      {{}, {2, 0, 10}, "Invalid recognition output shape [2, 0, 10]"},
      {{1, 2}, {2}, "Invalid recognition output shape [2]"},
      {{1, 2, 3, NAN}, {1, 2, 2}, "Non-finite recognition probability"},
      {{INFINITY, 2, 3, 4}, {1, 2, 2}, "Non-finite recognition probability"},
      {{1, 2, 3, -INFINITY}, {1, 1, 4}, "Non-finite recognition probability"},
  };
  for (const auto& c : cases) {
    try {
      RecognitionSteps::fromTensor(ModelTensor(c.data, c.shape));
      ADD_FAILURE() << c.message;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // A batch of 0 is allowed: no rows and no data.
  EXPECT_EQ(RecognitionSteps::fromTensor(ModelTensor({}, {0, 3, 4})).batch(), 0);
  // One batch item of one step needs 1 · 1 · 2 = 2 values, not 3.
  EXPECT_THROW(RecognitionSteps({1, 2, 3}, 1, 1, 5), ArgumentError);
}

}  // namespace
}  // namespace tessane
