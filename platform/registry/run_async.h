#pragma once
// Runs work on the program's own thread pool and delivers its result or its exception, with the
// exception's own type (QtConcurrent::run would wrap it in QUnhandledException). When no thread
// can be started for it, the work does not run and the future fails with that cause.

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <system_error>
#include <type_traits>

#include "platform/threads/work_pool.h"

namespace corvel {

template <class F>
auto runAsync(F&& work) -> QFuture<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  try {
    threads::WorkPool::shared().start([promise, work = std::forward<F>(work)]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          work();
        } else {
          promise->addResult(work());
        }
      } catch (...) {
        promise->setException(std::current_exception());
      }
      promise->finish();
    });
  } catch (const std::system_error& e) {
    promise->setException(std::make_exception_ptr(threads::noThreadFor(e)));
    promise->finish();
  }
  return future;
}

}  // namespace corvel
