#pragma once
// The popup dictionary's own logger ("Brindle"). Its records are debug records that pass only
// in a development build; a release build prints none of them. (The logging header stays out
// of here: its emit() clashes with Qt's macro of that name.)

#include <string>

namespace brindle {

inline constexpr const char* kBrindleLoggerName = "Brindle";

// Writes a debug record in a development build; does nothing in a release build.
void logDebug(std::string message);

}  // namespace brindle
