/*
 * Classifies text-line crops as upright or turned by 180 degrees, and turns the confidently
 * inverted ones. classifyAndRotate takes ownership of the crops and gets one prediction per crop,
 * either from the recognition pool in one call or from classifyBatchDetailed group by group. It
 * pairs each prediction with its crop, rotated only for evaluated, decisive, inverted predictions.
 * classifyBatchDetailed packs crops into one [n, 3, kInputHeight, kInputWidth] tensor, runs the
 * session and checks the output shape. decodeOutputDetailed validates each probability pair and
 * applies the policy's decisiveness thresholds.
 */
#include "tessane/src/orientation/text_classifier.h"

#include <algorithm>
#include <cmath>

#include "tessane/src/image/fast_image_loader.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/infrastructure/text_format.h"

namespace tessane {

nlohmann::ordered_json TextlineOrientationPrediction::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["probUpright"] = probUpright;
  json["probInverted"] = probInverted;
  json["isInverted"] = isInverted();
  json["isDecisive"] = isDecisive;
  json["evaluated"] = evaluated;
  json["winningScore"] = winningScore();
  json["margin"] = margin();
  return json;
}

TextClassifier::TextClassifier(ModelSession& session, OrientationPolicy policy,
                               std::shared_ptr<RecognitionPool> pool, int workerCount,
                               std::shared_ptr<OcrDebugSession> debugSession)
    : session_(session),
      policy_(policy),
      pool_(std::move(pool)),
      workerCount_(workerCount),
      debugSession_(std::move(debugSession)) {}

std::vector<ClassificationOutput> TextClassifier::classifyAndRotate(std::vector<Image> images) {
  std::vector<TextlineOrientationPrediction> pooled;
  const int workers = pool_ ? pool_->usableWorkers(workerCount_) : workerCount_;
  // The pool is skipped with a debug session, because only classifyBatchDetailed saves the
  // per-line debug images.
  const bool usePool = pool_ && workers > 1 && !debugSession_;
  if (usePool) {
    pooled = pool_->classifyImages(images, workers, policy_);
    // Results are matched to crops by position, so a short or long answer cannot be paired and is
    // rejected.
    if (pooled.size() != images.size())
      throw TextClassificationException("Classifier worker result count mismatch");
  }
  std::vector<ClassificationOutput> outputs;
  outputs.reserve(images.size());
  // Each group of at most kGroupSize crops is one model batch on the local path; pooled results
  // are only sliced.
  for (std::size_t start = 0; start < images.size(); start += kGroupSize) {
    const std::size_t end = std::min(images.size(), start + kGroupSize);
    std::vector<TextlineOrientationPrediction> group;
    if (usePool) {
      group.assign(pooled.begin() + std::ptrdiff_t(start), pooled.begin() + std::ptrdiff_t(end));
    } else {
      std::vector<const Image*> refs;
      for (std::size_t i = start; i < end; ++i) refs.push_back(&images[i]);
      // Passing start keeps debug line indices global across groups rather than restarting at 0 in
      // each.
      group = classifyBatchDetailed(refs, int(start));
    }
    for (std::size_t i = start; i < end; ++i) {
      const TextlineOrientationPrediction& prediction = group[i - start];
      ClassificationOutput output;
      output.prediction = prediction;
      // Unevaluated, undecided or upright crops are passed through unrotated.
      if (prediction.evaluated && prediction.isDecisive && prediction.isInverted()) {
        // Moves the crop out of the input vector, so images must not be read after this loop.
        output.image = OrthogonalImageRotator::rotate(std::move(images[i]), 180);
        output.rotated = true;
      } else {
        output.image = std::move(images[i]);
      }
      outputs.push_back(std::move(output));
    }
  }
  return outputs;
}

// Convenience overload: wraps each image in a pointer and delegates to the span version.
std::vector<TextlineOrientationPrediction> TextClassifier::classifyBatchDetailed(
    const std::vector<Image>& images) {
  std::vector<const Image*> refs;
  refs.reserve(images.size());
  for (const Image& image : images) refs.push_back(&image);
  return classifyBatchDetailed(refs);
}

std::vector<TextlineOrientationPrediction> TextClassifier::classifyBatchDetailed(
    std::span<const Image* const> images, int firstIndex) {
  // An empty batch returns before any tensor is built or the session is run.
  if (images.empty()) return {};
  const int n = int(images.size());
  const std::size_t itemSize = std::size_t(3) * kInputHeight * kInputWidth;
  std::vector<float> tensor(itemSize * n, 0.0f);
  for (int i = 0; i < n; ++i) {
    const Image& image = *images[i];
    if (image.width() <= 0 || image.height() <= 0)
      throw TextClassificationException("Invalid crop dimensions " + std::to_string(image.width()) +
                                        "x" + std::to_string(image.height()));
    // Width scaled to the target height and rounded up, in 64-bit so a large width times
    // kInputHeight cannot overflow int. E.g. a crop four times wider than high gets 4·kInputHeight
    // columns, clamped to 1..kInputWidth.
    long long width = (long long)image.width() * kInputHeight;
    width = (width + image.height() - 1) / image.height();
    const int content = int(std::clamp<long long>(width, 1, kInputWidth));
    FastImageLoader::resizeToNormalizedBatchBuffer(image, tensor, std::ptrdiff_t(i * itemSize),
                                                   content, kInputWidth);
    if (debugSession_)
      debugSession_->saveLine("02_classifier", firstIndex + i, image, content, kInputWidth,
                              {{"originalWidth", image.width()},
                               {"originalHeight", image.height()},
                               {"resizedWidth", content},
                               {"targetWidth", kInputWidth},
                               {"targetHeight", kInputHeight},
                               {"aspectRatio", double(image.width()) / image.height()}});
  }
  const std::int64_t shape[4] = {n, 3, kInputHeight, kInputWidth};
  std::optional<ModelTensor> output;
  try {
    // Any session failure becomes a TextClassificationException, with the original message as its
    // cause.
    output.emplace(session_.run(tensor, shape));
  } catch (const std::exception& e) {
    throw TextClassificationException("Classifier inference failed", errorText(e));
  }
  const auto& outShape = output->shape();
  // Exactly one (upright, inverted) pair per crop is required before decoding reads 2·n values.
  if (outShape.size() != 2 || outShape[0] != n || outShape[1] != 2)
    throw TextClassificationException("Expected classifier output [" + std::to_string(n) +
                                      ",2], got " + formatShape(outShape));
  return decodeOutputDetailed(output->data(), n, policy_);
}

std::vector<TextlineOrientationPrediction> TextClassifier::decodeOutputDetailed(
    std::span<const float> values, int count, const OrientationPolicy& policy) {
  std::vector<TextlineOrientationPrediction> predictions;
  // A negative count reserves nothing and decodes nothing.
  predictions.reserve(std::size_t(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const double upright = values[std::size_t(2 * i)];
    const double inverted = values[std::size_t(2 * i + 1)];
    const std::string pair = "[" + formatDouble(upright) + ", " + formatDouble(inverted) + "]";
    // Non-finite scores are rejected first, so NaN is reported as such and not as malformed.
    if (!std::isfinite(upright) || !std::isfinite(inverted))
      throw TextClassificationException("Non-finite classifier scores at index " +
                                        std::to_string(i) + ": " + pair);
    // Each probability must lie in 0..1 and the pair must sum to within 0.001 of 1.
    if (upright < 0 || upright > 1 || inverted < 0 || inverted > 1 ||
        std::fabs(upright + inverted - 1) >= 0.001)
      throw TextClassificationException("Malformed classifier probabilities at index " +
                                        std::to_string(i) + ": " + pair);
    TextlineOrientationPrediction p;
    p.probUpright = upright;
    p.probInverted = inverted;
    p.evaluated = true;
    const double winning = p.winningScore();
    // All tests are strict (>), and an inverted verdict must also beat lineFlipScore. A flip
    // therefore needs stronger evidence than keeping the line upright.
    p.isDecisive = winning > policy.lineDecisiveScore && p.margin() > policy.lineMinMargin &&
                   (!p.isInverted() || inverted > policy.lineFlipScore);
    predictions.push_back(p);
  }
  return predictions;
}

}  // namespace tessane
