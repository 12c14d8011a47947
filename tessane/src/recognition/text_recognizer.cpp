/*
 * Turns cropped text-line images into text with per-character positions and confidences. Crops are
 * grouped into batches of similar aspect ratio, each batch is scaled into one 48-pixel-high tensor
 * padded to a common width, run through a recognition session, and each item's best class per step
 * is CTC-decoded. recognize either runs the batches here on the one session or hands copies of
 * them to a RecognitionPool; either way results return in input order. warmUpPool and dispose
 * forward to the pool when one is set.
 */
#include "tessane/src/recognition/text_recognizer.h"

#include <algorithm>
#include <numeric>

#include "platform/logging/logging.h"
#include "tessane/src/image/fast_image_loader.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/recognition/recognition_crop_enhancer.h"

namespace tessane {

namespace {

// Recognition input height; every crop is scaled to it.
constexpr int kLineHeight = 48;
// Upper bound for content and input widths.
constexpr int kMaxWidth = 10000;

const corvel::logging::Logger& logger() {
  static const corvel::logging::Logger instance("TextRecognizer");
  return instance;
}

void requirePositive(const Image& image) {
  if (image.width() <= 0 || image.height() <= 0)
    throw ArgumentError("Recognition crop dimensions must be positive");
}

}  // namespace

// Clamps, rounds up to inputWidthMultiple, then clamps again because rounding can pass kMaxWidth;
// with a multiple of 8, 300 becomes 304 and 900 becomes 904.
int RecognitionBatchPolicy::inputWidth(int width) const {
  int w = std::clamp(width, minInputWidth, kMaxWidth);
  if (inputWidthMultiple > 1) w = (w + inputWidthMultiple - 1) / inputWidthMultiple * inputWidthMultiple;
  return std::clamp(w, minInputWidth, kMaxWidth);
}

std::int64_t recognitionTaskCost(const std::vector<Image>& images) {
  std::int64_t cost = 0;
  for (const Image& image : images) {
    if (image.width() <= 0 || image.height() <= 0) continue;
    // Cost is the width a crop takes once scaled to 48 pixels high, rounded up and summed: 300×48
    // costs 300 and 100×24 costs 200. Crops with a non-positive side are skipped, not rejected.
    cost += (std::int64_t(image.width()) * kLineHeight + image.height() - 1) / image.height();
  }
  return cost;
}

TextRecognizer::TextRecognizer(ModelSession& session, std::vector<std::string> characters,
                               std::shared_ptr<RecognitionPool> pool,
                               RecognitionBatchPolicy batchPolicy,
                               std::shared_ptr<OcrDebugSession> debugSession)
    : session_(session),
      characters_(std::move(characters)),
      pool_(std::move(pool)),
      batchPolicy_(batchPolicy),
      debugSession_(std::move(debugSession)) {}

int TextRecognizer::contentWidth(int width, int height) {
  if (width <= 0 || height <= 0) throw ArgumentError("Recognition crop dimensions must be positive");
  // Ceiling of width × 48 / height in 64 bits so large widths cannot overflow, then clamped to 1
  // .. 10000; 250×30 gives 400.
  std::int64_t w = (std::int64_t(width) * kLineHeight + height - 1) / height;
  return int(std::clamp<std::int64_t>(w, 1, kMaxWidth));
}

std::vector<std::vector<int>> TextRecognizer::buildBatches(const std::vector<Image>& images,
                                                           const RecognitionBatchPolicy& policy) {
  // Every size is checked before the sort, so no ratio of a zero height reaches it.
  for (const Image& image : images) requirePositive(image);
  std::vector<int> order(images.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps crops of equal ratio in input order and places crops of similar scaled
  // width next to each other before the greedy grouping below.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return double(images[a].width()) / images[a].height() <
           double(images[b].width()) / images[b].height();
  });
  std::vector<int> widths;
  widths.reserve(order.size());
  for (int i : order) widths.push_back(contentWidth(images[i].width(), images[i].height()));

  std::vector<std::vector<int>> batches;
  std::size_t j = 0;
  while (j < order.size()) {
    std::vector<int> batch{order[j]};
    const int firstWidth = policy.inputWidth(widths[j]);
    int maxWidth = widths[j];
    std::size_t k = j + 1;
    for (; k < order.size(); ++k) {
      // A batch never exceeds maxBatchSize items.
      if (int(k - j) >= policy.maxBatchSize) break;
      int m = std::max(maxWidth, widths[k]);
      int w = policy.inputWidth(m);
      // Stops when the item count times the padded width passes maxBatchWidth. With a multiple of
      // 1 and maxBatchWidth 2000, widths 400, 600, 700 take 400 and 600 (2 × 600 = 1200), then 3 ×
      // 700 = 2100 breaks and 700 starts the next batch.
      if (std::int64_t(k - j + 1) * w > policy.maxBatchWidth) break;
      // Stops when the padded width grows past maxWidthRatio times the first item's padded width.
      if (w > policy.maxWidthRatio * firstWidth) break;
      maxWidth = m;
      batch.push_back(order[k]);
    }
    batches.push_back(std::move(batch));
    // k is the first item not taken, so every crop lands in exactly one batch.
    j = k;
  }
  return batches;
}

std::vector<RecognitionResult> TextRecognizer::recognize(const std::vector<Image>& images,
                                                         int workerCount,
                                                         const OcrProcessingOptions& options) {
  if (images.empty()) return {};
  // The pool's usableWorkers can lower the requested count.
  const int workers = pool_ ? pool_->usableWorkers(workerCount) : workerCount;
  // A debug session forces the sequential path, where processBatchOf saves each line through it.
  if (workers > 1 && pool_ && !debugSession_) return recognizeParallel(images, workers, options);
  return recognizeSequential(images, options);
}

std::vector<RecognitionResult> TextRecognizer::recognizeSequential(
    const std::vector<Image>& images, const OcrProcessingOptions& options) {
  Stopwatch total;
  std::vector<std::vector<int>> batches = buildBatches(images, batchPolicy_);
  std::vector<RecognitionResult> results(images.size());
  for (const auto& batch : batches) {
    std::vector<const Image*> batchImages;
    for (int i : batch) batchImages.push_back(&images[i]);
    std::vector<RecognitionResult> out = processBatchOf(batchImages, options, batch);
    // Results are scattered back through the batch's indices, so output order matches input order.
    for (std::size_t j = 0; j < batch.size(); ++j) results[batch[j]] = std::move(out[j]);
  }
  logStep("recognizer_total", total.elapsedMs());
  return results;
}

std::vector<RecognitionResult> TextRecognizer::recognizeParallel(
    const std::vector<Image>& images, int workerCount, const OcrProcessingOptions& options) {
  std::vector<std::vector<int>> batches = buildBatches(images, batchPolicy_);
  std::vector<std::vector<Image>> batchImages;
  batchImages.reserve(batches.size());
  for (const auto& batch : batches) {
    std::vector<Image> list;
    // The pool takes each batch's images by value, so every crop is copied here.
    for (int i : batch) list.push_back(images[i]);
    batchImages.push_back(std::move(list));
  }
  std::vector<std::vector<RecognitionResult>> lists =
      pool_->recognizeBatches(batchImages, workerCount, options);
  // Pool results are mapped back by position, so both the batch count and each batch's size must
  // match before scattering.
  if (lists.size() != batches.size()) throw TextRecognitionException("Worker batch count mismatch");
  std::vector<RecognitionResult> results(images.size());
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (lists[b].size() != batches[b].size())
      throw TextRecognitionException("Worker result count mismatch");
    for (std::size_t j = 0; j < batches[b].size(); ++j)
      results[batches[b][j]] = std::move(lists[b][j]);
  }
  return results;
}

std::vector<RecognitionResult> TextRecognizer::processBatch(
    const std::vector<Image>& images, const OcrProcessingOptions& options,
    const std::optional<std::vector<int>>& imageIndices) {
  std::vector<const Image*> refs;
  refs.reserve(images.size());
  for (const Image& image : images) refs.push_back(&image);
  return processBatchOf(refs, options, imageIndices);
}

std::vector<RecognitionResult> TextRecognizer::processBatchOf(
    std::span<const Image* const> images, const OcrProcessingOptions& options,
    const std::optional<std::vector<int>>& imageIndices) {
  if (images.empty()) return {};
  if (imageIndices && imageIndices->size() != images.size())
    throw ArgumentError("Recognition image index count does not match batch");
  // The workers call this directly, so sizes are checked here as well.
  for (const Image* image : images) requirePositive(*image);

  Stopwatch step;
  const int n = int(images.size());
  int maxWidth = 1;
  for (const Image* image : images)
    maxWidth = std::max(maxWidth, contentWidth(image->width(), image->height()));
  // One padded width for the whole batch, taken from its widest crop.
  const int width = batchPolicy_.inputWidth(maxWidth);
  const std::size_t itemSize = std::size_t(3) * kLineHeight * width;
  // Zero-filled, so each item's columns beyond its own content width stay 0 as padding.
  std::vector<float> tensor(itemSize * n, 0.0f);
  logStep("recognizer_preprocess_setup", step.elapsedMs());

  Stopwatch tensorStep;
  std::vector<int> contentWidths(n);
  for (int j = 0; j < n; ++j) {
    Stopwatch one;
    const Image* source = images[j];
    Image enhanced;
    if (options.enhanceRecognitionCrops) {
      enhanced = RecognitionCropEnhancer::enhance(*source, options.recognitionBrightnessBoost,
                                                  options.recognitionContrastBoost);
      source = &enhanced;
    }
    // Content width comes from the image actually resized and is capped at the batch width.
    int c = std::clamp(contentWidth(source->width(), source->height()), 1, width);
    // Writes item j at offset j × itemSize, scaled to c columns inside a row of `width`.
    FastImageLoader::resizeToNormalizedBatchBuffer(*source, tensor, std::ptrdiff_t(j * itemSize), c,
                                                   width);
    contentWidths[j] = c;
    if (debugSession_) {
      const bool enhance = options.enhanceRecognitionCrops;
      // The debug record describes the original crop, not the enhanced one.
      debugSession_->saveLine(
          "03_recognizer", imageIndices ? (*imageIndices)[j] : j, *images[j], c, width,
          {{"originalWidth", images[j]->width()},
           {"originalHeight", images[j]->height()},
           {"enhanceRecognitionCrops", enhance},
           {"contrastBoost", enhance ? options.recognitionContrastBoost : 0.0},
           {"brightnessBoost", enhance ? options.recognitionBrightnessBoost : 0.0},
           {"resizedWidth", c},
           {"targetWidth", width},
           {"targetHeight", kLineHeight},
           {"aspectRatio", double(images[j]->width()) / images[j]->height()}});
    }
    if (logger().isLoggable(corvel::logging::Level::Fine)) {
      int number = imageIndices ? (*imageIndices)[j] : j;
      logger().fine("Step: recognizer_per_image " + std::to_string(number) + " " +
                    std::to_string(one.elapsedMs()) + "ms width=" + std::to_string(images[j]->width()) +
                    "x" + std::to_string(images[j]->height()) + " resize=" + std::to_string(c));
    }
  }
  logStep("recognizer_preprocess_tensor", tensorStep.elapsedMs());

  Stopwatch inference;
  const std::int64_t shape[4] = {n, 3, kLineHeight, width};
  std::optional<RecognitionSteps> steps;
  try {
    // A std::exception from the session becomes a TextRecognitionException with the session's
    // message as detail.
    steps.emplace(session_.runRecognition(tensor, shape));
  } catch (const std::exception& e) {
    logger().severe("recognizer inference failed: " + errorText(e), errorText(e));
    throw TextRecognitionException("Recognizer inference failed", errorText(e));
  }
  logStep("recognizer_inference", inference.elapsedMs());

  // The session must return one row per item and one class per dictionary entry; the step count
  // may be anything.
  if (steps->batch() != n || steps->classes() != int(characters_.size()))
    throw TextRecognitionException(
        "Expected recognition output [" + std::to_string(n) + ",T," +
        std::to_string(characters_.size()) + "], got [" + std::to_string(steps->batch()) + "," +
        std::to_string(steps->steps()) + "," + std::to_string(steps->classes()) + "]");

  Stopwatch decode;
  const int t = steps->steps();
  std::vector<RecognitionResult> results;
  results.reserve(n);
  std::vector<int> indices(t);
  std::vector<float> probabilities(t);
  for (int i = 0; i < n; ++i) {
    for (int s = 0; s < t; ++s) {
      indices[s] = steps->bestIndex(i, s);
      probabilities[s] = steps->bestProbability(i, s);
    }
    // When content is narrower than the batch width, scale = width / c maps step positions onto
    // the content: width 400 and c 200 give scale 2.
    double scale = contentWidths[i] < width ? double(width) / contentWidths[i] : 1.0;
    results.push_back(ctcDecode(indices, probabilities, scale, characters_));
  }
  logStep("recognizer_decode", decode.elapsedMs());
  return results;
}

RecognitionResult TextRecognizer::ctcDecode(std::span<const int> indices,
                                            std::span<const float> probabilities, double scale,
                                            const std::vector<std::string>& characters) {
  RecognitionResult result;
  const std::size_t t = indices.size();
  // No steps gives an empty result with the default confidence.
  if (t == 0) return result;
  const double step = 1.0 / double(t);
  // One step's width as a fraction of the content, kept within 0.001 .. 1: t = 50 and scale 2 give
  // 0.04.
  const double minWidth = std::clamp(scale / double(t), 0.001, 1.0);
  double confidenceSum = 0.0;
  std::size_t s = 0;
  while (s < t) {
    const int index = indices[s];
    if (index == 0) {
      ++s;
      continue;
    }
    std::size_t e = s;
    double sum = 0.0;
    while (e < t && indices[e] == index) sum += probabilities[e++];
    const double confidence = sum / double(e - s);
    CharacterSpan span;
    // An index outside the dictionary still makes a span, with an empty character, and counts in
    // the mean confidence.
    if (index > 0 && std::size_t(index) < characters.size()) span.character = characters[index];
    result.text += span.character;
    span.confidence = confidence;
    // A span runs from s / t × scale to e / t × scale, clamped into 0 .. 1: with t = 50 and scale
    // 2, steps 10..12 span 0.4 .. 0.48.
    double start = std::max(double(s) * step * scale, 0.0);
    double end = std::max(double(e) * step * scale, start);
    start = std::min(start, 1.0);
    end = std::min(end, 1.0);
    // Spans narrower than one step are widened, and pulled back from the right edge: a run at
    // steps 49..50 with scale 2 clamps to 1 .. 1 and then becomes 0.96 .. 1.
    if (end - start < minWidth) {
      end = start + minWidth;
      if (end > 1.0) {
        start = std::max(1.0 - minWidth, 0.0);
        end = 1.0;
      }
    }
    span.start = start;
    span.end = end;
    confidenceSum += confidence;
    result.characterSpans.push_back(std::move(span));
    s = e;
  }
  if (!result.characterSpans.empty())
    result.confidence = confidenceSum / double(result.characterSpans.size());
  return result;
}

bool TextRecognizer::warmUpPool(int workerCount, const std::function<bool()>& between) {
  // Same condition as recognize's parallel path but on the requested count; returns true when
  // there is nothing to warm.
  if (workerCount > 1 && pool_ && !debugSession_) return pool_->warmUp(workerCount, between);
  return true;
}

void TextRecognizer::dispose() {
  if (pool_) pool_->dispose();
}

}  // namespace tessane
