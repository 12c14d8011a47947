/*
 * A RecognitionWorker owns one thread that opens its sessions through the opener, marks itself
 * ready and then serves queued requests one at a time until an empty message stops it. Callers go
 * through initialize (start the thread once, wait for ready or failure), submit (file the callback
 * in pending_ under a new id, then queue the request), and the blocking recognize and classify
 * built on await. The queue, the pending callbacks, the ready and closed flags and the first
 * failure all sit under one mutex with one condition variable. fail answers every pending callback
 * with an error; dispose fails them, queues the stop message and joins.
 */
#include "tessane/src/recognition/recognition_worker.h"

#include <future>

#include "platform/logging/logging.h"
#include "tessane/src/image/fast_image_loader.h"
#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/inference/model_session_factory.h"
#include "tessane/src/orientation/text_classifier.h"
#include "tessane/src/recognition/text_recognizer.h"
#include "platform/threads/thread_start.h"

namespace tessane {

namespace {

const corvel::logging::Logger& logger() {
  static const corvel::logging::Logger instance("RecognitionWorkerPool");
  return instance;
}

// A close error is logged and swallowed, so the second session is still closed and run ends
// normally.
void closeQuietly(std::unique_ptr<ModelSession>& session) {
  if (!session) return;
  try {
    session->close();
  } catch (...) {
    logger().warning("Closing a recognition worker session failed", errorText(std::current_exception()));
  }
}

}  // namespace

RecognitionWorker::RecognitionWorker(ModelSessionConfig recognitionConfig,
                                     std::optional<ModelSessionConfig> classifierConfig,
                                     std::vector<std::string> characters,
                                     RecognitionBatchPolicy batchPolicy, SessionOpener open)
    : recognitionConfig_(std::move(recognitionConfig)),
      classifierConfig_(std::move(classifierConfig)),
      characters_(std::move(characters)),
      batchPolicy_(batchPolicy),
      open_(open ? std::move(open) : [](const ModelSessionConfig& config) {
        return ModelSessionFactory::open(config, 3);
      }) {}

RecognitionWorker::~RecognitionWorker() { dispose(); }

bool RecognitionWorker::failed() const {
  std::lock_guard lock(mutex_);
  return bool(failure_);
}

void RecognitionWorker::initialize() {
  std::unique_lock lock(mutex_);
  // closed_ is tested before failure_, so a worker that is both closed and failed reports the
  // closed StateError.
  auto check = [&] {
    if (closed_) throw StateError("Recognition worker is closed");
    if (failure_) std::rethrow_exception(failure_);
  };
  check();
  // The thread is started only once; later calls only wait on the flags, and a thread that ended
  // after a failure is never restarted.
  if (!thread_.joinable()) thread_ = corvel::threads::startThread([this] { run(); });
  // Wakes on ready, closed or failure; the second check turns the last two into exceptions, so a
  // normal return means the sessions are open.
  changed_.wait(lock, [&] { return ready_ || closed_ || failure_; });
  check();
}

int RecognitionWorker::submit(RecognitionWorkerRequest request, ReplyCallback done) {
  initialize();
  std::lock_guard lock(mutex_);
  // initialize released the lock, so dispose or fail may have happened since; both are checked
  // again under this lock.
  if (closed_) throw StateError("Recognition worker is closed");
  if (failure_) std::rethrow_exception(failure_);
  // Ids count up from 0 and key pending_, which is how serve and fail find the callback of a
  // request.
  const int id = nextRequestId_++;
  // The callback is filed before the request is queued, so serve finds it unless fail or dispose
  // has taken it.
  pending_.emplace(id, std::move(done));
  queue_.emplace_back(std::make_pair(id, std::move(request)));
  changed_.notify_all();
  return id;
}

RecognitionWorkerReply RecognitionWorker::await(RecognitionWorkerRequest request) {
  // Held by shared pointer because std::function needs a copyable callback and a promise is
  // move-only.
  auto promise = std::make_shared<std::promise<RecognitionWorkerReply>>();
  std::future<RecognitionWorkerReply> reply = promise->get_future();
  submit(std::move(request), [promise](RecognitionWorkerReply r) { promise->set_value(std::move(r)); });
  // Always ends: serve answers each request it finds pending, and fail answers every pending one
  // it takes, so a failed or disposed worker ends the wait with an error.
  RecognitionWorkerReply result = reply.get();
  if (result.error) std::rethrow_exception(result.error);
  return result;
}

std::vector<RecognitionResult> RecognitionWorker::recognize(std::vector<Image> images,
                                                            const OcrProcessingOptions& options) {
  RecognitionWorkerRequest request;
  request.type = RecognitionWorkerRequest::Type::recognize;
  request.images = std::move(images);
  request.options = options;
  return await(std::move(request)).results;
}

std::vector<TextlineOrientationPrediction> RecognitionWorker::classify(std::vector<Image> images,
                                                                       const OrientationPolicy& policy) {
  RecognitionWorkerRequest request;
  request.type = RecognitionWorkerRequest::Type::classify;
  request.images = std::move(images);
  request.policy = policy;
  try {
    return await(std::move(request)).predictions;
  } catch (const TextRecognitionException& e) {
    throw TextClassificationException("Classifier worker failed", e.toString());
  }
}

void RecognitionWorker::fail(std::exception_ptr error) {
  // The whole pending map is taken under the lock and the callbacks run outside it, so a callback
  // that calls back into this worker does not block on mutex_. Only the first error is kept in
  // failure_, but each callback taken here gets this call's error. Requests still queued are not
  // removed; serve runs them later and drops their replies at the pending lookup.
  std::map<int, ReplyCallback> waiting;
  {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = error;
    waiting.swap(pending_);
    changed_.notify_all();
  }
  for (auto& [id, done] : waiting) {
    RecognitionWorkerReply reply;
    reply.id = id;
    reply.error = error;
    done(std::move(reply));
  }
}

void RecognitionWorker::dispose() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Set first, so any initialize or submit from now on throws StateError.
    closed_ = true;
    changed_.notify_all();
  }
  // No thread was ever started, so there is nothing to stop or join.
  if (!thread_.joinable()) return;
  // Waiting callers are answered now, before the queued work ahead of the stop message has run.
  fail(std::make_exception_ptr(StateError("Recognition worker disposed")));
  {
    std::lock_guard lock(mutex_);
    // The stop message goes to the back, after any requests already queued.
    queue_.emplace_back(std::nullopt);
    changed_.notify_all();
  }
  thread_.join();
}

void RecognitionWorker::run() {
  FastImageLoader::setWorkerMode(true);
  std::unique_ptr<ModelSession> recognition, classifier;
  try {
    // If the classifier opening throws, the recognition session already opened is closed below.
    recognition = open_(recognitionConfig_);
    if (classifierConfig_) classifier = open_(*classifierConfig_);
  } catch (...) {
    // failure_ wakes initialize, which rethrows this exception to its caller.
    fail(std::make_exception_ptr(TextRecognitionException(errorText(std::current_exception()))));
    closeQuietly(classifier);
    closeQuietly(recognition);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Ready only once every configured session is open.
    ready_ = true;
    changed_.notify_all();
  }
  try {
    serve(*recognition, classifier.get());
  } catch (...) {
    fail(std::make_exception_ptr(
        TextRecognitionException("Worker failed: " + errorText(std::current_exception()))));
  }
  closeQuietly(classifier);
  closeQuietly(recognition);
  bool closed;
  {
    std::lock_guard lock(mutex_);
    closed = closed_;
  }
  // serve returns only on the stop message, which dispose queues after setting closed_; any other
  // end leaves the worker failed, so later submits throw and failed() reports it.
  if (!closed) fail(std::make_exception_ptr(TextRecognitionException("Recognition worker exited")));
}

void RecognitionWorker::serve(ModelSession& recognition, ModelSession* classifierSession) {
  // One recogniser serves the worker's whole life; a classifier is built for each classify
  // request.
  TextRecognizer recognizer(recognition, characters_, nullptr, batchPolicy_);
  for (;;) {
    std::optional<std::pair<int, RecognitionWorkerRequest>> message;
    {
      std::unique_lock lock(mutex_);
      // Waits for the queue alone: dispose always queues a stop message, so the wait ends even on
      // close.
      changed_.wait(lock, [&] { return !queue_.empty(); });
      message = std::move(queue_.front());
      queue_.pop_front();
    }
    // An empty message is the stop message.
    if (!message) return;
    auto& [id, request] = *message;
    RecognitionWorkerReply reply;
    reply.id = id;
    try {
      if (request.type == RecognitionWorkerRequest::Type::classify) {
        if (!classifierSession) throw StateError("Classifier session is not configured");
        TextClassifier classifier(*classifierSession, request.policy, nullptr, 1);
        reply.predictions = classifier.classifyBatchDetailed(request.images);
      } else {
        reply.results = recognizer.processBatch(request.images, request.options);
      }
    } catch (const TextRecognitionException&) {
      // Already of the kind the pool reports: wrapped again, its text would name the kind twice.
      reply.error = std::current_exception();
    } catch (...) {
      // Whatever the task threw fails this request only; the worker goes on serving.
      reply.error = std::make_exception_ptr(TextRecognitionException(errorText(std::current_exception())));
    }
    ReplyCallback done;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it == pending_.end()) continue;  // failed or disposed meanwhile
      done = std::move(it->second);
      pending_.erase(it);
    }
    // The reply reaches its callback on this thread, outside the lock.
    done(std::move(reply));
  }
}

}  // namespace tessane
