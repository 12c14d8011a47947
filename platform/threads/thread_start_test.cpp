#include "platform/threads/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace corvel::threads {
namespace {

TEST(ThreadStart, ARefusedStartThrowsAsTheSystemDoes) {
  int asked = 0;
  const ScopedThreadStartFaults faults([&] { return ++asked == 2; });
  std::atomic<int> ran{0};
  startThread([&] { ++ran; }).join();
  try {
    startThread([&] { ++ran; });
    FAIL() << "the second start was refused";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    EXPECT_STREQ(e.what(), std::strerror(EAGAIN));
  }
  startThread([&] { ++ran; }).join();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(asked, 3);
}

TEST(ThreadStart, WorkAlongsideRunsOnTheAskingThreadWhenNoThreadStarts) {
  const auto self = std::this_thread::get_id();
  const auto where = [] { return std::this_thread::get_id(); };
  EXPECT_NE(runAlongside(where).get(), self);
  {
    const ScopedThreadStartFaults faults([] { return true; });
    std::future<std::thread::id> later = runAlongside(where);
    EXPECT_EQ(later.wait_for(std::chrono::seconds(0)), std::future_status::deferred);
    EXPECT_EQ(later.get(), self);
  }
  EXPECT_NE(runAlongside(where).get(), self);
}

}  // namespace
}  // namespace corvel::threads
