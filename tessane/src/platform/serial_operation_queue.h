#pragma once
// Runs asynchronous operations strictly one after another, in call order. A failed operation
// fails only its own caller; the next one starts all the same.

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>

#include "platform/async/continue_on_ui.h"

namespace tessane {

class SerialOperationQueue {
 public:
  // Continuations run on the owner's thread while the owner lives.
  explicit SerialOperationQueue(QObject* owner) : owner_(owner) {}

  template <class T>
  QFuture<T> run(std::function<QFuture<T>()> operation) {
    const QFuture<void> predecessor = tail_;
    auto signal = std::make_shared<QPromise<void>>();
    signal->start();
    tail_ = signal->future();
    auto result = std::make_shared<QPromise<T>>();
    result->start();
    QFuture<T> future = result->future();
    QObject* owner = owner_;
    corvel::continueOnUi(predecessor, owner, [owner, operation, signal, result](QFuture<void>) {
      QFuture<T> running;
      try {
        running = operation();
      } catch (...) {
        result->setException(std::current_exception());
        result->finish();
        signal->finish();
        return;
      }
      corvel::continueOnUi(running, owner, [signal, result](QFuture<T> done) {
        settle(done, *result);
        signal->finish();
      });
    });
    return future;
  }

 private:
  template <class T>
  static void settle(QFuture<T>& done, QPromise<T>& result) {
    try {
      done.waitForFinished();
      if (done.isCanceled()) {
        result.future().cancel();
      } else if constexpr (!std::is_void_v<T>) {
        result.addResult(done.result());
      }
    } catch (...) {
      result.setException(std::current_exception());
    }
    result.finish();
  }

  QObject* owner_;
  QFuture<void> tail_ = QtFuture::makeReadyFuture();
};

}  // namespace tessane
