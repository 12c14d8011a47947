// What a user waits for when pasting large clipboard HTML into a text document: from the paste
// to the next painted frame, through the real text screen in Edit, in a fresh process, and the
// longest time the window did not answer meanwhile and when that began (about when the content
// read on the worker was ready). Beside it, that worker part (reading the HTML into the paste's
// content) on its own.
//   build/release/bench/paste/paste_bench [runs] [case name part]
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/rich_text/rich_text_controller.h"
#include "platform/rich_text/rich_text_document.h"
#include "text_editor/screen/text_editor_screen.h"
#include "text_editor/services/editor_clipboard_service.h"
#include "text_editor/services/text_editor_service.h"
#include "bench/bench_app.h"
#include "bench/load_average.h"
#include "bench/text_screen_services.h"

namespace {

using corvel::bench::drain;
using corvel::bench::ms;

// About 5 MB of UTF-8 of the unit, after a small style sheet.
QString fiveMegabytes(const QString& unit) {
  QString page = QStringLiteral("<style>p{font-weight:bold} .x{font-style:italic} div p{color:red}</style>");
  const qsizetype units = 5'000'000 / unit.toUtf8().size();
  page.reserve(page.size() + units * unit.size());
  for (qsizetype i = 0; i < units; ++i) page += unit;
  return page;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  corvel::bench::runOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  corvel::bench::loadPackagedAssets();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  corvel::bench::TextScreenServices services;
  std::printf("load average: %s\n", corvel::bench::loadAverage().c_str());

  QString nested;
  for (int i = 0; i < 10'000; ++i) nested += QStringLiteral("<div><span>");
  nested += QStringLiteral("deep");
  const struct {
    const char* name;
    QString html;
  } cases[] = {
      {"5 MB article",
       fiveMegabytes(QStringLiteral("<p class=x>") + QStringLiteral("段落的文字，").repeated(30) + QStringLiteral("<b>重点</b></p>\n"))},
      {"5 MB of dense markup", fiveMegabytes(QStringLiteral("<p class=x>段落 <img src=a.png><script>x()</script></p>\n"))},
      {"10,000 levels", nested},
  };

  const corvel::EditorClipboardService service;
  std::printf("%-22s %10s %12s %12s %14s %8s\n", "median ms", "content", "whole paste", "window held", "held from", "lines");
  for (const auto& c : cases) {
    if (!QString::fromUtf8(c.name).contains(only)) continue;
    std::vector<double> content, whole, held, before;
    int lines = 0;
    for (int run = 0; run < runs; ++run) {
      QElapsedTimer t;
      t.start();
      service.htmlContent(c.html);
      content.push_back(ms(t));

      auto tab = services.tabs->addTab("paste.md", corvel::DocumentType::text, std::nullopt, QString(), true);
      auto screen = std::make_unique<corvel::TextEditorScreen>(tab->id);
      screen->resize(1280, 720);
      screen->show();
      drain();
      screen->repaint();
      auto* data = new QMimeData;
      data->setHtml(c.html);
      QGuiApplication::clipboard()->setMimeData(data);
      corvel::rich_text::RichTextController& controller = screen->service()->controller();
      const int length = controller.document()->length();

      // A timer that runs whenever the event loop does: its longest gap is the longest hold.
      QElapsedTimer tick;
      double longest = 0, longestFrom = 0;
      QTimer beat;
      beat.setInterval(1);
      QObject::connect(&beat, &QTimer::timeout, [&] {
        if (ms(tick) > longest) {
          longest = ms(tick);
          longestFrom = ms(t) - longest;
        }
        tick.restart();
      });
      t.restart();
      tick.start();
      beat.start();
      screen->_paste();
      while (controller.document()->length() == length) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      // What the paste set off on the UI thread (the formatting bar, the caret) runs before the frame.
      drain();
      screen->repaint();
      whole.push_back(ms(t));
      if (ms(tick) > longest) {
        longest = ms(tick);
        longestFrom = ms(t) - longest;
      }
      held.push_back(longest);
      before.push_back(longestFrom);
      beat.stop();
      lines = controller.document()->textDocument()->blockCount();
      screen.reset();
      services.tabs->closeTab(0);
      drain();
    }
    std::printf("%-22s %10.0f %12.0f %12.0f %14.0f %8d\n", c.name, median(content), median(whole), median(held),
                median(before), lines);
  }
  std::printf("load average after: %s\n", corvel::bench::loadAverage().c_str());
  return 0;
}
