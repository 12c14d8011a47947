#include "brindle/src/brindle_logger.h"

#include <cstdio>

namespace brindle {

void logDebug(std::string message) {
#ifdef NDEBUG
  (void)message;
#else
  // Its own console printer, apart from the application's loggers and their levels.
  std::fprintf(stderr, "[%s] DEBUG: %s\n", kBrindleLoggerName, message.c_str());
#endif
}

}  // namespace brindle
