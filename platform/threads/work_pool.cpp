#include "platform/threads/work_pool.h"

#include <algorithm>

#include "platform/threads/thread_start.h"

namespace corvel::threads {

WorkPool::WorkPool(std::size_t maxThreads) : maxThreads_(std::max<std::size_t>(1, maxThreads)) {}

WorkPool::~WorkPool() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::jthread& t : threads) t.join();
}

WorkPool& WorkPool::shared() {
  static WorkPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

void WorkPool::start(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  // Idle threads are counted as the queue's takers: only jobs beyond them need a thread.
  if (queue_.size() >= idle_ && threads_.size() < maxThreads_) {
    try {
      threads_.push_back(startThread([this] { work(); }));
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;
      // The running threads take it, later than a new one would have.
    }
  }
  queue_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
}

std::size_t WorkPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Jobs still queued at the end run: they may be saves.
    if (queue_.empty()) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    job();
    job = nullptr;  // what it holds is released outside the lock
    lock.lock();
    if (--busy_ == 0 && queue_.empty()) done_.notify_all();
  }
}

void WorkPool::waitForDone() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0 && queue_.empty(); });
}

std::system_error noThreadFor(const std::system_error& start) {
  return std::system_error(start.code(), "no thread could be started for the work");
}

}  // namespace corvel::threads
