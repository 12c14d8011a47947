#include "platform/async/continue_on_ui.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/testing/test_support.h"

namespace corvel {
namespace {

using testing_support::spinUntil;
using testing_support::waitFor;

// A future that another thread finishes on request.
template <class T>
struct Remote {
  std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
  std::thread thread;

  Remote() { promise->start(); }
  ~Remote() { join(); }
  QFuture<T> future() { return promise->future(); }

  template <class... V>
  void finishOnThread(V... value) {
    thread = std::thread([p = promise, value...] {
      if constexpr (!std::is_void_v<T>) p->addResult(value...);
      p->finish();
    });
  }
  void failOnThread(const char* message) {
    thread = std::thread([p = promise, message] {
      p->setException(std::make_exception_ptr(std::runtime_error(message)));
      p->finish();
    });
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
};

TEST(ContinueOnUi, RunsOnTheUiThreadWithTheFinishedFuture) {
  QObject owner;
  Remote<int> remote;
  QThread* ranOn = nullptr;
  QFuture<int> result = continueOnUi(remote.future(), &owner, [&](QFuture<int> done) {
    ranOn = QThread::currentThread();
    EXPECT_TRUE(done.isFinished());
    return done.result() * 2;
  });
  remote.finishOnThread(21);
  waitFor(result);
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
  EXPECT_FALSE(result.isCanceled());
  EXPECT_EQ(result.result(), 42);
}

TEST(ContinueOnUi, AnAlreadyFinishedFutureStillContinuesLater) {
  QObject owner;
  bool ran = false;
  QFuture<void> result =
      continueOnUi(QtFuture::makeReadyFuture(), &owner, [&](QFuture<void>) { ran = true; });
  EXPECT_FALSE(ran);  // never inside the call itself
  waitFor(result);
  EXPECT_TRUE(ran);
}

TEST(ContinueOnUi, ErrorsOfTheFutureAndOfTheContinuationFailTheResult) {
  QObject owner;
  Remote<int> failing;
  QFuture<int> fromInput =
      continueOnUi(failing.future(), &owner, [](QFuture<int> done) { return done.result(); });
  failing.failOnThread("disk gone");
  QFuture<void> fromContinuation = continueOnUi(
      QtFuture::makeReadyFuture(), &owner, [](QFuture<void>) { throw std::logic_error("bad"); });
  waitFor(fromInput);
  waitFor(fromContinuation);
  EXPECT_THROW(fromInput.result(), std::runtime_error);
  EXPECT_THROW(fromContinuation.waitForFinished(), std::logic_error);
}

TEST(ContinueOnUi, OwnerGoneBeforeTheFutureFinishes) {
  auto owner = std::make_unique<QObject>();
  Remote<int> remote;
  bool ran = false;
  QFuture<int> result = continueOnUi(remote.future(), owner.get(), [&](QFuture<int> done) {
    ran = true;
    return done.result();
  });
  owner.reset();
  // Cancelled at once, without waiting for the work it depended on.
  EXPECT_TRUE(result.isFinished());
  EXPECT_TRUE(result.isCanceled());
  remote.finishOnThread(1);
  remote.join();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(ContinueOnUi, OwnerGoneAfterTheFutureFinishedButBeforeDelivery) {
  auto owner = std::make_unique<QObject>();
  Remote<int> remote;
  bool ran = false;
  QFuture<void> result =
      continueOnUi(remote.future(), owner.get(), [&](QFuture<int>) { ran = true; });
  remote.finishOnThread(1);
  remote.join();
  owner.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(result.isCanceled());
  EXPECT_TRUE(result.isFinished());
}

TEST(ContinueOnUi, NoOwnerMeansCancelled) {
  bool ran = false;
  QFuture<void> result =
      continueOnUi(QtFuture::makeReadyFuture(), nullptr, [&](QFuture<void>) { ran = true; });
  EXPECT_TRUE(result.isCanceled());
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(ContinueOnUi, TheContinuationMayDestroyItsOwner) {
  auto* owner = new QObject;
  QPointer<QObject> watch(owner);
  QFuture<int> result =
      continueOnUi(QtFuture::makeReadyFuture(7), owner, [owner](QFuture<int> done) {
        delete owner;
        return done.result();
      });
  waitFor(result);
  EXPECT_EQ(result.result(), 7);
  EXPECT_TRUE(watch.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ContinueOnUi, CancellationAndNestedFuturesFollowQtsChaining) {
  QObject owner;
  Remote<int> inner;
  QFuture<int> unwrapped = continueOnUi(QtFuture::makeReadyFuture(), &owner, [&](QFuture<void>) {
                             return inner.future();
                           }).unwrap();
  inner.finishOnThread(5);
  waitFor(unwrapped);
  EXPECT_EQ(unwrapped.result(), 5);

  auto gone = std::make_unique<QObject>();
  bool chainedRan = false;
  QFuture<void> chained = continueOnUi(QtFuture::makeReadyFuture(), gone.get(), [](QFuture<void>) {
                          }).then([&] { chainedRan = true; });
  gone.reset();
  waitFor(chained);
  EXPECT_TRUE(chained.isCanceled());
  EXPECT_FALSE(chainedRan);
}

// A step after a future its owner cancelled reads no value: through resultOf the chain ends
// cancelled, while a failure still fails it.
TEST(ContinueOnUi, AStepAfterACancelledFutureEndsCancelledThroughResultOf) {
  QObject owner;
  auto gone = std::make_unique<QObject>();
  Remote<int> never;
  const QFuture<int> cancelled = continueOnUi(never.future(), gone.get(), [](QFuture<int> done) {
    return resultOf(done);
  });
  gone.reset();
  ASSERT_TRUE(cancelled.isCanceled());
  bool read = false;
  QFuture<int> next = continueOnUi(cancelled, &owner, [&](QFuture<int> done) {
    const int value = resultOf(done);
    read = true;
    return value;
  });
  const QFuture<void> cancelledVoid =
      continueOnUi(cancelled, &owner, [](QFuture<int> done) { resultOf(done); });
  QFuture<void> afterVoid = continueOnUi(cancelledVoid, &owner, [&](QFuture<void> done) {
    resultOf(done);
    read = true;
  });
  Remote<int> failing;
  QFuture<int> failed =
      continueOnUi(failing.future(), &owner, [](QFuture<int> done) { return resultOf(done); });
  failing.failOnThread("disk gone");
  waitFor(next);
  waitFor(afterVoid);
  waitFor(failed);
  EXPECT_FALSE(read);
  EXPECT_TRUE(next.isCanceled());
  EXPECT_EQ(next.resultCount(), 0);
  EXPECT_NO_THROW(next.waitForFinished()) << "cancelled, not failed";
  EXPECT_TRUE(afterVoid.isCanceled());
  EXPECT_NO_THROW(afterVoid.waitForFinished());
  EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
  never.promise->finish();
}

// Owners destroyed while other threads finish their futures: run under the sanitizers this shows
// that no continuation touches an owner that is gone and every result settles.
TEST(ContinueOnUi, OwnersDestroyedWhileFuturesFinishElsewhere) {
  constexpr int kRounds = 200;
  std::atomic<int> ran{0};
  int cancelled = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto owner = std::make_unique<QObject>();
    Remote<int> remote;
    QObject* raw = owner.get();
    QFuture<int> result = continueOnUi(remote.future(), raw, [&ran, raw](QFuture<int> done) {
      EXPECT_EQ(raw->thread(), QThread::currentThread());
      ++ran;
      return done.result();
    });
    remote.finishOnThread(i);
    if (i % 2 == 0) QCoreApplication::processEvents();
    owner.reset();
    remote.join();
    waitFor(result);
    if (result.isCanceled()) ++cancelled;
  }
  EXPECT_EQ(ran.load() + cancelled, kRounds);
}

}  // namespace
}  // namespace corvel
