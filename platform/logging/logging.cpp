#include "platform/logging/logging.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace corvel::logging {
namespace {

// Levels belong to the thread that logs: each worker sets up its own.
struct ThreadLevels {
  Level root = Level::Info;
  std::map<std::string, Level, std::less<>> loggerLevels;
  Listener route;
};

ThreadLevels& state() {
  thread_local ThreadLevels s;
  return s;
}

// Listeners belong to the process. Records are delivered one at a time under the lock, so a
// listener never runs on two threads at once and is never called after its removal returned.
// The lock is recursive: a listener may log, add or remove listeners.
struct ProcessListeners {
  std::recursive_mutex mutex;
  std::vector<std::pair<ListenerId, Listener>> listeners;
  ListenerId nextId = 1;
};

ProcessListeners& listeners() {
  // Never destroyed: threads may still log while the process ends.
  static auto* l = new ProcessListeners;
  return *l;
}

constexpr std::array<std::pair<Level, std::string_view>, 10> kNames{{
    {Level::All, "ALL"},
    {Level::Finest, "FINEST"},
    {Level::Finer, "FINER"},
    {Level::Fine, "FINE"},
    {Level::Config, "CONFIG"},
    {Level::Info, "INFO"},
    {Level::Warning, "WARNING"},
    {Level::Severe, "SEVERE"},
    {Level::Shout, "SHOUT"},
    {Level::Off, "OFF"},
}};

}  // namespace

std::string_view levelName(Level level) {
  for (const auto& [l, n] : kNames) {
    if (l == level) return n;
  }
  return "LEVEL";
}

std::optional<Level> levelFromName(std::string_view name) {
  for (const auto& [l, n] : kNames) {
    if (n == name) return l;
  }
  return std::nullopt;
}

std::string formatRecordLine(const LogRecord& record) {
  std::string line;
  line.reserve(record.loggerName.size() + record.message.size() + 16);
  line += levelName(record.level);
  line += ": ";
  line += record.loggerName;
  line += ": ";
  line += record.message;
  if (record.error) {
    line += ": ";
    line += *record.error;
  }
  return line;
}

void setRootLevel(Level level) { state().root = level; }
Level rootLevel() { return state().root; }

void setLoggerLevel(const std::string& loggerName, std::optional<Level> level) {
  auto& levels = state().loggerLevels;
  if (level) {
    levels[loggerName] = *level;
  } else {
    levels.erase(loggerName);
  }
}

Level effectiveLevel(const std::string& loggerName) {
  const auto& s = state();
  auto it = s.loggerLevels.find(loggerName);
  return it != s.loggerLevels.end() ? it->second : s.root;
}

ListenerId addListener(Listener listener) {
  auto& p = listeners();
  std::lock_guard lock(p.mutex);
  ListenerId id = p.nextId++;
  p.listeners.emplace_back(id, std::move(listener));
  return id;
}

void removeListener(ListenerId id) {
  auto& p = listeners();
  std::lock_guard lock(p.mutex);
  auto& ls = p.listeners;
  ls.erase(std::remove_if(ls.begin(), ls.end(), [id](const auto& l) { return l.first == id; }),
           ls.end());
}

void clearListeners() {
  auto& p = listeners();
  std::lock_guard lock(p.mutex);
  p.listeners.clear();
}

void setThreadRoute(Listener route) { state().route = std::move(route); }

void dispatch(const LogRecord& record) {
  if (static_cast<int>(record.level) < static_cast<int>(effectiveLevel(record.loggerName))) return;
  if (const Listener& route = state().route) {
    route(record);
    return;
  }
  auto& p = listeners();
  std::lock_guard lock(p.mutex);
  // A listener may add or remove listeners: deliver to a snapshot, skipping any removed meanwhile.
  const auto snapshot = p.listeners;
  for (const auto& [id, listener] : snapshot) {
    const bool live = std::any_of(p.listeners.begin(), p.listeners.end(),
                                  [id = id](const auto& l) { return l.first == id; });
    if (live) listener(record);
  }
}

bool Logger::isLoggable(Level level) const {
  return static_cast<int>(level) >= static_cast<int>(effectiveLevel(name_));
}

void Logger::log(Level level, std::string message, std::optional<std::string> error,
                 std::optional<std::string> stackTrace) const {
  if (!isLoggable(level)) return;
  dispatch(LogRecord{level, name_, std::move(message), std::move(error), std::move(stackTrace)});
}

}  // namespace corvel::logging
