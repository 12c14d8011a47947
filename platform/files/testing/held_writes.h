#pragma once
// For tests: while a HeldWrites lives, every write of the atomic writer waits until release(),
// so that a test can act (close a tab, drop a service) while a save is under way.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "platform/files/write_faults.h"

namespace corvel::files::testing {

class HeldWrites {
 public:
  // `write` is what a released write does: the real call unless given.
  explicit HeldWrites(std::function<ssize_t(int fd, const void* data, size_t size)> write = {});
  // Releases the writes still waiting.
  ~HeldWrites();
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;

  // A write has reached the disk's door and waits.
  bool started() const { return started_->load(); }
  void release();

 private:
  std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> release_;
  bool released_ = false;
  std::unique_ptr<ScopedWriteFaults> faults_;
};

}  // namespace corvel::files::testing
