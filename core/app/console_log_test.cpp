/*
 * Checks the exact text that printLogRecord writes for a plain record, for one with an error, and
 * for one with a stack trace, by capturing the output in an in-memory stream.
 */
#include "core/app/console_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace corvel {
namespace {

std::string printed(const logging::LogRecord& r) {
  char* buf = nullptr;
  size_t size = 0;
  // The buffer and size are only final after fclose, so the string is built after it, and the
  // caller frees the buffer.
  std::FILE* f = open_memstream(&buf, &size);
  printLogRecord(r, f);
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

TEST(ConsoleListener, LinesAndStackTraces) {
  using L = logging::Level;
  struct Case {
    logging::LogRecord record;
    std::string expected;
  } cases[] = {
      {{L::Info, "HomeScreen", "Opened notes.md", std::nullopt, std::nullopt}, "INFO: HomeScreen: Opened notes.md\n"},
      {{L::Severe, "PdfOcrService", "OCR lookup failed", "Bad state: worker gone", std::nullopt},
       "SEVERE: PdfOcrService: OCR lookup failed: Bad state: worker gone\n"},
      {{L::Warning, "DocumentHistoryService", "Failed to load document history.", "FormatException",
        "#0 load\n#1 main"},
       "WARNING: DocumentHistoryService: Failed to load document history.: FormatException\n#0 load\n#1 main\n"},
  };
  // The third case shows the trace printed after the line, with each part ending in a newline.
  for (const auto& c : cases) EXPECT_EQ(printed(c.record), c.expected);
}

}  // namespace
}  // namespace corvel
