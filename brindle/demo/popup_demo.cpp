// A window with a tappable text, for looking at the popup on a real display:
//   brindle_popup_demo [character index]
// prints "READY <x> <y>" with the screen position of the character once the dictionary is
// loaded, then "POPUP OPEN" / "POPUP CLOSED" as the popup comes and goes.
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "brindle/brindle.h"
#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "platform/async/continue_on_ui.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString assets = qEnvironmentVariable("CORVEL_ASSET_DIR", QStringLiteral(CORVEL_DEFAULT_ASSET_DIR));
  corvel::assets::setRoot(assets);
  corvel::assets::loadNotoSansSC(true);
  const int index = argc > 1 ? std::atoi(argv[1]) : 8;

  QWidget window;
  window.setWindowTitle(QStringLiteral("Popup dictionary"));
  window.resize(900, 600);
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::Base, Qt::white);
  window.setPalette(pal);
  window.show();

  brindle::Brindle* view = nullptr;
  auto started = brindle::ensureBrindleInitialized();
  corvel::continueOnUi(started, &window, [&](QFuture<void>) {
    QTextCharFormat heading;
    heading.setFontWeight(QFont::Bold);
    heading.setProperty(QTextFormat::FontPixelSize, 28);
    QTextCharFormat body;
    body.setProperty(QTextFormat::FontPixelSize, 20);
    QTextCharFormat italic = body;
    italic.setFontItalic(true);
    view = new brindle::Brindle({{QStringLiteral("第一课\n"), heading, std::nullopt},
                                 {QStringLiteral("今天我去银行取钱，然后去图书馆看书。"), body, std::nullopt},
                                 {QStringLiteral("\n他说："), body, std::nullopt},
                                 {QStringLiteral("中華人民共和國"), italic, std::nullopt},
                                 {QStringLiteral("很大。"), body, std::nullopt}},
                                &window);
    view->setGeometry(40, 40, 820, 520);
    view->show();
    QTimer::singleShot(300, &window, [&, index] {
      const auto rect = view->textView()->globalCharRectAt(index);
      const QPoint at = window.mapToGlobal(rect ? rect->center().toPoint() : QPoint());
      std::printf("READY %d %d\n", at.x(), at.y());
      std::fflush(stdout);
    });
    auto* poll = new QTimer(&window);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, [view, open = false]() mutable {
      if (view->textView()->popupOpen() == open) return;
      open = !open;
      std::printf(open ? "POPUP OPEN\n" : "POPUP CLOSED\n");
      std::fflush(stdout);
    });
    poll->start();
  }).onFailed([](const std::exception& e) {
    std::fprintf(stderr, "start failed: %s\n", e.what());
    QApplication::exit(1);
  });
  return app.exec();
}
