#pragma once
// The application's one service registry.

#include "platform/registry/service_registry.h"

namespace corvel {

registry::ServiceRegistry& serviceLocator();

}  // namespace corvel
