#pragma once
// Reads text lines: groups line images of similar shape into batches, runs the recognition
// model on each [N, 3, 48, W] batch and decodes the best class of every step greedily (blank
// class 0, repeated classes merged) into text, confidence and character spans.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessane/src/image/image.h"
#include "tessane/src/inference/model_session.h"
#include "tessane/src/infrastructure/ocr_debug_session.h"
#include "tessane/src/ocr/ocr_processing_options.h"
#include "tessane/src/recognition/recognition_pool.h"
#include "tessane/src/recognition/recognition_result.h"

namespace tessane {

class TextRecognizer {
 public:
  // `characters`: entry 0 the blank, then the dictionary's lines, then " ". The session is used,
  // never closed; the pool (optional) is owned and ended by dispose(). With a debug session
  // every line is dumped and the pool is not used, so dumps are written by this thread.
  TextRecognizer(ModelSession& session, std::vector<std::string> characters,
                 std::shared_ptr<RecognitionPool> pool = nullptr,
                 RecognitionBatchPolicy batchPolicy = {},
                 std::shared_ptr<OcrDebugSession> debugSession = nullptr);

  // One result per image, in input order. ArgumentError "Recognition crop dimensions must be
  // positive" before any model run; TextRecognitionException for model failures.
  std::vector<RecognitionResult> recognize(const std::vector<Image>& images, int workerCount,
                                           const OcrProcessingOptions& options);

  // One model run over the images, results in their order. `imageIndices` only numbers the
  // images in log lines.
  std::vector<RecognitionResult> processBatch(
      const std::vector<Image>& images, const OcrProcessingOptions& options,
      const std::optional<std::vector<int>>& imageIndices = std::nullopt);

  // Opens the pool's sessions for `workerCount` workers now and runs each once, step by step as
  // RecognitionPool::warmUp (nothing without a pool, with one worker or with a debug session,
  // where recognize() keeps to this thread). Whether it ran to its end.
  bool warmUpPool(int workerCount, const std::function<bool()>& between);

  // While it lives, no call opens a pool worker's sessions (RecognitionPool::holdOpenings).
  class PoolOpeningsHeld {
   public:
    explicit PoolOpeningsHeld(TextRecognizer& recognizer) : pool_(recognizer.pool_.get()) {
      if (pool_) pool_->holdOpenings(true);
    }
    ~PoolOpeningsHeld() {
      if (pool_) pool_->holdOpenings(false);
    }
    PoolOpeningsHeld(const PoolOpeningsHeld&) = delete;
    PoolOpeningsHeld& operator=(const PoolOpeningsHeld&) = delete;

   private:
    RecognitionPool* pool_;
  };
  void dispose();

  // Positions of the images, grouped into batches in processing order.
  static std::vector<std::vector<int>> buildBatches(const std::vector<Image>& images,
                                                    const RecognitionBatchPolicy& policy);
  // ceil(width · 48 / height) within 1 .. 10000; both sides must be positive.
  static int contentWidth(int width, int height);
  // One line of steps decoded; `indices` are class indices into `characters`.
  static RecognitionResult ctcDecode(std::span<const int> indices,
                                     std::span<const float> probabilities, double scale,
                                     const std::vector<std::string>& characters);

  const std::vector<std::string>& characters() const { return characters_; }
  const RecognitionBatchPolicy& batchPolicy() const { return batchPolicy_; }

 private:
  std::vector<RecognitionResult> processBatchOf(std::span<const Image* const> images,
                                                const OcrProcessingOptions& options,
                                                const std::optional<std::vector<int>>& imageIndices);
  std::vector<RecognitionResult> recognizeSequential(const std::vector<Image>& images,
                                                     const OcrProcessingOptions& options);
  std::vector<RecognitionResult> recognizeParallel(const std::vector<Image>& images,
                                                   int workerCount,
                                                   const OcrProcessingOptions& options);

  ModelSession& session_;
  std::vector<std::string> characters_;
  std::shared_ptr<RecognitionPool> pool_;
  RecognitionBatchPolicy batchPolicy_;
  std::shared_ptr<OcrDebugSession> debugSession_;
};

}  // namespace tessane
