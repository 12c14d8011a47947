#pragma once
// A pool of threads of the program's own for short jobs (file reads and writes, the dictionary
// load, model files). Unlike the toolkit's pool it knows when a thread cannot start: a job is
// never taken by a pool that has no thread to run it, so it is never dropped unseen.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvel::threads {

class WorkPool {
 public:
  // At most maxThreads threads (at least one), started as jobs come and kept until the pool ends.
  explicit WorkPool(std::size_t maxThreads);
  // Runs the jobs still queued, then joins every thread.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The process-wide pool, as many threads as the machine has cores; ended at exit. Code that
  // has an application object lets it wait for the pool's jobs when it goes (run_async.h), so
  // that no job runs on while the process's static objects are destroyed.
  static WorkPool& shared();

  // Queues job, which must not throw. A thread starts for it when none is idle and the limit
  // allows; when that start fails while other threads of the pool run, they take the job later.
  // With no thread of the pool running and none able to start, the job is not taken and the
  // start's std::system_error is thrown: the caller runs the job itself or fails it.
  void start(std::function<void()> job);

  // Returns once every job handed over so far has run, also those queued meanwhile.
  void waitForDone();

  // Threads running now; for tests.
  std::size_t threadCount() const;

 private:
  void work();

  const std::size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

// What a job fails with when no thread could be started for it: the start's error, with the
// words that say what could not be done.
std::system_error noThreadFor(const std::system_error& start);

}  // namespace corvel::threads
