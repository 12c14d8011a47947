/*
 * Runs OCR requests on a background thread and hands their replies back on the UI thread. The
 * first request starts a worker through start(), whose thread posts replies, crash reports and its
 * exit as queued calls onto the application object. Each of those calls carries the start's
 * generation, and handleResponse, handleCrash and the exit notice ignore anything from an older
 * generation or arriving after the ports were closed. Each request gets an increasing id and a
 * promise in pendingRequests_ until the matching reply fulfils or fails it. stop() cancels waiting
 * callers, while shutdown() fails them with a StateError and joins the thread, so the next request
 * starts a fresh worker.
 */
#include "tessane/src/platform/ocr_background_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/async/continue_on_ui.h"
#include "tessane/src/infrastructure/errors.h"
#include "platform/threads/thread_start.h"

namespace tessane {
namespace {

using corvel::logging::Level;

// Sets the exception before finishing, so waiters that wake on the finish rethrow it from
// waitForFinished or result.
template <class T>
void failPromise(QPromise<T>& promise, std::exception_ptr error) {
  promise.setException(std::move(error));
  promise.finish();
}

// Gives the string inside value, or fallback for any non-string value, null included; callers pass
// the value's dump() as fallback so non-string errors stay readable.
std::string textOr(const WorkerMessage& value, const std::string& fallback) {
  return value.is_string() ? value.get<std::string>() : fallback;
}

}  // namespace

OcrBackgroundWorker::OcrBackgroundWorker(std::function<WorkerRequestHandler()> makeHandler,
                                         QObject* parent)
    : QObject(parent), makeHandler_(std::move(makeHandler)) {}

// stop() cancels and closes without waiting; join() then blocks until the worker thread has
// returned, so destruction waits for a request the handler is still serving.
OcrBackgroundWorker::~OcrBackgroundWorker() {
  stop();
  join();
}

void OcrBackgroundWorker::stop() {
  // Clearing portsOpen_ first turns every notice the old thread still posts (reply, crash or exit)
  // into a no-op.
  portsOpen_ = false;
  if (startingPort_) startingPort_->close();
  startingPort_.reset();
  commandPort_.reset();
  // Waiting callers see a cancelled future, not an exception; taking the map with std::exchange
  // leaves pendingRequests_ empty.
  for (auto& [id, promise] : std::exchange(pendingRequests_, {})) {
    promise->future().cancel();
    promise->finish();
  }
  // Only an unfinished ready signal is cancelled; one that already finished or failed is just
  // dropped.
  if (readySignal_ && !readySignal_->future().isFinished()) {
    readySignal_->future().cancel();
    readySignal_->finish();
  }
  readySignal_.reset();
  // Dropping startOperation_ lets the next ensureStarted call begin a new start instead of reusing
  // this one.
  startOperation_.reset();
}

void OcrBackgroundWorker::join() {
  if (thread_.joinable()) thread_.join();
}

// Concurrent first callers share one startOperation_, so only one worker thread is started;
// startId_ marks which start each continuation belongs to.
QFuture<void> OcrBackgroundWorker::ensureStarted() {
  if (commandPort_) return QtFuture::makeReadyFuture();
  if (!startOperation_) {
    startOperation_ = start();
    ++startId_;
  }
  // A start that succeeded or failed before any worker existed is forgotten here; one that
  // failed through a shutdown has been cleared there already.
  return corvel::continueOnUi(*startOperation_, this, [this, id = startId_](QFuture<void> done) {
    // The id check keeps a continuation of an older start from clearing a newer startOperation_
    // begun after a stop or shutdown.
    if (startOperation_ && startId_ == id) startOperation_.reset();
    done.waitForFinished();  // rethrows the start's failure
  });
}

QFuture<void> OcrBackgroundWorker::start() {
  // The ready signal finishes when handleResponse receives the worker's command port, or fails if
  // shutdown runs first.
  readySignal_ = std::make_shared<QPromise<void>>();
  readySignal_->start();
  const QFuture<void> ready = readySignal_->future();
  // Each start gets a new generation, and the three ports capture it, so notices from the worker
  // of an earlier start are told apart and ignored.
  const std::uint64_t generation = ++generation_;
  portsOpen_ = true;
  join();  // an earlier worker has ended or is ending; its thread may not be joined yet

  // The three ports: replies and log records, uncaught errors, the end of the worker.
  QPointer<OcrBackgroundWorker> self(this);
  // Runs fn on the UI thread through the application's event queue; QPointer drops the call if
  // this object is gone by then, and without a QCoreApplication the notice is discarded.
  auto post = [self](std::function<void(OcrBackgroundWorker&)> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [self, fn = std::move(fn)] { if (self) fn(*self); }, Qt::QueuedConnection);
  };
  ReplyPort reply = [post, generation](WorkerReply message) {
    // std::function requires a copyable callable, so the message travels in a shared_ptr and is
    // moved into handleResponse once.
    auto shared = std::make_shared<WorkerReply>(std::move(message));
    post([generation, shared](OcrBackgroundWorker& w) {
      w.handleResponse(generation, std::move(*shared));
    });
  };
  auto onCrash = [post, generation](WorkerMessage error) {
    post([generation, error](OcrBackgroundWorker& w) { w.handleCrash(generation, error); });
  };
  // The exit notice shuts down only while this generation is current and the ports are open; after
  // stop(), a newer start or a crash's shutdown it does nothing.
  auto onExit = [post, generation] {
    post([generation](OcrBackgroundWorker& w) {
      if (w.portsOpen_ && generation == w.generation_) {
        w.shutdown("OCR worker isolate exited unexpectedly.");
      }
    });
  };
  startingPort_ = std::make_shared<MessagePort>();
  try {
    // The thread gets copies of the ports and the handler factory, runs the worker loop on
    // startingPort_, and posts the exit notice once that loop returns.
    thread_ = corvel::threads::startThread([reply, onCrash, onExit, commands = startingPort_,
                           makeHandler = makeHandler_] {
      ocrBackgroundWorkerEntry(reply, commands, makeHandler, onCrash);
      onExit();
    });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "[ISOLATE SPAWN ERROR] %s\n", error.what());
    portsOpen_ = false;
    readySignal_.reset();
    return QtFuture::makeExceptionalFuture(
        std::make_exception_ptr(StateError(std::string("Cannot start the OCR worker: ") + error.what())));
  }
  // The returned future follows the ready signal: it finishes once the command port arrives, or
  // prints and rethrows the error that shutdown set.
  return corvel::continueOnUi(ready, this, [](QFuture<void> done) {
    try {
      done.waitForFinished();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[ISOLATE READY ERROR] %s\n", error.what());
      throw;
    }
  });
}

QFuture<QFuture<WorkerMessage>> OcrBackgroundWorker::dispatch(WorkerMessage request) {
  // Measures how long the request waits for the worker to be started; the time is logged once it
  // can be sent.
  QElapsedTimer waited;
  waited.start();
  return corvel::continueOnUi(
      ensureStarted(), this,
      [this, request = std::move(request), waited](QFuture<void> started) mutable {
        // Rethrows a failed start, so the request fails with the start's error and no id is
        // registered.
        started.waitForFinished();
        // The worker can be stopped between the start finishing and this continuation running,
        // which leaves no command port.
        if (!commandPort_) throw StateError("The OCR worker is not running.");
        logger_.fine("Step: isolate_send_wait " + std::to_string(waited.elapsed()) + "ms");
        // Ids keep counting across restarts: after requests 1 and 2 went to a crashed worker, the
        // first request to its successor gets 3.
        const std::int64_t id = ++nextRequestId_;
        auto promise = std::make_shared<QPromise<WorkerMessage>>();
        promise->start();
        // Registering before sending means handleResponse, which later runs on this same thread,
        // always finds the id.
        pendingRequests_[id] = promise;
        request["id"] = id;
        commandPort_->send(std::move(request));
        // The outer future finishes here, once the request is sent; the inner one finishes when
        // handleResponse fulfils or fails the promise, or when stop() cancels it.
        return promise->future();
      });
}

QFuture<WorkerMessage> OcrBackgroundWorker::send(WorkerMessage request) {
  // unwrap flattens the two stages, so the caller waits for the reply and sees a failed start as a
  // failed reply.
  return dispatch(std::move(request)).unwrap();
}

QFuture<QFuture<void>> OcrBackgroundWorker::prewarm(const OcrWorkerModelSet& modelSet) {
  WorkerMessage request;
  request["type"] = "prewarm";
  request["modelSet"] = modelSet.toMessage();
  // A warm-up always uses the default configuration, whatever a later reading asks for.
  request["configuration"] = OcrWorkerConfiguration{}.toMessage();
  return corvel::continueOnUi(dispatch(std::move(request)), this,
                              [](QFuture<QFuture<WorkerMessage>> sent) {
                                // Only the reply's completion matters: then() drops the result but
                                // keeps a failure.
                                return corvel::resultOf(sent).then([](const WorkerMessage&) {});
                              });
}

QFuture<WorkerMessage> OcrBackgroundWorker::detectTextFromImage(
    const OcrWorkerConfiguration& configuration, const Image& image,
    const OcrWorkerModelSet& modelSet) {
  QElapsedTimer copying;
  copying.start();
  WorkerMessage request;
  request["type"] = "detectTextFromImage";
  request["modelSet"] = modelSet.toMessage();
  request["configuration"] = configuration.toMessage();
  // The copy time logged below covers building the whole request, the image included.
  putImage(request, image);
  request["includeAllConfidenceScores"] = false;
  corvel::logging::Logger("Timing").fine("Step: image_copy_to_buffer " +
                                         std::to_string(copying.elapsed()) + "ms");
  return send(std::move(request)).then([](const WorkerMessage& result) {
    // A reply that is not a JSON list fails the caller with a TypeError instead of passing on an
    // unexpected shape.
    if (!result.is_array()) throw TypeError("the worker's result is not a list");
    return result;
  });
}

void OcrBackgroundWorker::handleResponse(std::uint64_t generation, WorkerReply reply) {
  if (!portsOpen_ || generation != generation_) return;
  // The worker's first reply is its command port; storing it makes isRunning true, and finishing
  // the ready signal lets waiting dispatches send.
  if (auto* port = std::get_if<std::shared_ptr<MessagePort>>(&reply)) {
    commandPort_ = *port;
    if (readySignal_ && !readySignal_->future().isFinished()) readySignal_->finish();
    return;
  }
  const WorkerMessage& message = std::get<WorkerMessage>(reply);
  // Non-object replies carry no id and are dropped.
  if (!message.is_object()) return;
  // Log records from the worker are replayed on this side's logger at their own level; a record
  // whose message is not a string is dropped.
  if (message.value("type", WorkerMessage()) == "_log") {
    const WorkerMessage text = message.value("message", WorkerMessage());
    if (text.is_string()) replayLog(message.value("level", WorkerMessage()), text.get<std::string>());
    return;
  }
  const WorkerMessage id = message.value("id", WorkerMessage());
  // An error without an id comes from a worker that failed to set up before taking requests; it is
  // only logged here, and the callers fail when the exit notice follows.
  if (message.contains("error") && id.is_null()) {
    logger_.severe("Worker init error: " +
                   textOr(message.value("error", WorkerMessage()), "Unknown init error"));
    return;
  }
  // Replies whose id is missing, not an integer, or no longer pending are ignored.
  if (!id.is_number_integer()) return;
  const auto it = pendingRequests_.find(id.get<std::int64_t>());
  if (it == pendingRequests_.end()) return;
  std::shared_ptr<QPromise<WorkerMessage>> promise = it->second;
  pendingRequests_.erase(it);
  // A promise that is already finished, such as a cancelled one, is not finished again.
  if (promise->future().isFinished()) return;
  const WorkerMessage error = message.value("error", WorkerMessage());
  if (error.is_null()) {
    promise->addResult(message.value("result", WorkerMessage()));
    promise->finish();
    return;
  }
  const WorkerMessage type = message.value("errorType", WorkerMessage());
  // The worker's errorType picks which exception is rebuilt; an error that is not a string is
  // turned into its JSON text.
  failPromise(*promise,
              decodeWorkerError(type.is_string() ? std::optional(type.get<std::string>())
                                                 : std::nullopt,
                                textOr(error, error.dump())));
}

void OcrBackgroundWorker::handleCrash(std::uint64_t generation, const WorkerMessage& error) {
  if (!portsOpen_ || generation != generation_) return;
  // The crash report is read as a list: item 0 is the message, and item 1, when present and not
  // null, is added on its own line. For example, ["boom", "at step 2"] gives boom and at step 2 on
  // two lines; anything that is not a list, or an empty list, gives Unknown worker error.
  const WorkerMessage list = error.is_array() ? error : WorkerMessage::array();
  std::string text = list.empty() ? "Unknown worker error" : textOr(list[0], list[0].dump());
  if (list.size() >= 2 && !list[1].is_null()) text += "\n" + textOr(list[1], list[1].dump());
  std::fprintf(stderr, "[ISOLATE CRASH] %s\n", text.c_str());
  logger_.severe("OCR worker isolate crashed: " + text);
  shutdown("OCR worker isolate crashed: " + text);
}

void OcrBackgroundWorker::shutdown(const std::string& message) {
  // clear() makes sure the moved-from map is empty, since a moved-from std::map is only valid, not
  // empty.
  auto pending = std::move(pendingRequests_);
  pendingRequests_.clear();
  for (auto& [id, promise] : pending) {
    // Entries already cancelled are left as they are; the rest fail with the shutdown message.
    if (!promise->future().isFinished()) {
      failPromise(*promise, std::make_exception_ptr(StateError(message)));
    }
  }
  if (readySignal_ && !readySignal_->future().isFinished()) {
    failPromise(*readySignal_, std::make_exception_ptr(StateError(message)));
  }
  if (startingPort_) startingPort_->close();
  startingPort_.reset();
  commandPort_.reset();
  // Clearing startOperation_ and both ports makes the next request start a new worker.
  startOperation_.reset();
  readySignal_.reset();
  portsOpen_ = false;
  // The worker has ended or is ending: its thread only has its last notice left to post.
  join();
}

void OcrBackgroundWorker::replayLog(const WorkerMessage& level, const std::string& message) {
  // Missing or unlisted level names fall back to Info; only the seven listed names are looked up,
  // so FINE replays at Fine.
  Level at = Level::Info;
  if (level.is_string()) {
    static const char* const kKnown[] = {"SEVERE", "WARNING", "INFO", "CONFIG",
                                         "FINE",   "FINER",   "FINEST"};
    const std::string name = level.get<std::string>();
    for (const char* known : kKnown) {
      if (name == known) at = corvel::logging::levelFromName(name).value_or(Level::Info);
    }
  }
  logger_.log(at, message);
}

}  // namespace tessane
