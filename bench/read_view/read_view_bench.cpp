// Times a tap on a character in the read view of a 200 KB Chinese document until the popup
// has been painted, over repeated taps at different characters; prints the median.
//   QT_QPA_PLATFORM=offscreen build/release/bench/read_view/read_view_bench [taps]
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "brindle/brindle.h"
#include "brindle/src/brindle_services.h"
#include "core/theme/app_theme.h"
#include "platform/rich_text/delta.h"
#include "text_editor/views/read_text_area.h"
#include "text_editor/views/text_read_view.h"
#include "bench/bench_app.h"
#include "bench/read_view/popup_tap_timer.h"

namespace {

const char16_t* const kParagraphs[] = {
    u"今天我去银行取钱，然后去图书馆看书。中华人民共和国成立于一九四九年十月一日。",
    u"他每天早上六点起床，先跑步，再吃早饭。这个问题比我们想象的要复杂得多，需要大家一起讨论。",
    u"春天来了，公园里的花都开了，到处都是游客。虽然下着大雨，但是他还是准时到达了会场。",
    u"研究人员发现，适量运动有助于改善睡眠质量。学习汉语最难的是声调，其次是汉字的书写。",
    u"随着科学技术的发展，人们的生活方式发生了巨大的变化。长城是世界上最伟大的建筑之一。",
};

}  // namespace

int main(int argc, char** argv) {
  corvel::bench::runOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  corvel::bench::loadPackagedAssets();
  const int taps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;

  corvel::bench::startDictionary();

  QString text;
  for (int i = 0; text.toUtf8().size() < 200 * 1024; ++i) {
    text += QString::fromUtf16(kParagraphs[i % 5]) + QLatin1Char('\n');
  }
  text.chop(1);
  corvel::rich_text::Delta doc;
  doc.insert(text + QLatin1Char('\n'));

  QWidget window;
  window.resize(1280, 720);
  auto* view = new corvel::TextReadView(corvel::AppTheme::light(), &window);
  view->resize(1280, 720);
  window.show();
  QElapsedTimer build;
  build.start();
  corvel::TextReadViewContent content;
  content.text = text;
  content.document = doc;
  view->setContent(content);
  QCoreApplication::processEvents();
  const qint64 buildMs = build.elapsed();

  corvel::ReadTextArea* tv = view->textArea();
  corvel::bench::PopupTapTimer timer;
  std::vector<double> ms;
  int found = 0;
  for (int i = 0; i < taps; ++i) {
    // A character on the visible page, a different one each time.
    const int visibleStart = tv->topTextPosition();
    const auto box = tv->charRectAt(std::min<int>(static_cast<int>(text.size()) - 1, visibleStart + 7 + 13 * i % 400));
    if (!box) continue;  // a paragraph break
    const auto tapMs = timer.tap(tv, box->center() - QPointF(0, tv->scrollOffset()));
    if (!tapMs) continue;  // no word starts there (a punctuation mark)
    ms.push_back(*tapMs);
    ++found;
    // Scroll on so that the next tap lands on another page.
    tv->scrollBy(97);
    QCoreApplication::processEvents();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("read view: %d UTF-8 bytes, %lld characters, text laid out in %lld ms\n",
              static_cast<int>(text.toUtf8().size()), static_cast<long long>(text.size()),
              static_cast<long long>(buildMs));
  if (ms.empty()) {
    std::printf("no tap opened a popup\n");
    return 1;
  }
  std::printf("tap to painted popup over %d taps: median %.2f ms, min %.2f ms, max %.2f ms (target < 30 ms)\n", found,
              ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}
