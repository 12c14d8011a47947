/*
 * Maps each LogLevel to the logging layer's Level and to a "LogLevel.name" text. Both switches
 * name every enumerator, so the returns after them are reached only for a value outside the
 * enumeration, and such a value falls back to info.
 */
#pragma once
// The OCR engine's log levels; each stands for one level of the logging layer.

#include <string>

#include "platform/logging/logging.h"

namespace tessane {

enum class LogLevel { all, fine, info, warning, severe, off };

inline corvel::logging::Level loggingLevel(LogLevel level) {
  using corvel::logging::Level;
  switch (level) {
    case LogLevel::all: return Level::All;
    case LogLevel::fine: return Level::Fine;
    case LogLevel::info: return Level::Info;
    case LogLevel::warning: return Level::Warning;
    case LogLevel::severe: return Level::Severe;
    case LogLevel::off: return Level::Off;
  }
  // Reached only by a value cast from outside the enumeration; it is treated as info.
  return Level::Info;
}

// "LogLevel.info".
inline std::string toString(LogLevel level) {
  switch (level) {
    case LogLevel::all: return "LogLevel.all";
    case LogLevel::fine: return "LogLevel.fine";
    case LogLevel::info: return "LogLevel.info";
    case LogLevel::warning: return "LogLevel.warning";
    case LogLevel::severe: return "LogLevel.severe";
    case LogLevel::off: return "LogLevel.off";
  }
  return "LogLevel.info";
}

}  // namespace tessane
