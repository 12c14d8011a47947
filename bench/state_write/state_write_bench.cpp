// The cost of a state write to the thread that makes it: opening a document and settling a PDF
// view each write the recent-documents history (50 entries) through the preferences store into
// a file on disk. For each kind: how long the call holds its thread, and how long until the
// write has landed (bytes synced and renamed). Each call waits for the previous write to land,
// so every call meets an idle store.
//   build/release/bench/state_write/state_write_bench [folder on the disk to measure] [calls]
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/load_average.h"
#include "core/history/document_history_service.h"
#include "platform/preferences/preferences_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using corvel::DocumentHistoryService;
using corvel::DocumentType;

// A write is reported on this (the UI) thread: its future finishes through the event loop.
void waitLanded(const QFuture<void>& write) {
  while (!write.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

void report(const char* kind, const std::vector<double>& call, const std::vector<double>& landed) {
  std::printf("%-16s calling thread held: median %.3f ms, p90 %.3f ms, max %.3f ms | landed after: median %.3f ms, max %.3f ms\n",
              kind, percentile(call, 0.5), percentile(call, 0.9), percentile(call, 1.0), percentile(landed, 0.5),
              percentile(landed, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  const int calls = argc > 2 ? std::max(5, std::atoi(argv[2])) : 200;
  QTemporaryDir dir(base + QStringLiteral("/state-write-bench-XXXXXX"));
  if (!dir.isValid()) {
    std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
    return 1;
  }
  auto store = std::make_shared<corvel::preferences::JsonFilePreferencesStore>(dir.filePath("preferences.json"));
  auto history = std::make_shared<DocumentHistoryService>(store);
  for (int i = 0; i < corvel::kDocumentHistoryLimit; ++i) {
    const QString path = QStringLiteral("/home/reader/Documents/library/book-%1.pdf").arg(i);
    waitLanded(history->noteDocumentOpened(path, QString(), DocumentType::pdf));
    waitLanded(history->savePdfViewState({300.5 + i, 2200.25 * i}, 1 + i, path, QString(), 1.25));
  }
  std::printf("state_write_bench: %d calls of each kind, history of %zu entries, file in %s, load average %s\n", calls,
              history->recentDocuments().size(), qPrintable(base), corvel::bench::loadAverage().c_str());

  struct Kind {
    const char* name;
    std::function<QFuture<void>(int)> write;
  };
  const Kind kinds[] = {
      {"document opened",
       [&](int i) {
         return history->noteDocumentOpened(QStringLiteral("/home/reader/Documents/library/book-%1.pdf").arg(i % 50),
                                            QString(), DocumentType::pdf);
       }},
      {"view settled",
       [&](int i) {
         return history->savePdfViewState({310.0 + i, 1800.5 + i}, 2 + i % 7,
                                          QStringLiteral("/home/reader/Documents/library/book-%1.pdf").arg(i % 50),
                                          QString(), 1.5);
       }},
  };
  for (const Kind& k : kinds) {
    std::vector<double> call, landed;
    for (int i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      QFuture<void> w = k.write(i);
      const auto returned = Clock::now();
      waitLanded(w);
      const auto done = Clock::now();
      call.push_back(msBetween(start, returned));
      landed.push_back(msBetween(start, done));
    }
    report(k.name, call, landed);
  }
  std::printf("load average at the end %s\n", corvel::bench::loadAverage().c_str());
  return 0;
}
