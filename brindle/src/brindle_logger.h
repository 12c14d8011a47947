#pragma once
// The popup dictionary's own logger ("Brindle"): debug records printed to the console in a
// development build only; a release build prints none of them.

#include <string>

namespace brindle {

inline constexpr const char* kBrindleLoggerName = "Brindle";

void logDebug(std::string message);

}  // namespace brindle
