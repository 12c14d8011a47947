#pragma once
// The one thread that makes every PDFium call of the process, one task at a time, in the order
// the tasks were submitted. Results come back as QFuture; continuations reach the UI thread
// through continueOnUi. The thread starts with the first task; when it cannot start, that task
// fails with the cause and the next one tries again.

#include <QFuture>
#include <QPromise>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

namespace corvel::pdf {

class PdfWorker {
 public:
  // The process-wide worker, its thread started by the first task and joined at exit.
  static PdfWorker& instance();

  ~PdfWorker();
  PdfWorker(const PdfWorker&) = delete;
  PdfWorker& operator=(const PdfWorker&) = delete;

  // Runs f() on the worker after every task submitted before it. PDFium is initialised before
  // the first task; when the library cannot be opened the task fails with that error, when the
  // worker's thread cannot start with the start's. An exception thrown by f fails the future
  // with it.
  template <class F>
  auto run(F f) -> QFuture<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    auto task = [promise, f = std::move(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
        } else {
          promise->addResult(f());
        }
      } catch (...) {
        promise->setException(std::current_exception());
      }
      promise->finish();
    };
    try {
      enqueue(std::move(task));
    } catch (const std::system_error& e) {
      promise->setException(std::make_exception_ptr(noThread(e)));
      promise->finish();
    }
    return future;
  }

  // Fire-and-forget; a task's own exceptions are dropped after being logged, as is a task that
  // finds no worker (then no document was ever opened for it to touch).
  void post(std::function<void()> task);

  bool isWorkerThread() const { return std::this_thread::get_id() == threadId_.load(); }
  // Number of tasks waiting; for tests and the benchmark.
  std::size_t pendingCount() const;

 private:
  PdfWorker() = default;
  // Queues the task, starting the thread when it is not running; throws the start's
  // std::system_error when it cannot start.
  void enqueue(std::function<void()> task);
  static std::system_error noThread(const std::system_error& start);
  void loop();
  void ensureInitialised();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool initialised_ = false;
  std::jthread thread_;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace corvel::pdf
