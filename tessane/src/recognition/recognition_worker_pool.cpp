/*
 * RecognitionWorkerPool spreads the tasks of one call across up to workerCount RecognitionWorkers
 * whose sessions each get one thread, and returns the replies in task order. runTasks starts the
 * needed workers one at a time, hands each slot one task, largest cost first, and gives a slot its
 * next task each time it replies, collecting the replies through a shared Completions queue.
 * warmUp opens and runs the workers in slot order and counts those done in warmedWorkers_; while
 * openings are held, calls use only that warmed prefix. workers_, closed_, openingsHeld_ and
 * warmedWorkers_ are read and written without a lock.
 */
#include "tessane/src/recognition/recognition_worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <numeric>
#include <utility>

namespace tessane {

namespace {

ModelSessionConfig singleThreaded(ModelSessionConfig config) {
  config.numThreads = 1;
  return config;
}

// Replies of one pool call, handed from the worker threads to the calling thread.
struct Completions {
  struct Entry {
    int slot;
    int task;
    RecognitionWorkerReply reply;
  };
  // Reached through a shared pointer held by every callback, so the queue lives as long as any
  // worker still holds one.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Entry> entries;

  void push(Entry entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    // notify_one suffices: only the calling thread pops.
    arrived.notify_one();
  }
  Entry pop() {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return !entries.empty(); });
    Entry entry = std::move(entries.front());
    entries.pop_front();
    return entry;
  }
};

}  // namespace

RecognitionWorkerPool::RecognitionWorkerPool(ModelSessionConfig recognitionConfig,
                                             std::vector<std::string> characters,
                                             std::optional<ModelSessionConfig> classifierConfig,
                                             RecognitionBatchPolicy batchPolicy,
                                             RecognitionWorker::SessionOpener open)
    : recognitionConfig_(singleThreaded(std::move(recognitionConfig))),
      characters_(std::move(characters)),
      classifierConfig_(classifierConfig ? std::optional(singleThreaded(*classifierConfig)) : std::nullopt),
      batchPolicy_(batchPolicy),
      open_(std::move(open)) {}

RecognitionWorkerPool::~RecognitionWorkerPool() { dispose(); }

std::unique_ptr<RecognitionWorker> RecognitionWorkerPool::makeWorker() const {
  return std::make_unique<RecognitionWorker>(recognitionConfig_, classifierConfig_, characters_,
                                             batchPolicy_, open_);
}

// Indices sorted by cost, highest first; the stable sort keeps equal costs in input order. Costs
// {5, 9, 5} give order {1, 0, 2}.
std::vector<int> RecognitionWorkerPool::costOrder(const std::vector<std::vector<Image>>& tasks) {
  std::vector<std::int64_t> costs;
  costs.reserve(tasks.size());
  for (const auto& task : tasks) costs.push_back(recognitionTaskCost(task));
  std::vector<int> order(tasks.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return costs[a] > costs[b]; });
  return order;
}

void RecognitionWorkerPool::ensureWorkers(int count) {
  // A worker that failed is replaced, so one crash costs one call, not the pool; not while
  // openings are held, since the new one would open its sessions.
  for (auto& worker : workers_)
    if (worker->failed() && !openingsHeld_) {
      worker->dispose();
      // Any failed worker is replaced, also one beyond `count`; the list grows to `count` but
      // never shrinks.
      worker = makeWorker();
    }
  while (int(workers_.size()) < count) workers_.push_back(makeWorker());
}

int RecognitionWorkerPool::usableWorkers(int wanted) const {
  // Without a hold every wanted worker may be used, since a missing one opens its sessions on
  // demand.
  if (!openingsHeld_) return wanted;
  int ready = 0;
  // Counts the leading workers that are warmed and not failed, stopping at the first failed one,
  // because runTasks uses slots 0 .. count-1. With 3 warmed and worker 1 failed, ready is 1.
  while (ready < warmedWorkers_ && ready < int(workers_.size()) && !workers_[ready]->failed())
    ++ready;
  return std::min(wanted, ready);
}

void RecognitionWorkerPool::runOnce(RecognitionWorker& worker) {
  // A white line at height 48 with four channels, one for each request below.
  const Image blank = Image::filled(kWarmUpLineWidth, 48, 4, {255, 255, 255, 255});
  std::vector<RecognitionWorkerRequest> requests{
      {RecognitionWorkerRequest::Type::recognize, {blank}, {}, {}}};
  // The classifier is run once only when configured; both requests are queued before any wait.
  if (classifierConfig_)
    requests.push_back({RecognitionWorkerRequest::Type::classify, {blank}, {}, {}});
  std::vector<std::future<RecognitionWorkerReply>> replies;
  for (auto& request : requests) {
    auto promise = std::make_shared<std::promise<RecognitionWorkerReply>>();
    replies.push_back(promise->get_future());
    worker.submit(std::move(request), [promise](RecognitionWorkerReply reply) {
      promise->set_value(std::move(reply));
    });
  }
  std::exception_ptr firstFailure;
  // Every reply is awaited even after a failure, so the worker is idle when the warm-up moves on.
  for (auto& reply : replies) {
    RecognitionWorkerReply r = reply.get();
    if (r.error && !firstFailure) firstFailure = r.error;
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

bool RecognitionWorkerPool::warmUp(int workerCount, const std::function<bool()>& between) {
  if (closed_) throw StateError("Recognition workers are closed");
  const int count = std::max(workerCount, 1);
  // The hold is lifted for ensureWorkers alone and then restored.
  const bool held = std::exchange(openingsHeld_, false);
  ensureWorkers(count);  // the warm-up itself replaces a failed worker
  openingsHeld_ = held;
  // Reset first, so while openings are held during the warm-up, calls use only workers finished in
  // this warm-up; a stop by `between` leaves it at those done so far.
  warmedWorkers_ = 0;
  for (int i = 0; i < count; ++i) {
    // One at a time: opening a session switches the process's numeric locale around it, and two
    // openings side by side would put back each other's value.
    if (between && !between()) return false;
    if (closed_) throw StateError("Recognition workers are closed");
    workers_[i]->initialize();
    // A session's first run costs several later ones; one small line pays it here rather than
    // in the first request.
    if (between && !between()) return false;
    runOnce(*workers_[i]);
    // Counted only after its run once has succeeded.
    warmedWorkers_ = i + 1;
  }
  return true;
}

std::vector<RecognitionWorkerReply> RecognitionWorkerPool::runTasks(
    std::vector<RecognitionWorkerRequest> tasks, int workerCount) {
  if (closed_) throw StateError("Recognition workers are closed");
  if (tasks.empty()) return {};
  // Never more workers than tasks: 3 tasks with workerCount 8 use 3, and workerCount 0 uses 1.
  int count = std::clamp(workerCount, 1, int(tasks.size()));
  if (openingsHeld_) {
    // Only workers that are open already; the callers keep to their own sessions without one.
    count = usableWorkers(count);
    if (count < 1) throw StateError("No recognition worker is open yet");
  }
  ensureWorkers(count);
  for (int i = 0; i < count; ++i) {
    if (closed_) throw StateError("Recognition workers are closed");
    workers_[i]->initialize();  // one at a time, each after the previous one's sessions opened
  }

  // The images are copied only to compute costs and dropped after; each task keeps its own to move
  // into its request.
  std::vector<std::vector<Image>> images;
  images.reserve(tasks.size());
  for (const auto& task : tasks) images.push_back(task.images);
  const std::vector<int> order = costOrder(images);
  images.clear();

  auto completions = std::make_shared<Completions>();
  std::vector<RecognitionWorkerReply> results(tasks.size());
  std::exception_ptr firstFailure;
  std::size_t cursor = 0;
  int outstanding = 0;
  // Gives the slot the next task in cost order. Once closed it records the failure and sends
  // nothing; a submit that throws leaves the slot idle with its failure recorded. outstanding
  // counts only accepted submits, so the loop below ends.
  auto dispatch = [&](int slot) {
    if (cursor >= order.size()) return;
    if (closed_) {
      if (!firstFailure) firstFailure = std::make_exception_ptr(StateError("Recognition workers are closed"));
      return;
    }
    const int task = order[cursor++];
    try {
      workers_[slot]->submit(std::move(tasks[task]), [completions, slot, task](RecognitionWorkerReply reply) {
        completions->push({slot, task, std::move(reply)});
      });
      ++outstanding;
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  };
  for (int slot = 0; slot < count; ++slot) dispatch(slot);
  while (outstanding > 0) {
    Completions::Entry entry = completions->pop();
    --outstanding;
    // Tasks left keep running on the other slots, but the call still throws, and their replies are
    // dropped.
    if (entry.reply.error) {
      // This slot stops; the others go on until no task is left.
      if (!firstFailure) firstFailure = entry.reply.error;
      continue;
    }
    // Stored by task index, so results follow input order whatever order replies arrive in.
    results[entry.task] = std::move(entry.reply);
    dispatch(entry.slot);
  }
  // Each path that leaves a task undone sets firstFailure, so returned results are complete.
  if (firstFailure) std::rethrow_exception(firstFailure);
  return results;
}

std::vector<std::vector<RecognitionResult>> RecognitionWorkerPool::recognizeBatches(
    const std::vector<std::vector<Image>>& batches, int workerCount,
    const OcrProcessingOptions& options) {
  std::vector<RecognitionWorkerRequest> tasks;
  tasks.reserve(batches.size());
  for (const auto& batch : batches)
    tasks.push_back({RecognitionWorkerRequest::Type::recognize, batch, options, {}});
  std::vector<RecognitionWorkerReply> replies = runTasks(std::move(tasks), workerCount);
  std::vector<std::vector<RecognitionResult>> results;
  results.reserve(replies.size());
  for (auto& reply : replies) results.push_back(std::move(reply.results));
  return results;
}

std::vector<TextlineOrientationPrediction> RecognitionWorkerPool::classifyImages(
    const std::vector<Image>& images, int workerCount, const OrientationPolicy& policy) {
  if (!classifierConfig_) throw StateError("Classification workers are not configured");
  std::vector<RecognitionWorkerRequest> chunks;
  // Images are cut into runs of kClassificationChunk; with a chunk of 4, ten images would give
  // 0..4, 4..8 and 8..10.
  for (std::size_t start = 0; start < images.size(); start += kClassificationChunk) {
    const std::size_t end = std::min(images.size(), start + kClassificationChunk);
    chunks.push_back({RecognitionWorkerRequest::Type::classify,
                      std::vector<Image>(images.begin() + std::ptrdiff_t(start),
                                         images.begin() + std::ptrdiff_t(end)),
                      {},
                      policy});
  }
  std::vector<RecognitionWorkerReply> replies;
  try {
    replies = runTasks(std::move(chunks), workerCount);
  } catch (const TextRecognitionException& e) {
    // Only TextRecognitionException is rewrapped; StateError and other errors pass unchanged.
    throw TextClassificationException("Classifier worker failed", e.toString());
  }
  std::vector<TextlineOrientationPrediction> predictions;
  predictions.reserve(images.size());
  // Chunk replies come in task order, so concatenating them restores image order.
  for (auto& reply : replies)
    predictions.insert(predictions.end(), reply.predictions.begin(), reply.predictions.end());
  return predictions;
}

void RecognitionWorkerPool::dispose() {
  if (closed_) return;
  // Set first, so every later call throws StateError; disposing each worker answers its waiting
  // requests with an error.
  closed_ = true;
  for (auto& worker : workers_) worker->dispose();
  workers_.clear();
}

}  // namespace tessane
