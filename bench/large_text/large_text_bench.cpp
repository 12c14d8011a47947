// What a reader of a big file waits for, through the real text screen in a fresh process:
//  - a 20 MB plain text opened in Read: time to the first painted frame, the worst frame while
//    paging to the end (and jumping to 25 %, 50 %, 75 % and the end), a tap on a character
//    there until its popup is painted;
//  - a 100,000-line (about 4 MB) markdown file opened in Edit, changed and saved (a save asks
//    first when it would drop markdown the file holds: the check of that), switched to Read.
// A mode switch also tells when its working sign was first painted, if it showed one.
//   QT_QPA_PLATFORM=offscreen build/release/bench/large_text/large_text_bench [megabytes] [lines]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "brindle/src/brindle_services.h"
#include "platform/rich_text/rich_text_controller.h"
#include "platform/rich_text/rich_text_editor.h"
#include "text_editor/screen/text_editor_screen.h"
#include "text_editor/services/document_codec.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_save_flow.h"
#include "text_editor/views/read_text_area.h"
#include "text_editor/views/text_edit_view.h"
#include "text_editor/views/text_read_view.h"
#include "bench/bench_app.h"
#include "bench/load_average.h"
#include "bench/sample_sentences.h"
#include "bench/text_screen_services.h"
#include "bench/read_view/popup_tap_timer.h"

namespace {

using corvel::bench::drain;
using corvel::bench::sentence;
using corvel::bench::ms;

QString chineseText(qint64 utf8Bytes) {
  QString text;
  qint64 bytes = 0;
  for (int i = 0; bytes < utf8Bytes; ++i) {
    // Paragraphs of one to eight sentences.
    QString paragraph;
    for (int k = 0; k <= i % 8; ++k) paragraph += sentence(i + k);
    paragraph += QLatin1Char('\n');
    bytes += paragraph.toUtf8().size();
    text += paragraph;
  }
  return text;
}

QString markdownLines(int lines) {
  QString md;
  for (int i = 0; i < lines; ++i) {
    if (i % 50 == 0) {
      md += QStringLiteral("## Chapter %1\n").arg(i / 50);
    } else if (i % 7 == 0) {
      md += QStringLiteral("%1 **bold** and *italic* %2\n").arg(i).arg(sentence(i).left(5));
    } else {
      md += QStringLiteral("%1: %2\n").arg(i).arg(sentence(i).left(9));
    }
  }
  return md;
}

// The milliseconds from the switch until its working sign was first painted.
struct SignWatch : QObject {
  const QElapsedTimer& clock;
  double paintedMs = -1;
  explicit SignWatch(const QElapsedTimer& c) : clock(c) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && paintedMs < 0) paintedMs = ms(clock);
    return false;
  }
  std::string text() const {
    return paintedMs < 0 ? std::string("no sign") : "sign painted after " + std::to_string(std::lround(paintedMs)) + " ms";
  }
};


// Opens a tab's screen and paints its first frame; the milliseconds that took.
double openScreen(std::unique_ptr<corvel::TextEditorScreen>& screen, const QString& tabId) {
  QElapsedTimer t;
  t.start();
  screen = std::make_unique<corvel::TextEditorScreen>(tabId);
  screen->resize(1280, 720);
  screen->show();
  drain();
  screen->repaint();
  return ms(t);
}

}  // namespace

int main(int argc, char** argv) {
  corvel::bench::runOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  corvel::bench::loadPackagedAssets();
  const double megabytes = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 20.0;
  const int markdownLineCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
  corvel::bench::startDictionary();
  corvel::bench::TextScreenServices fixture;
  std::printf("load average: %s\n", corvel::bench::loadAverage().c_str());

  // --- The large plain text in Read ---
  const QString text = chineseText(static_cast<qint64>(megabytes * 1024 * 1024));
  auto tab = fixture.tabs->addTab("big.txt", corvel::DocumentType::text, std::nullopt, text, false);
  tab->textReadMode = true;
  std::unique_ptr<corvel::TextEditorScreen> screen;
  const double openMs = openScreen(screen, tab->id);
  corvel::ReadTextArea* area = screen->readView()->textArea();
  std::printf("%.1f MB text (%lld characters) open in Read to the first frame: %.0f ms (target < 2000)\n", megabytes,
              static_cast<long long>(text.size()), openMs);

  std::vector<double> frames;
  auto frame = [&](double offset) {
    QElapsedTimer t;
    t.start();
    area->setScrollOffset(offset);
    const double scrolled = ms(t);
    area->viewport()->repaint();
    const double painted = ms(t);
    QCoreApplication::processEvents();
    frames.push_back(ms(t));
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE") && frames.back() > 30)
      std::printf("  frame %zu: %.1f ms (scroll %.1f, paint %.1f, events %.1f)\n", frames.size(), frames.back(),
                  scrolled, painted - scrolled, frames.back() - painted);
  };
  for (int i = 0; i < 60; ++i) frame(area->scrollOffset() + area->viewport()->height() * 0.9);
  for (double f : {0.25, 0.5, 0.75, 1.0}) frame(area->maxScrollOffset() * f);
  for (int i = 0; i < 20; ++i) frame(area->scrollOffset() - 53);
  frame(area->maxScrollOffset());
  std::sort(frames.begin(), frames.end());
  std::printf("frames while scrolling to the end (%zu): median %.2f ms, worst %.2f ms (target < 50)\n", frames.size(),
              frames[frames.size() / 2], frames.back());

  corvel::bench::PopupTapTimer timer;
  double tapMs = -1;
  for (int pos = area->topTextPosition(); pos < text.size() && tapMs < 0; pos += 3) {
    const auto box = area->charRectAt(pos);
    if (!box || box->bottom() > area->scrollOffset() + area->viewport()->height()) continue;
    if (const auto t = timer.tap(area, box->center() - QPointF(0, area->scrollOffset()))) tapMs = *t;
  }
  std::printf("tap at the end to painted popup: %.2f ms\n", tapMs);
  area->hidePopup();
  {
    // From the end of the text to Edit: the editor lays the text out up to the reading place.
    const int place = area->topTextPosition();
    QElapsedTimer t;
    SignWatch sign(t);
    screen->modeProgress()->widget()->installEventFilter(&sign);
    t.start();
    screen->_toggleMode();
    drain();
    screen->repaint();
    const int shown = screen->editView()->editor()->cursorForPosition(QPoint(0, 1)).position();
    std::printf("switched to Edit at the end: %.0f ms (%s), top line at %d for %d\n", ms(t), sign.text().c_str(),
                shown, place);
  }
  screen.reset();
  drain();

  // --- The 100,000-line markdown file ---
  const QString md = markdownLines(markdownLineCount);
  {
    // The steps of an open one by one.
    QElapsedTimer step;
    step.start();
    const corvel::rich_text::Delta doc = corvel::DocumentCodec().fromMarkdown(md);
    const double decodeMs = ms(step);
    step.restart();
    corvel::rich_text::RichTextController controller;
    controller.setDocument(doc);
    const double documentMs = ms(step);
    step.restart();
    const QString plain = controller.document()->toPlainText();
    const double plainMs = ms(step);
    step.restart();
    corvel::rich_text::RichTextEditor editor(&controller);
    editor.resize(1280, 720);
    editor.show();
    drain();
    editor.repaint();
    const double editorMs = ms(step);
    // The check of what a save would keep, which runs on a worker thread from the first change:
    // the stored form of the document read, and both rendered as other readers do.
    step.restart();
    const QString stored = corvel::DocumentCodec().toMarkdown(controller.delta());
    const double storedMs = ms(step);
    step.restart();
    const bool asks = corvel::DocumentCodec().unkeptMarkdown(md, stored).has_value();
    const double compareMs = ms(step);
    std::printf("markdown steps: decode %.0f ms, document %.0f ms, plain text %.0f ms, editor shown %.0f ms\n",
                decodeMs, documentMs, plainMs, editorMs);
    std::printf("markdown check of what a save keeps, on a worker (%lld characters, %s): stored form %.0f ms, rendered and compared %.0f ms\n",
                static_cast<long long>(md.size()), asks ? "asks" : "keeps all", storedMs, compareMs);
  }
  // A tab of a file, as an open makes one: its screen checks what a save would keep.
  QTemporaryDir mdFolder;
  const QString mdPath = mdFolder.filePath("long.md");
  {
    QFile out(mdPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(md.toUtf8()) < 0) std::printf("could not write %s\n", qPrintable(mdPath));
  }
  auto mdTab = fixture.tabs->addTab("long.md", corvel::DocumentType::text, mdPath, md, true);
  const double mdOpenMs = openScreen(screen, mdTab->id);
  std::printf("%d-line markdown (%.1f MB) open in Edit to the first frame: %.0f ms (target < 2000)\n",
              markdownLineCount, md.toUtf8().size() / 1048576.0, mdOpenMs);
  {
    // A reader stays a while in Edit: the editor lays the rest of the text out meanwhile.
    QElapsedTimer wait;
    wait.start();
    const QTextDocument* doc = screen->editView()->editor()->document();
    while (doc->lastBlock().layout()->lineCount() == 0 && wait.elapsed() < 120000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::printf("the editor laid the whole text out in %lld ms more\n", static_cast<long long>(wait.elapsed()));
  }
  {
    // The first change starts the check of what a save would keep, on a worker; a save at once
    // after it waits for the check, a later one does not.
    const std::shared_ptr<corvel::TextEditorService>& service = screen->service();
    auto saveNow = [&] {
      QElapsedTimer t;
      t.start();
      QFuture<bool> saving = corvel::saveAskingFirst(service);
      while (!saving.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      return ms(t);
    };
    QElapsedTimer t;
    t.start();
    service->controller().insertText(QStringLiteral("字"));
    const double changeMs = ms(t);
    const double firstSaveMs = saveNow();
    service->controller().insertText(QStringLiteral("字"));
    const double nextSaveMs = saveNow();
    std::printf("a change %.0f ms, a save at once after it (waits for the check) %.0f ms, the next save %.0f ms\n",
                changeMs, firstSaveMs, nextSaveMs);
  }
  QElapsedTimer t;
  SignWatch sign(t);
  screen->modeProgress()->widget()->installEventFilter(&sign);
  t.start();
  screen->_toggleMode();
  drain();
  screen->repaint();
  std::printf("switched to Read: %.0f ms (%s)\n", ms(t), sign.text().c_str());
  screen.reset();
  drain();
  std::printf("load average after: %s\n", corvel::bench::loadAverage().c_str());
  return 0;
}
