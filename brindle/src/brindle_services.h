#pragma once
// The popup dictionary's start and its own service registry.

#include <QFuture>

#include <memory>
#include <stdexcept>

#include "platform/registry/service_registry.h"

namespace brindle {

// A call made in a state that does not allow it.
class BrindleStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline constexpr const char* kNotInitializedMessage =
    "Brindle is not initialized. Call await initializeBrindle() before using Brindle.";

// The popup dictionary's registry, made on first use and kept for the process.
corvel::registry::ServiceRegistry& brindleRegistry();

// Completes when every service of the popup dictionary is ready; fails with the error of a
// failed start. Concurrent callers share one start; a failed start is forgotten, so the next
// call loads again. Call on the UI thread.
QFuture<void> ensureBrindleInitialized();

bool brindleInitialized();
bool brindleStartPending();
// How many starts have been begun in this process (diagnostics).
int brindleStartCount();

// The registry's object of type T; BrindleStateError before any start.
template <class T>
std::shared_ptr<T> lookupService() {
  if (!brindleInitialized() && !brindleStartPending()) throw BrindleStateError(kNotInitializedMessage);
  return brindleRegistry().template get<T>();
}

// Forgets the start state and every registration (tests only).
void resetBrindleForTesting();

}  // namespace brindle
