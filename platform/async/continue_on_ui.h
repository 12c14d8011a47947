#pragma once
// Runs a continuation on the UI thread for as long as its owner lives.
//
// Qt 6.4's QFuture::then(context, ...) asserts when the context is destroyed before a future
// finished on another thread reaches it, and a QPointer checked inside a plain then() leaves
// the continuation attached to the future. Here the continuation hangs on a watcher that is a
// child of the owner: when the owner goes, the watcher and the continuation go with it, and the
// returned future finishes as cancelled.

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvel {

// A future that ended cancelled has no value: its owner (a document, a page, a screen) went
// away. resultOf() throws this for it, and a continueOnUi continuation that lets it escape
// finishes cancelled in turn, so a chain ends quietly instead of failing or reading nothing.
struct FutureCancelled {};

// The value of a finished future; its failure rethrown; FutureCancelled when it ended cancelled.
template <class T>
T resultOf(QFuture<T> done) {
  done.waitForFinished();  // rethrows a stored failure
  if constexpr (std::is_void_v<T>) {
    if (done.isCanceled()) throw FutureCancelled{};
  } else {
    if (done.resultCount() == 0) throw FutureCancelled{};
    return done.result();
  }
}

namespace async_detail {

inline bool applicationEnding() {
  return QCoreApplication::instance() == nullptr || QCoreApplication::closingDown();
}

// The promise behind continueOnUi's result. It is settled exactly once: by the continuation's
// value or exception, or as cancelled when the continuation is dropped without running.
template <class R>
class Settlement {
 public:
  Settlement() { promise_.start(); }
  ~Settlement() { cancel(); }
  Settlement(const Settlement&) = delete;
  Settlement& operator=(const Settlement&) = delete;

  QFuture<R> future() { return promise_.future(); }

  template <class Run>
  void settle(Run&& run) {
    if (settled_) return;
    settled_ = true;
    try {
      if constexpr (std::is_void_v<R>) {
        run();
      } else {
        promise_.addResult(run());
      }
    } catch (const FutureCancelled&) {
      promise_.future().cancel();
    } catch (...) {
      promise_.setException(std::current_exception());
    }
    promise_.finish();
  }

  void cancel() {
    if (settled_) return;
    settled_ = true;
    promise_.future().cancel();
    promise_.finish();
  }

 private:
  QPromise<R> promise_;
  bool settled_ = false;
};

}  // namespace async_detail

// Runs fn(done) on the owner's thread (the UI thread) once `future` has finished, only while
// `owner` lives and the application is not ending. The result is fn's value; an exception from
// fn (or from resultOf(done) inside it) fails it, a FutureCancelled cancels it. Read done through
// resultOf, or check it first: done.result() of a cancelled future reads nothing. When fn never
// runs (no owner, owner destroyed, application ending) the result finishes as cancelled, as soon
// as the owner is gone.
// Call it on the owner's thread. fn may destroy the owner.
template <class T, class F>
auto continueOnUi(QFuture<T> future, QObject* owner, F fn)
    -> QFuture<std::invoke_result_t<F&, QFuture<T>>> {
  using R = std::invoke_result_t<F&, QFuture<T>>;
  auto settlement = std::make_shared<async_detail::Settlement<R>>();
  QFuture<R> result = settlement->future();
  if (owner == nullptr || async_detail::applicationEnding()) {
    settlement->cancel();
    return result;
  }
  auto* watcher = new QFutureWatcher<T>(owner);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, settlement, fn = std::move(fn)]() mutable {
                     // Off the owner first: fn may destroy the owner, which must not take the
                     // watcher with it while the watcher is still delivering this signal.
                     watcher->setParent(nullptr);
                     watcher->deleteLater();
                     if (async_detail::applicationEnding()) {
                       settlement->cancel();
                       return;
                     }
                     QFuture<T> done = watcher->future();
                     settlement->settle([&]() -> R { return fn(std::move(done)); });
                   });
  watcher->setFuture(std::move(future));
  return result;
}

}  // namespace corvel
