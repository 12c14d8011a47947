/*
 * Writes step timings as FINE records on the shared "Timing" logger. logSection adds up its
 * entries first and prints the total line before one indented line per entry.
 */
#include "tessane/src/infrastructure/timing_log.h"

#include "platform/logging/logging.h"

namespace tessane {

namespace {
const corvel::logging::Logger& timingLogger() {
  static const corvel::logging::Logger logger("Timing");
  return logger;
}
}  // namespace

void logStep(const std::string& name, std::int64_t milliseconds) {
  timingLogger().fine("Step: " + name + " " + std::to_string(milliseconds) + "ms");
}

void logSection(const std::string& section,
                const std::vector<std::pair<std::string, std::int64_t>>& entries) {
  const auto& logger = timingLogger();
  // Returns before summing or building any text when FINE is off.
  if (!logger.isLoggable(corvel::logging::Level::Fine)) return;
  std::int64_t total = 0;
  // Entries 12 and 30 give "total: 42ms"; an empty list gives a total of 0 and only the header
  // line.
  for (const auto& entry : entries) total += entry.second;
  logger.fine("Step: " + section + " (total: " + std::to_string(total) + "ms)");
  for (const auto& [name, ms] : entries)
    logger.fine("  " + name + ": " + std::to_string(ms) + "ms");
}

}  // namespace tessane
