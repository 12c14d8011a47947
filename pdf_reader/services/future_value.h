#pragma once
// The value of a finished future, its exception rethrown; a future cancelled without one (its
// continuation's owner went away) fails with "The operation was cancelled.".

#include <QFuture>

#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/async/continue_on_ui.h"

namespace corvel {

class OperationCancelled : public std::runtime_error {
 public:
  OperationCancelled() : std::runtime_error("The operation was cancelled.") {}
};

// A future that has failed with the error.
template <class T>
QFuture<T> failed(std::exception_ptr error) {
  return QtFuture::makeExceptionalFuture<T>(error);
}

// resultOf(), with a cancelled future (also one that kept a value) a failure instead.
template <class T>
T futureValue(QFuture<T> done) {
  done.waitForFinished();  // rethrows a stored exception
  if (done.isCanceled()) throw OperationCancelled();
  try {
    return resultOf(std::move(done));
  } catch (const FutureCancelled&) {
    throw OperationCancelled();
  }
}

}  // namespace corvel
