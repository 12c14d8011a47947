/*
 * Tests the logging module through its public calls: the console line format, level filtering by
 * root and per-logger levels on the calling thread, delivery to process listeners from several
 * threads at once, per-thread routes, listeners that log or remove themselves, and level names.
 * Each test uses a Capture, which listens only while it is in scope, so records from other tests
 * do not reach its vector.
 */
#include "platform/logging/logging.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace corvel::logging {
namespace {

// Collects every record dispatched while it lives; the listener holds `this`, and the destructor
// removes it so no later record is pushed into a destroyed vector.
struct Capture {
  std::vector<LogRecord> records;
  ListenerId id;
  Capture() : id(addListener([this](const LogRecord& r) { records.push_back(r); })) {}
  ~Capture() { removeListener(id); }
};

// The error is appended after ": " when present, even when empty (the third case ends "X: : ");
// the stack trace never appears in the line.
TEST(LogLineFormat, Table) {
  struct Case {
    LogRecord record;
    std::string expected;
  } cases[] = {
      {{Level::Info, "HomeScreen", "Opened.", std::nullopt, std::nullopt}, "INFO: HomeScreen: Opened."},
      {{Level::Warning, "DocumentHistoryService", "Failed to load document history.",
        "FormatException: bad", "#0 main"},
       "WARNING: DocumentHistoryService: Failed to load document history.: FormatException: bad"},
      {{Level::Severe, "X", "", std::string(""), std::nullopt}, "SEVERE: X: : "},
      {{Level::Fine, "Timing", "Step: det 12ms", std::nullopt, std::nullopt}, "FINE: Timing: Step: det 12ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRecordLine(c.record), c.expected);
}

// With the root at INFO the fine record is dropped, leaving info, warning and severe in the order
// logged.
TEST(LogLevels, RootLevelFilters) {
  setRootLevel(Level::Info);
  Capture cap;
  Logger log("HomeScreen");
  log.fine("hidden");
  log.info("shown");
  log.warning("warn");
  log.severe("bad");
  ASSERT_EQ(cap.records.size(), 3u);
  EXPECT_EQ(cap.records[0].level, Level::Info);
  EXPECT_EQ(cap.records[2].level, Level::Severe);
}

// Only "Timing" at FINE passes: "Other" follows the INFO root, and resetting Timing to nullopt
// sends it back to the root level as well.
TEST(LogLevels, LoggerLevelOverridesRoot) {
  setRootLevel(Level::Info);
  setLoggerLevel("Timing", Level::Fine);
  Capture cap;
  Logger("Timing").fine("Step: x 1ms");
  Logger("Other").fine("no");
  setLoggerLevel("Timing", std::nullopt);
  Logger("Timing").fine("no again");
  ASSERT_EQ(cap.records.size(), 1u);
  EXPECT_EQ(cap.records[0].loggerName, "Timing");
}

// The worker's FINE root lets its fine record reach the listener added on this thread, while this
// thread keeps INFO and drops its own fine record.
TEST(LogLevels, LevelsArePerThreadAndRecordsReachTheProcessListeners) {
  setRootLevel(Level::Info);
  Capture cap;
  std::thread worker([] {
    setRootLevel(Level::Fine);  // a worker's own set-up does not leak into this thread
    Logger("Worker").fine("on the worker");
  });
  worker.join();
  Logger("Main").fine("filtered by this thread's level");
  EXPECT_EQ(rootLevel(), Level::Info);
  ASSERT_EQ(cap.records.size(), 1u);
  EXPECT_EQ(cap.records[0].loggerName, "Worker");
  EXPECT_EQ(cap.records[0].level, Level::Fine);
}

// Four threads log 200 records each, 800 in all; `inside` counts listener bodies running at once,
// and the yield widens the window, so zero overlaps shows records arrive one at a time.
TEST(LogListeners, ThreadsLoggingAtOnceReachEveryListenerOneAtATime) {
  Capture cap;
  int inside = 0;
  int overlaps = 0;
  const ListenerId guard = addListener([&](const LogRecord&) {
    if (++inside > 1) ++overlaps;
    std::this_thread::yield();
    --inside;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Logger("Pool" + std::to_string(t)).info("record");
    });
  }
  for (auto& th : threads) th.join();
  removeListener(guard);
  EXPECT_EQ(cap.records.size(), 800u);
  EXPECT_EQ(overlaps, 0);
}

// Records logged while the route is set go only to it; clearing the route with nullptr sends
// "direct" to the process listeners, and the join orders it before "main".
TEST(LogListeners, ARoutedThreadsRecordsGoOnlyToItsRoute) {
  Capture cap;
  std::vector<std::string> forwarded;
  std::thread worker([&] {
    setThreadRoute([&](const LogRecord& r) { forwarded.push_back(r.message); });
    Logger("Worker").info("forwarded");
    setThreadRoute(nullptr);
    Logger("Worker").info("direct");
  });
  worker.join();
  Logger("Main").info("main");
  EXPECT_EQ(forwarded, std::vector<std::string>{"forwarded"});
  ASSERT_EQ(cap.records.size(), 2u);
  EXPECT_EQ(cap.records[0].message, "direct");
  EXPECT_EQ(cap.records[1].message, "main");
}

// Cap is added first, so it gets "first", then the Inner record logged from inside the other
// listener, then "second" once that listener has removed itself.
TEST(LogListeners, AListenerMayLogAndRemoveItself) {
  Capture cap;
  ListenerId self = 0;
  self = addListener([&](const LogRecord& r) {
    if (r.loggerName != "Inner") Logger("Inner").info("from a listener");
    removeListener(self);
  });
  Logger("Outer").info("first");
  Logger("Outer").info("second");
  ASSERT_EQ(cap.records.size(), 3u);
  EXPECT_EQ(cap.records[1].loggerName, "Inner");
}

TEST(LogListeners, RemovedListenerHearsNothing) {
  Capture a;
  {
    Capture b;
    Logger("L").info("one");
    EXPECT_EQ(b.records.size(), 1u);
  }
  Logger("L").info("two");
  EXPECT_EQ(a.records.size(), 2u);
}

TEST(LogLevelNames, RoundTrip) {
  for (Level l : {Level::Fine, Level::Info, Level::Warning, Level::Severe}) {
    EXPECT_EQ(levelFromName(levelName(l)), l);
  }
  EXPECT_EQ(levelName(Level::Fine), "FINE");
  EXPECT_FALSE(levelFromName("LOUD").has_value());
}

}  // namespace
}  // namespace corvel::logging
