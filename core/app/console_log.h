#pragma once
// The console listener: every emitted record as one line on standard output, its stack
// trace (if any) as a second print.

#include <cstdio>

#include "platform/logging/logging.h"

namespace corvel {

void printLogRecord(const logging::LogRecord& record, std::FILE* out = stdout);
logging::ListenerId addConsoleListener();

}  // namespace corvel
