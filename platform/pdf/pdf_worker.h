#pragma once
// The one thread that makes every PDFium call of the process, one task at a time, in the order
// the tasks were submitted. Results come back as QFuture; continuations attach with a context
// object so they run on the UI thread.

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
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

class PdfException;
[[noreturn]] void throwContextGone();

// Runs fn(done) on the UI thread once the future has finished, while context still exists;
// the result is fn's (an exception from fn or from done.result() fails it). Unlike a
// continuation with a context, a context destroyed meanwhile is harmless: the result then
// fails with "The view was closed.".
template <class T, class F>
auto onUiThread(QFuture<T> future, QObject* context, F fn)
    -> QFuture<std::invoke_result_t<F&, QFuture<T>>> {
  using R = std::invoke_result_t<F&, QFuture<T>>;
  auto promise = std::make_shared<QPromise<R>>();
  QFuture<R> result = promise->future();
  promise->start();
  QPointer<QObject> ctx(context);
  auto run = [promise, ctx, fn = std::move(fn)](QFuture<T> done) mutable {
    try {
      if (!ctx) throwContextGone();
      if constexpr (std::is_void_v<R>) {
        fn(done);
      } else {
        promise->addResult(fn(done));
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  };
  future.then([run = std::move(run)](QFuture<T> done) mutable {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // the process is ending
    QMetaObject::invokeMethod(app, [run, done]() mutable { run(done); }, Qt::QueuedConnection);
  });
  return result;
}

}  // namespace corvel::pdf
