#include "brindle/src/brindle_logger.h"

#include "platform/logging/logging.h"

namespace brindle {

void logDebug(std::string message) {
#ifdef NDEBUG
  (void)message;
#else
  static const corvel::logging::Logger logger(kBrindleLoggerName);
  logger.fine(std::move(message));
#endif
}

}  // namespace brindle
