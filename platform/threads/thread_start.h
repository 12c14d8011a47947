#pragma once
// Every thread of the program's own starts here, so that a test can make the starts fail as
// they fail when the system has no thread to spare (out of threads or address space):
// std::system_error with resource_unavailable_try_again, as std::thread throws it.

#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace corvel::threads {

// Throws what a failed thread start throws while a ScopedThreadStartFaults refuses the start.
void checkThreadStart();

// A thread running `work`; the returned thread joins when it is destroyed, so a failure on the
// way never leaves one joinable.
template <class F>
std::jthread startThread(F&& work) {
  checkThreadStart();
  return std::jthread(std::forward<F>(work));
}

// The result of `work`, computed on a thread of its own when one can start; otherwise on the
// thread that asks for the result, when it asks. For work that a thread only speeds up.
template <class F>
std::future<std::invoke_result_t<F&>> runAlongside(F work) {
  try {
    checkThreadStart();
    return std::async(std::launch::async, work);
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::resource_unavailable_try_again) throw;
    return std::async(std::launch::deferred, std::move(work));
  }
}

// For tests: while it lives, every thread start asks `refuse` (called under a lock, from any
// thread) and fails when it answers true. Not nestable.
class ScopedThreadStartFaults {
 public:
  explicit ScopedThreadStartFaults(std::function<bool()> refuse);
  ~ScopedThreadStartFaults();
  ScopedThreadStartFaults(const ScopedThreadStartFaults&) = delete;
  ScopedThreadStartFaults& operator=(const ScopedThreadStartFaults&) = delete;
};

}  // namespace corvel::threads
