// What a writer waits for per key in a long document: a key pressed in the editor of the real
// text screen in Edit, until its work is done and the editor has painted what changed. Typed letters,
// Backspace and Ctrl+Z in the middle of a paragraph, then Enter at its end and Backspace over the
// new lines, in documents of about 20 thousand, 200 thousand and 2 million characters (markdown
// paragraphs with headings and bold words), fresh screen each.
//   build/release/bench/typing/typing_bench [keys per phase] [largest size in characters]
#include <QApplication>
#include <QElapsedTimer>
#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/rich_text/incremental_document_layout.h"
#include "platform/rich_text/rich_text_controller.h"
#include "platform/rich_text/rich_text_editor.h"
#include "text_editor/screen/text_editor_screen.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/views/text_edit_view.h"
#include "bench/bench_app.h"
#include "bench/load_average.h"
#include "bench/sample_sentences.h"
#include "bench/text_screen_services.h"

namespace {

using corvel::bench::drain;
using corvel::bench::sentence;
using corvel::bench::ms;

// About `characters` characters of markdown: paragraphs of one to eight sentences, a heading
// every 40 paragraphs, a bold word in every seventh.
QString markdownText(qsizetype characters) {
  QString md;
  md.reserve(characters + 200);
  for (int i = 0; md.size() < characters; ++i) {
    if (i % 40 == 0) md += QStringLiteral("## 第%1章\n").arg(i / 40 + 1);
    for (int k = 0; k <= i % 8; ++k) {
      const QString s = sentence(i + k);
      md += (i % 7 == 0 && k == 0) ? QStringLiteral("**") + s.left(2) + QStringLiteral("**") + s.mid(2) : s;
    }
    md += QLatin1Char('\n');
  }
  return md;
}

struct Figures {
  double median = 0;
  double worst = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? Figures{} : Figures{v[v.size() / 2], v.back()};
}

// One key press and release to the editor and the events it set off, the repaint of what it
// changed among them.
[[gnu::noinline]] double press(QWidget* editor, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QElapsedTimer t;
  t.start();
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(editor, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(editor, &up);
  drain();
  return ms(t);
}

}  // namespace

int main(int argc, char** argv) {
  corvel::bench::runOffscreenWithoutDisplay();
  QApplication app(argc, argv);
  corvel::bench::loadPackagedAssets();
  const int keys = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  const qsizetype largest = argc > 2 ? std::max<qsizetype>(1000, std::atoll(argv[2])) : 2'000'000;
  corvel::bench::TextScreenServices services;
  std::printf("load average: %s\n", corvel::bench::loadAverage().c_str());
  std::printf("%-12s %-10s %10s %10s %8s\n", "characters", "keys", "median ms", "worst ms", "count");

  for (const qsizetype size : {largest / 100, largest / 10, largest}) {
    const QString md = markdownText(size);
    auto tab = services.tabs->addTab("typing.md", corvel::DocumentType::text, std::nullopt, md, true);
    auto screen = std::make_unique<corvel::TextEditorScreen>(tab->id);
    screen->resize(1280, 720);
    screen->show();
    drain();
    screen->repaint();
    corvel::rich_text::RichTextEditor* editor = screen->editView()->editor();
    corvel::rich_text::RichTextController& controller = screen->service()->controller();
    // The editor lays a long text out in steps on timers after it is shown: typing is
    // measured once that is done.
    {
      QElapsedTimer waited;
      waited.start();
      if (auto* layout = qobject_cast<corvel::rich_text::IncrementalDocumentLayout*>(
              editor->document()->documentLayout())) {
        while (!layout->isComplete() && waited.elapsed() < 120'000)
          QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      } else {
        // The stock layout gives no sign of being done but a size that stops changing.
        QElapsedTimer steady;
        steady.start();
        QSizeF size = editor->document()->documentLayout()->documentSize();
        while (steady.elapsed() < 1000 && waited.elapsed() < 120'000) {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
          const QSizeF now = editor->document()->documentLayout()->documentSize();
          if (now != size) {
            size = now;
            steady.restart();
          }
        }
      }
      std::printf("  laid out %lld ms after the screen was shown\n", static_cast<long long>(waited.elapsed()));
    }
    const int length = controller.document()->length();
    // The caret in the middle of a paragraph, shown, before the first key.
    QTextCursor c(editor->document());
    c.setPosition(length / 2);
    c.movePosition(QTextCursor::EndOfBlock);
    c.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 3);
    editor->setTextCursor(c);
    editor->setFocus();
    editor->ensureCursorVisible();
    drain();
    editor->viewport()->repaint();

    std::vector<double> typed, deleted, undone;
    for (int i = 0; i < keys; ++i) {
      const QChar letter(u'a' + i % 26);
      typed.push_back(press(editor, Qt::Key(Qt::Key_A + i % 26), Qt::NoModifier, QString(letter)));
    }
    for (int i = 0; i < keys / 2; ++i) deleted.push_back(press(editor, Qt::Key_Backspace, Qt::NoModifier, QString()));
    for (int i = 0; i < keys / 2; ++i) undone.push_back(press(editor, Qt::Key_Z, Qt::ControlModifier, QString()));
    // New lines at the end of the paragraph, then Backspace joining them again: changes that
    // end where whole lines begin.
    std::vector<double> broken, joined;
    QTextCursor end = editor->textCursor();
    end.movePosition(QTextCursor::EndOfBlock);
    editor->setTextCursor(end);
    drain();
    for (int i = 0; i < keys / 2; ++i) broken.push_back(press(editor, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
    for (int i = 0; i < keys / 2; ++i) joined.push_back(press(editor, Qt::Key_Backspace, Qt::NoModifier, QString()));
    const qsizetype characters = controller.document()->length() - 1;
    for (const auto& [name, v] : {std::pair{"type", &typed}, std::pair{"backspace", &deleted}, std::pair{"undo", &undone},
                                  std::pair{"enter", &broken}, std::pair{"join", &joined}}) {
      const Figures f = figures(*v);
      std::printf("%-12lld %-10s %10.2f %10.2f %8zu\n", static_cast<long long>(characters), name, f.median, f.worst,
                  v->size());
    }
    std::printf("  load average: %s\n", corvel::bench::loadAverage().c_str());
    screen.reset();
    services.tabs->closeTab(0);
    drain();
  }
  std::printf("load average after: %s\n", corvel::bench::loadAverage().c_str());
  return 0;
}
