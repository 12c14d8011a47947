#include "platform/logging/logging.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

namespace corvel::logging {
namespace {

struct ThreadState {
  Level root = Level::Info;
  std::map<std::string, Level, std::less<>> loggerLevels;
  std::vector<std::pair<ListenerId, Listener>> listeners;
  ListenerId nextId = 1;
};

ThreadState& state() {
  thread_local ThreadState s;
  return s;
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
  auto& s = state();
  ListenerId id = s.nextId++;
  s.listeners.emplace_back(id, std::move(listener));
  return id;
}

void removeListener(ListenerId id) {
  auto& ls = state().listeners;
  ls.erase(std::remove_if(ls.begin(), ls.end(), [id](const auto& p) { return p.first == id; }),
           ls.end());
}

void clearListeners() { state().listeners.clear(); }

void dispatch(const LogRecord& record) {
  if (static_cast<int>(record.level) < static_cast<int>(effectiveLevel(record.loggerName))) return;
  // A listener may add or remove listeners: deliver to a snapshot.
  auto snapshot = state().listeners;
  for (const auto& [id, listener] : snapshot) listener(record);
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
