#pragma once
// The value of a finished future, its exception rethrown; a future cancelled without one (its
// continuation's owner went away) fails with "The operation was cancelled.".

#include <QFuture>

#include <exception>
#include <stdexcept>
#include <type_traits>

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

template <class T>
T futureValue(QFuture<T> done) {
  done.waitForFinished();  // rethrows a stored exception
  if constexpr (std::is_void_v<T>) {
    if (done.isCanceled()) throw OperationCancelled();
  } else {
    if (done.isCanceled() || done.resultCount() == 0) throw OperationCancelled();
    return done.result();
  }
}

}  // namespace corvel
