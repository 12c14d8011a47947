#pragma once

namespace corvel {

// The module's entry: logging, the service registry, close interception, the root view.
void main();

}  // namespace corvel
