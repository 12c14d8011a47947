// Times the dictionary's start (read, decode, parse and index) and lookups at characters of
// real sentences, on the calling thread. Run it pinned to one core:
//   taskset -c 2 build/release/bench/dictionary/dictionary_bench [runs]
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "brindle/src/dict/cedict_service.h"
#include "brindle/src/text_processing/word_lookup_service.h"
#include "platform/assets/assets.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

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
  const auto i = static_cast<std::size_t>(p * double(v.size() - 1));
  return v[i];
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  corvel::assets::setRoot(
      qEnvironmentVariable("CORVEL_ASSET_DIR", QStringLiteral(CORVEL_DEFAULT_ASSET_DIR)));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const QString asset = QString::fromUtf8(brindle::kCedictAssetPath);

  std::vector<double> readMs, decodeMs, parseMs, totalMs;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    QByteArray bytes = corvel::assets::read(asset);
    readMs.push_back(msSince(t0));
    const auto t1 = Clock::now();
    QString text = brindle::CedictService::decodeUtf8(bytes);
    decodeMs.push_back(msSince(t1));
    bytes = QByteArray();
    const auto t2 = Clock::now();
    brindle::CedictIndex index;
    brindle::CedictService::parseInto(text, index);
    parseMs.push_back(msSince(t2));
    totalMs.push_back(msSince(t0));
  }

  // Resident memory the store adds: one more load, kept, after the text and bytes are gone.
  const long before = residentKb();
  auto store = std::make_shared<brindle::CedictService>();
  {
    auto f = store->init(asset);
    while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    f.waitForFinished();
  }
  const long after = residentKb();

  brindle::WordLookupService lookup(std::make_shared<brindle::WordSegmentationService>(store));
  std::vector<QString> sentences;
  for (const char16_t* s : kSentences) sentences.push_back(QString::fromUtf16(s));
  std::vector<double> tapUs;
  std::size_t found = 0;
  while (tapUs.size() < 5000) {
    for (const QString& s : sentences) {
      for (qsizetype i = 0; i < s.size(); ++i) {
        const auto t = Clock::now();
        const auto result = lookup.lookupWord(s, i);
        tapUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        found += result.has_value();
      }
    }
  }

  auto med = [](const std::vector<double>& v) { return percentile(v, 0.5); };
  std::printf("dictionary start over %d runs (median, min), on the calling thread:\n", runs);
  std::printf("  read          %7.1f ms  %7.1f ms\n", med(readMs), *std::min_element(readMs.begin(), readMs.end()));
  std::printf("  decode UTF-8  %7.1f ms  %7.1f ms\n", med(decodeMs), *std::min_element(decodeMs.begin(), decodeMs.end()));
  std::printf("  parse+index   %7.1f ms  %7.1f ms\n", med(parseMs), *std::min_element(parseMs.begin(), parseMs.end()));
  std::printf("  whole start   %7.1f ms  %7.1f ms\n", med(totalMs), *std::min_element(totalMs.begin(), totalMs.end()));
  std::printf("entries indexed %lld under %lld headwords\n", (long long)store->entryCount(),
              (long long)store->headwordCount());
  std::printf("resident memory added by the store: %.1f MB (%ld kB -> %ld kB)\n",
              double(after - before) / 1024.0, before, after);
  std::printf("lookupWord over %zu taps (%zu with a result): median %.2f us, p99 %.2f us, max %.2f us\n",
              tapUs.size(), found, med(tapUs), percentile(tapUs, 0.99),
              *std::max_element(tapUs.begin(), tapUs.end()));
  return 0;
}
