#pragma once
// Runs work on the program's own thread pool and delivers its result or its exception, with the
// exception's own type (QtConcurrent::run would wrap it in QUnhandledException). When no thread
// can be started for it, the work does not run and the future fails with that cause.

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>

#include "platform/threads/work_pool.h"

namespace corvel {

namespace run_async_detail {

template <class T, class F>
void settle(QPromise<T>& promise, F& work) {
  try {
    if constexpr (std::is_void_v<T>) {
      work();
    } else {
      promise.addResult(work());
    }
  } catch (...) {
    promise.setException(std::current_exception());
  }
  promise.finish();
}

// The pool's jobs end before the application object does, as the toolkit's pool's did: a job
// still running later would meet the static objects of the process being destroyed.
inline void endPoolWithTheApplication() {
  static std::once_flag once;
  std::call_once(once, [] { qAddPostRoutine([] { threads::WorkPool::shared().waitForDone(); }); });
}

// Hands the job to the pool; false, leaving the work with the caller, when no thread can take it.
template <class T, class F>
bool startOnPool(const std::shared_ptr<QPromise<T>>& promise, std::shared_ptr<F> work,
                 std::exception_ptr* refused) {
  endPoolWithTheApplication();
  try {
    threads::WorkPool::shared().start([promise, work] { settle(*promise, *work); });
    return true;
  } catch (const std::system_error& e) {
    *refused = std::make_exception_ptr(threads::noThreadFor(e));
    return false;
  }
}

}  // namespace run_async_detail

template <class F>
auto runAsync(F&& work) -> QFuture<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  std::exception_ptr refused;
  if (!run_async_detail::startOnPool(promise, std::make_shared<std::decay_t<F>>(std::forward<F>(work)), &refused)) {
    promise->setException(refused);
    promise->finish();
  }
  return future;
}

// The same for work that a thread only speeds up (a paste's conversion, a check of the text):
// with no thread to be had it runs here, now, and the future is finished on return.
template <class F>
auto runAsyncOrHere(F&& work) -> QFuture<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
  std::exception_ptr refused;
  if (!run_async_detail::startOnPool(promise, shared, &refused)) run_async_detail::settle(*promise, *shared);
  return future;
}

}  // namespace corvel
