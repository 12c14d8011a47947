#pragma once
// Spreads line recognition and line-direction classification over worker threads, each with
// its own single-threaded sessions. Tasks go out largest first through one shared cursor, so
// every worker stays busy until the last task is taken; results come back in task order.
// Called from one thread (the OCR worker's).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessane/src/inference/model_session_config.h"
#include "tessane/src/recognition/recognition_pool.h"
#include "tessane/src/recognition/recognition_worker.h"

namespace tessane {

class RecognitionWorkerPool : public RecognitionPool {
 public:
  static constexpr int kClassificationChunk = 6;
  // The width of the blank line each worker recognises in the warm-up.
  static constexpr int kWarmUpLineWidth = 320;

  // The configurations are used with one thread each. Workers start on first need.
  RecognitionWorkerPool(ModelSessionConfig recognitionConfig, std::vector<std::string> characters,
                        std::optional<ModelSessionConfig> classifierConfig,
                        RecognitionBatchPolicy batchPolicy,
                        RecognitionWorker::SessionOpener open = nullptr);
  ~RecognitionWorkerPool() override;

  std::vector<std::vector<RecognitionResult>> recognizeBatches(
      const std::vector<std::vector<Image>>& batches, int workerCount,
      const OcrProcessingOptions& options) override;
  std::vector<TextlineOrientationPrediction> classifyImages(
      const std::vector<Image>& images, int workerCount, const OrientationPolicy& policy) override;
  // Opens the workers' sessions one after another, each followed by one small recognition (and
  // classification) in it; throws the first failure.
  bool warmUp(int workerCount, const std::function<bool()>& between = {}) override;
  void holdOpenings(bool held) override { openingsHeld_ = held; }
  int usableWorkers(int wanted) const override;
  // Ends and joins every worker; later calls fail with StateError "Recognition workers are closed".
  void dispose() override;

  // Workers made so far (started or failed), for tests and diagnostics.
  int workerCount() const { return int(workers_.size()); }

  // Task positions, largest cost first (equal costs keep their order).
  static std::vector<int> costOrder(const std::vector<std::vector<Image>>& tasks);

 private:
  std::vector<RecognitionWorkerReply> runTasks(std::vector<RecognitionWorkerRequest> tasks,
                                               int workerCount);
  std::unique_ptr<RecognitionWorker> makeWorker() const;
  // At least `count` workers, failed ones replaced unless openings are held.
  void ensureWorkers(int count);
  // One small recognition (and classification) in a worker whose sessions are open.
  void runOnce(RecognitionWorker& worker);

  ModelSessionConfig recognitionConfig_;
  std::vector<std::string> characters_;
  std::optional<ModelSessionConfig> classifierConfig_;
  RecognitionBatchPolicy batchPolicy_;
  RecognitionWorker::SessionOpener open_;
  std::vector<std::unique_ptr<RecognitionWorker>> workers_;
  std::atomic<bool> closed_ = false;  // dispose may come from a shutting-down thread
  bool openingsHeld_ = false;
  int warmedWorkers_ = 0;  // the first ones, opened and run once by the last warm-up
};

}  // namespace tessane
