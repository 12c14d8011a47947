#include "platform/registry/run_async.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/threads/thread_start.h"

namespace corvel {
namespace {

struct OwnError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The work's own exception arrives with its type, from a pool thread.
TEST(RunAsync, DeliversTheResultOrTheWorksOwnErrorFromAPoolThread) {
  const auto self = std::this_thread::get_id();
  QFuture<std::thread::id> where = runAsync([] { return std::this_thread::get_id(); });
  EXPECT_NE(where.result(), self);
  QFuture<int> failing = runAsync([]() -> int { throw OwnError("own"); });
  EXPECT_THROW(failing.waitForFinished(), OwnError);
}

// Without a thread, work that must not run on the asking thread fails with the cause; work
// that a thread only speeds up runs on the asking thread, done on return.
TEST(RunAsync, WithoutAThreadTheWorkFailsWithTheCauseOrRunsHere) {
  ASSERT_EQ(threads::WorkPool::shared().threadCount(), 0u) << "one case per process, as CTest runs them";
  const threads::ScopedThreadStartFaults noThread([] { return true; });
  bool ran = false;
  QFuture<int> refused = runAsync([&] {
    ran = true;
    return 1;
  });
  ASSERT_TRUE(refused.isFinished());
  try {
    refused.waitForFinished();
    FAIL() << "the work was taken without a thread";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(std::string(e.what()), std::string("no thread could be started for the work: ") + std::strerror(EAGAIN));
  }
  EXPECT_FALSE(ran);

  const auto self = std::this_thread::get_id();
  QFuture<std::thread::id> here = runAsyncOrHere([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(here.isFinished());
  EXPECT_EQ(here.result(), self);
  QFuture<void> failingHere = runAsyncOrHere([] { throw OwnError("own"); });
  ASSERT_TRUE(failingHere.isFinished());
  EXPECT_THROW(failingHere.waitForFinished(), OwnError);
}

}  // namespace
}  // namespace corvel
