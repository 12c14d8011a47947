#pragma once
// The one thread that makes every PDFium call of the process, one task at a time, in the order
// the tasks were submitted. Results come back as QFuture; continuations reach the UI thread
// through continueOnUi.

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace corvel::pdf {

class PdfWorker {
 public:
  // The process-wide worker, started on first use and joined at exit.
  static PdfWorker& instance();

  ~PdfWorker();
  PdfWorker(const PdfWorker&) = delete;
  PdfWorker& operator=(const PdfWorker&) = delete;

  // Runs f() on the worker after every task submitted before it. PDFium is initialised before
  // the first task; when the library cannot be opened the task fails with that error. An
  // exception thrown by f fails the future with it.
  template <class F>
  auto run(F f) -> QFuture<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    post([promise, f = std::move(f)]() mutable {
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
    });
    return future;
  }

  // Fire-and-forget; a task's own exceptions are dropped after being logged.
  void post(std::function<void()> task);

  bool isWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Number of tasks waiting; for tests and the benchmark.
  std::size_t pendingCount() const;

 private:
  PdfWorker();
  void loop();
  void ensureInitialised();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool initialised_ = false;
  std::thread thread_;
};

}  // namespace corvel::pdf
