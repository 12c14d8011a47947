#pragma once
// The UI side of the background OCR worker: starts it with the first request, matches replies
// to callers by id, rebuilds the worker's errors, replays its log records, and forgets a worker
// that crashed or ended so that the next request starts a new one.

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/logging/logging.h"
#include "tessane/src/image/image.h"
#include "tessane/src/ocr/message_port.h"
#include "tessane/src/ocr/ocr_worker_loop.h"
#include "tessane/src/ocr/ocr_worker_messages.h"

namespace tessane {

class OcrBackgroundWorker : public QObject {
 public:
  // makeHandler runs on each new worker thread and gives that worker's request handler.
  explicit OcrBackgroundWorker(std::function<WorkerRequestHandler()> makeHandler,
                               QObject* parent = nullptr);
  ~OcrBackgroundWorker() override;

  // Ends the worker without waiting for it: a warm-up stops at its next step (a session being
  // opened is opened first), waiting callers are left cancelled. The next request starts a new
  // worker; join() (or the destructor) waits for the thread of this one.
  void stop();
  // Waits until the thread of a stopped worker has ended.
  void join();

  // Finishes once the request is on its way to the worker, with the warm-up's own completion:
  // readings sent meanwhile are answered between the warm-up's steps.
  QFuture<QFuture<void>> prewarm(const OcrWorkerModelSet& modelSet);
  // The text-block result maps of the image, in the worker's order (a JSON list).
  QFuture<WorkerMessage> detectTextFromImage(const OcrWorkerConfiguration& configuration,
                                             const Image& image,
                                             const OcrWorkerModelSet& modelSet);
  // Sends any request (its "id" is added) and gives the reply's "result".
  QFuture<WorkerMessage> send(WorkerMessage request);
  // The same, finishing once the request is on its way, with the reply's future.
  QFuture<QFuture<WorkerMessage>> dispatch(WorkerMessage request);

  bool isRunning() const { return commandPort_ != nullptr; }
  std::int64_t lastRequestId() const { return nextRequestId_; }

 private:
  QFuture<void> ensureStarted();
  QFuture<void> start();
  void handleResponse(std::uint64_t generation, WorkerReply reply);
  void handleCrash(std::uint64_t generation, const WorkerMessage& error);
  void shutdown(const std::string& message);
  void replayLog(const WorkerMessage& level, const std::string& message);

  std::function<WorkerRequestHandler()> makeHandler_;
  corvel::logging::Logger logger_{"OcrBackgroundWorker"};
  std::jthread thread_;
  // The port made for the current worker, and the same port once the worker announced it.
  std::shared_ptr<MessagePort> startingPort_;
  std::shared_ptr<MessagePort> commandPort_;
  std::optional<QFuture<void>> startOperation_;
  std::uint64_t startId_ = 0;
  std::shared_ptr<QPromise<void>> readySignal_;
  // The ports of one start: messages of an older generation are ignored.
  std::uint64_t generation_ = 0;
  bool portsOpen_ = false;
  std::int64_t nextRequestId_ = 0;
  std::map<std::int64_t, std::shared_ptr<QPromise<WorkerMessage>>> pendingRequests_;
};

}  // namespace tessane
