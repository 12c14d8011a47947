#pragma once
// What every engine behind embedding.h keeps of its plug-ins: one registrar per plug-in name,
// the top-level message delegates in the order they were added, and the destruction handlers.
// Plain C++, so that the Qt engine and the Win32 test engine share it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/embedding.h"

namespace corvel::engine {

// Registrar: an engine's own type with the fields `destroyed` and `destroyedData`.
template <class Registrar>
class PluginHub {
 public:
  // The registrar of a name, made on first use; it lives until shutDown().
  Registrar* registrar(const std::string& name) {
    auto& slot = registrars_[name];
    if (!slot) slot = std::make_unique<Registrar>();
    return slot.get();
  }

  const Registrar* find(const std::string& name) const {
    auto it = registrars_.find(name);
    return it == registrars_.end() ? nullptr : it->second.get();
  }

  void addDelegate(CorvelTopLevelMessageDelegate delegate, void* userData) {
    delegates_.emplace_back(delegate, userData);
  }

  // True when a delegate handled the message.
  bool handle(const CorvelWindowMessage* message, intptr_t* result) const {
    for (const auto& [delegate, data] : delegates_) {
      if (delegate(message, result, data)) return true;
    }
    return false;
  }

  // After the engine's view is gone: no more messages reach the plug-ins, which then free their state.
  void shutDown() {
    delegates_.clear();
    for (auto& [name, registrar] : registrars_) {
      if (registrar->destroyed) registrar->destroyed(registrar->destroyedData);
    }
    registrars_.clear();
  }

 private:
  std::map<std::string, std::unique_ptr<Registrar>> registrars_;
  std::vector<std::pair<CorvelTopLevelMessageDelegate, void*>> delegates_;
};

}  // namespace corvel::engine
