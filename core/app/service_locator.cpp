/*
 * One process-wide registry, built on the first call as a function-local static.
 */
#include "core/app/service_locator.h"

namespace corvel {

registry::ServiceRegistry& serviceLocator() {
  static registry::ServiceRegistry registry;
  return registry;
}

}  // namespace corvel
