#pragma once
// Runs a callback on the owner's thread once a future has finished, for as long as the owner
// lives. Unlike a continuation with a context, nothing is left attached to the future when the
// owner goes away, so a late result (even one that comes while the process shuts down) is
// simply dropped.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <utility>

namespace corvel {

template <class T, class F>
void whenFinished(const QFuture<T>& future, QObject* owner, F fn) {
  auto* watcher = new QFutureWatcher<T>(owner);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, fn = std::move(fn)]() mutable {
    const QFuture<T> done = watcher->future();
    watcher->deleteLater();
    fn(done);
  });
  watcher->setFuture(future);
}

}  // namespace corvel
