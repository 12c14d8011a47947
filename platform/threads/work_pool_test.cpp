#include "platform/threads/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include "platform/threads/thread_start.h"

namespace corvel::threads {
namespace {

constexpr auto kLimit = std::chrono::seconds(60);

// Each test's pool is declared after what its jobs use, so that it ends (and joins) first.
TEST(WorkPool, JobsRunOnThreadsOfItsOwnUpToTheLimit) {
  std::latch bothRunning(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  std::promise<void> last;
  WorkPool pool(2);
  for (int i = 0; i < 5; ++i) {
    pool.start([&, i] {
      if (i < 2) {
        bothRunning.count_down();
        released.wait();
      }
      ++done;
    });
  }
  bothRunning.wait();  // two threads at once: the third job waits for one of them
  EXPECT_EQ(pool.threadCount(), 2u);
  release.set_value();
  pool.start([&] { last.set_value(); });
  ASSERT_EQ(last.get_future().wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(pool.threadCount(), 2u);
}

// A pool that cannot start its first thread refuses the job with the start's error and holds
// nothing; one whose later start fails leaves the job to the thread it has; a refusal counts
// for nothing afterwards.
TEST(WorkPool, AStartThatFailsIsTheCallersToSeeOnlyWhenNoThreadRuns) {
  std::atomic<bool> refuse = true;
  const ScopedThreadStartFaults faults([&] { return refuse.load(); });
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> firstRunning;
  std::promise<void> second;
  WorkPool pool(4);
  try {
    pool.start([&] { ++ran; });
    FAIL() << "a job was taken without a thread";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    const std::system_error shown = noThreadFor(e);
    EXPECT_EQ(shown.code(), e.code());
    EXPECT_NE(std::string(shown.what()).find("no thread could be started"), std::string::npos) << shown.what();
  }
  EXPECT_EQ(pool.threadCount(), 0u);

  refuse = false;
  pool.start([&] {
    firstRunning.set_value();
    released.wait();
    ++ran;
  });
  ASSERT_EQ(firstRunning.get_future().wait_for(kLimit), std::future_status::ready);
  refuse = true;
  pool.start([&] {
    ++ran;
    second.set_value();
  });  // queued behind the busy thread, not dropped
  EXPECT_EQ(pool.threadCount(), 1u);
  release.set_value();
  ASSERT_EQ(second.get_future().wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(ran, 2);
}

// What the application's end waits for: every job, also one a job queued.
TEST(WorkPool, WaitForDoneReturnsOnceEveryJobHasRun) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkPool pool(2);
  pool.waitForDone();  // nothing handed over yet
  for (int i = 0; i < 4; ++i) {
    pool.start([&] {
      released.wait();
      pool.start([&] { ++ran; });
      ++ran;
    });
  }
  release.set_value();
  pool.waitForDone();
  EXPECT_EQ(ran, 8);
}

TEST(WorkPool, TheEndRunsWhatIsQueuedAndJoins) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    WorkPool pool(1);
    pool.start([&] {
      released.wait();
      ++ran;
    });
    for (int i = 0; i < 10; ++i) pool.start([&] { ++ran; });
    release.set_value();
  }
  EXPECT_EQ(ran, 11);
}

}  // namespace
}  // namespace corvel::threads
