#pragma once
// Runs work on Qt's global thread pool and delivers its result or its exception, with the
// exception's own type (QtConcurrent::run would wrap it in QUnhandledException).

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

namespace corvel {

template <class F>
auto runAsync(F&& work) -> QFuture<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, work = std::forward<F>(work)]() mutable {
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
  return future;
}

}  // namespace corvel
