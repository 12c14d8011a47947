#pragma once
// Registers the highlight services: the shared repository and registry, the colour service
// (made at once: it reads the colour keys) and a factory of one highlight service per PDF tab.
// FileService, TabService and DocumentHistoryService come from the same registry.

#include <memory>

#include "platform/preferences/preferences_store.h"
#include "platform/registry/service_registry.h"

namespace corvel {

void registerHighlightServices(registry::ServiceRegistry& locator,
                               std::shared_ptr<preferences::PreferencesStore> preferences);

}  // namespace corvel
