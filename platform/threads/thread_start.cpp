#include "platform/threads/thread_start.h"

#include <mutex>

namespace corvel::threads {
namespace {

std::mutex& faultsMutex() {
  static std::mutex m;
  return m;
}
std::function<bool()>& installedRefusal() {
  static std::function<bool()> refuse;
  return refuse;
}

}  // namespace

void checkThreadStart() {
  std::lock_guard lock(faultsMutex());
  if (installedRefusal() && installedRefusal()())
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

ScopedThreadStartFaults::ScopedThreadStartFaults(std::function<bool()> refuse) {
  std::lock_guard lock(faultsMutex());
  installedRefusal() = std::move(refuse);
}

ScopedThreadStartFaults::~ScopedThreadStartFaults() {
  std::lock_guard lock(faultsMutex());
  installedRefusal() = nullptr;
}

}  // namespace corvel::threads
