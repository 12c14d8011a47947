// The dictionary's start as a user waits for it: each start in a fresh process (the file read,
// checked and filed, nothing in memory from an earlier load), beside `cat` of the same file in
// fresh processes of the same run; then lookups at characters of real sentences.
//   build/release/bench/dictionary/dictionary_bench [starts]
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/load_average.h"
#include "brindle/src/dict/cedict_service.h"
#include "brindle/src/text_processing/word_lookup_service.h"
#include "platform/assets/assets.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}


double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * double(v.size() - 1))];
}
double median(const std::vector<double>& v) { return percentile(v, 0.5); }

// Runs a program to its end; the wall time in milliseconds, or -1 when it failed. Its standard
// output goes to `out` (a file descriptor) or is dropped.
double timeProcess(std::vector<std::string> args, int out = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = msSince(t);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Sentences of the kind a reader taps on, with line breaks as a text view has them.
const char16_t* const kSentences[] = {
    u"今天我去银行取钱，然后去图书馆看书。",
    u"中华人民共和国成立于一九四九年十月一日。",
    u"他每天早上六点起床，先跑步，再吃早饭。",
    u"这个问题比我们想象的要复杂得多，需要大家一起讨论。",
    u"我们公司明年打算在上海开一家新的分店。",
    u"春天来了，公园里的花都开了，到处都是游客。",
    u"虽然下着大雨，但是他还是准时到达了会场。",
    u"研究人员发现，适量运动有助于改善睡眠质量。",
    u"請問，去火車站應該怎麼走？",
    u"這本小說講述了一個普通家庭三代人的故事。",
    u"学习汉语最难的是声调，\n其次是汉字的书写。",
    u"经济全球化给发展中国家带来了机遇和挑战。",
    u"她把手机忘在出租车上了，只好打电话给司机。",
    u"孩子们在操场上踢足球，老师在旁边看着。",
    u"随着科学技术的发展，人们的生活方式发生了巨大的变化。",
    u"我觉得这家餐厅的菜又便宜又好吃，下次还来。",
    u"会议推迟到下周三下午两点，请大家互相转告。",
    u"长城是世界上最伟大的建筑之一，每年吸引大批游客。",
    u"用ＵＳＢ接口连接电脑以后，屏幕上出现了提示。",
    u"我们应该保护环境，减少使用塑料袋。",
};

std::shared_ptr<brindle::CedictService> startStore(double* ms) {
  const auto t = Clock::now();
  auto store = std::make_shared<brindle::CedictService>();
  auto f = store->init();
  while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  f.waitForFinished();
  QCoreApplication::processEvents();  // the index is moved in by a posted continuation
  *ms = msSince(t);
  return store;
}

// One fresh start: prints "<start ms> <resident kB added>".
int child() {
  const long before = residentKb();
  double ms = 0;
  auto store = startStore(&ms);
  std::printf("%.3f %ld %lld\n", ms, residentKb() - before, (long long)store->entryCount());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  corvel::assets::setRoot(qEnvironmentVariable("CORVEL_ASSET_DIR", QStringLiteral(CORVEL_DEFAULT_ASSET_DIR)));
  if (argc > 1 && std::string(argv[1]) == "--child") return child();
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string file = corvel::assets::path(QString::fromUtf8(brindle::kCedictAssetPath)).toStdString();
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const std::string loadBefore = corvel::bench::loadAverage();

  // Warm the page cache once, as any earlier run of the program would have.
  timeProcess({"/bin/cat", file});
  std::vector<double> catMs, processMs, startMs, addedMb;
  for (int i = 0; i < starts; ++i) {
    catMs.push_back(timeProcess({"/bin/cat", file}));
    FILE* out = std::tmpfile();
    processMs.push_back(timeProcess({self, "--child"}, fileno(out)));
    std::rewind(out);
    double ms = 0;
    long kb = 0;
    long long entries = 0;
    if (std::fscanf(out, "%lf %ld %lld", &ms, &kb, &entries) == 3 && entries > 0) {
      startMs.push_back(ms);
      addedMb.push_back(double(kb) / 1024.0);
    }
    std::fclose(out);
  }
  if (startMs.empty() || *std::min_element(catMs.begin(), catMs.end()) < 0) {
    std::fprintf(stderr, "the fresh processes failed\n");
    return 1;
  }

  double ownMs = 0;
  auto store = startStore(&ownMs);
  brindle::WordLookupService lookup(std::make_shared<brindle::WordSegmentationService>(store));
  std::vector<QString> sentences;
  for (const char16_t* s : kSentences) sentences.push_back(QString::fromUtf16(s));
  // The first taps decode the entries they find; later taps at the same places reuse them.
  std::vector<double> firstUs, againUs;
  std::size_t found = 0;
  for (int round = 0; round < 250; ++round) {
    for (const QString& s : sentences) {
      for (qsizetype i = 0; i < s.size(); ++i) {
        const auto t = Clock::now();
        const auto result = lookup.lookupWord(s, i);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
        (round == 0 ? firstUs : againUs).push_back(us);
        found += round == 0 && result.has_value();
      }
    }
  }

  std::printf("load average before: %s, after: %s (figures mean little above 2)\n", loadBefore.c_str(),
              corvel::bench::loadAverage().c_str());
  std::printf("dictionary start in a fresh process, %zu starts (median, min):\n", startMs.size());
  std::printf("  store ready after init     %7.1f ms  %7.1f ms\n", median(startMs),
              *std::min_element(startMs.begin(), startMs.end()));
  std::printf("  whole process (exec..exit) %7.1f ms  %7.1f ms\n", median(processMs),
              *std::min_element(processMs.begin(), processMs.end()));
  std::printf("  cat of the file (exec..exit)%6.1f ms  %7.1f ms\n", median(catMs),
              *std::min_element(catMs.begin(), catMs.end()));
  std::printf("  ratio to cat: store %.1fx, whole process %.1fx\n", median(startMs) / median(catMs),
              median(processMs) / median(catMs));
  std::printf("  resident memory added by the store: %.1f MB (median)\n", median(addedMb));
  std::printf("entries %lld under %lld headwords\n", (long long)store->entryCount(), (long long)store->headwordCount());
  std::printf("lookupWord, %zu first taps (%zu with a result): median %.2f us, p99 %.2f us\n", firstUs.size(), found,
              median(firstUs), percentile(firstUs, 0.99));
  std::printf("lookupWord, %zu repeated taps: median %.2f us, p99 %.2f us, max %.2f us\n", againUs.size(),
              median(againUs), percentile(againUs, 0.99), *std::max_element(againUs.begin(), againUs.end()));
  return 0;
}
