/*
 * Prints each log record as its formatted line, followed by its stack trace when it has one, and
 * registers that printer as a logging listener.
 */
#include "core/app/console_log.h"

namespace corvel {

void printLogRecord(const logging::LogRecord& record, std::FILE* out) {
  const std::string line = logging::formatRecordLine(record) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  if (record.stackTrace) {
    const std::string trace = *record.stackTrace + "\n";
    std::fwrite(trace.data(), 1, trace.size(), out);
  }
  // The stream is flushed after every record, so each record shows up at once.
  std::fflush(out);
}

logging::ListenerId addConsoleListener() {
  return logging::addListener([](const logging::LogRecord& r) { printLogRecord(r); });
}

}  // namespace corvel
