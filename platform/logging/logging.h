#pragma once
// Named loggers with levels FINE, INFO, WARNING and SEVERE, one root level and listeners.
// Free of Qt so the OCR engine's workers can use it. Levels (root and per logger) belong to the
// calling thread, so each worker sets up its own; listeners belong to the process and hear the
// records of every thread, one record at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::logging {

enum class Level : int {
  All = 0,
  Finest = 300,
  Finer = 400,
  Fine = 500,
  Config = 700,
  Info = 800,
  Warning = 900,
  Severe = 1000,
  Shout = 1200,
  Off = 2000,
};

// "FINE", "INFO", "WARNING", "SEVERE", ...
std::string_view levelName(Level level);
std::optional<Level> levelFromName(std::string_view name);

struct LogRecord {
  Level level = Level::Info;
  std::string loggerName;
  std::string message;
  std::optional<std::string> error;
  std::optional<std::string> stackTrace;
};

// The console line of a record: level name, logger name and message joined by ": ",
// then ": " and the error's text when the record carries one.
std::string formatRecordLine(const LogRecord& record);

using ListenerId = std::uint64_t;
using Listener = std::function<void(const LogRecord&)>;

// Root level of this thread; INFO until set.
void setRootLevel(Level level);
Level rootLevel();

// A logger's own level on this thread; none means it follows the root level.
void setLoggerLevel(const std::string& loggerName, std::optional<Level> level);
Level effectiveLevel(const std::string& loggerName);

ListenerId addListener(Listener listener);
void removeListener(ListenerId id);
void clearListeners();

// Sends the records of the calling thread to `route` instead of the process's listeners: a
// worker that forwards its records to its owner, who logs them again. An empty route gives the
// thread's records back to the process.
void setThreadRoute(Listener route);

// Delivers a record to the process's listeners when its level passes the logger's level on
// this thread.
void dispatch(const LogRecord& record);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  bool isLoggable(Level level) const;

  void log(Level level, std::string message, std::optional<std::string> error = std::nullopt,
           std::optional<std::string> stackTrace = std::nullopt) const;
  void fine(std::string message, std::optional<std::string> error = std::nullopt) const {
    log(Level::Fine, std::move(message), std::move(error));
  }
  void info(std::string message, std::optional<std::string> error = std::nullopt) const {
    log(Level::Info, std::move(message), std::move(error));
  }
  void warning(std::string message, std::optional<std::string> error = std::nullopt,
               std::optional<std::string> stackTrace = std::nullopt) const {
    log(Level::Warning, std::move(message), std::move(error), std::move(stackTrace));
  }
  void severe(std::string message, std::optional<std::string> error = std::nullopt,
              std::optional<std::string> stackTrace = std::nullopt) const {
    log(Level::Severe, std::move(message), std::move(error), std::move(stackTrace));
  }

 private:
  std::string name_;
};

}  // namespace corvel::logging
