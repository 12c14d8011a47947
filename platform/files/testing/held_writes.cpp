#include "platform/files/testing/held_writes.h"

#include <unistd.h>

namespace corvel::files::testing {

HeldWrites::HeldWrites(std::function<ssize_t(int, const void*, size_t)> write) {
  WriteFaults faults;
  faults.write = [started = started_, go = release_.get_future().share(),
                  write = std::move(write)](int fd, const void* data, size_t size) -> ssize_t {
    *started = true;
    go.wait();
    return write ? write(fd, data, size) : ::write(fd, data, size);
  };
  faults_ = std::make_unique<ScopedWriteFaults>(std::move(faults));
}

HeldWrites::~HeldWrites() {
  release();
  // The writes let go finish with the faults still installed, so nothing else is touched.
  faults_.reset();
}

void HeldWrites::release() {
  if (released_) return;
  released_ = true;
  release_.set_value();
}

}  // namespace corvel::files::testing
