/*
 * Starts the reader inside the engine: the exported entry stores the engine and calls main, which
 * sets the asset root, the toolkit translations and logging, then chains stages on the UI thread.
 * The registry is built, the window is awaited, close requests are intercepted, and last the fonts
 * load and the root view is set. A shared step string names the stage under way, so a failure that
 * reaches the final continuation is shown in a message box that exits with code 1.
 */
#include "app/app_main.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <iterator>
#include <memory>

#include "app/home_documents.h"
#include "app/setup_service_locator.h"
#include "core/app/console_log.h"
#include "core/app/corvel_app.h"
#include "platform/assets/assets.h"
#include "platform/async/continue_on_ui.h"
#include "platform/assets/font_loader.h"
#include "platform/engine/engine_api.h"
#include "platform/logging/logging.h"
#include "platform/translations/toolkit_translations.h"

namespace corvel {
namespace {

const logging::Logger& log() {
  static const logging::Logger l("CorvelApp");
  return l;
}

// Start-up cannot go on: tell the user what failed, then end the program with exit code 1.
void failStartup(const QString& step, const QString& error) {
  log().severe("Start-up failed at " + step.toStdString(), error.toStdString());
  std::fprintf(stderr, "Start-up failed at %s: %s\n", step.toUtf8().constData(), error.toUtf8().constData());
  // The box is made on the heap and shown without a modal loop; WA_DeleteOnClose frees it once
  // closed, and the finished handler asks the engine to exit with 1, doing nothing when no engine
  // is set.
  auto* box = new QMessageBox(QMessageBox::Critical, QString::fromLatin1(kAppTitle),
                              QStringLiteral("The reader could not start."));
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(step + QStringLiteral(" failed: ") + error);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, [] {
    if (auto* engine = engine::currentEngine()) engine->exit(1);
  });
  box->show();
}

}  // namespace

void main() {
  engine::Engine* engine = engine::currentEngine();
  assets::setRoot(engine->assetFolder());
  // The toolkit's texts in the user's language, before any view is made.
  translations::installToolkitTranslationsForSystem(
      QStringList(std::begin(kSupportedLocales), std::end(kSupportedLocales)),
      QDir::cleanPath(engine->assetFolder() + QStringLiteral("/../translations")));
  logging::setRootLevel(logging::Level::Info);
  addConsoleListener();

  // The faces decompress on background threads while the services and the dictionary start.
  assets::prefetchNotoSansSC();

  // Shared with the continuations so each stage renames the step before it runs and the catches
  // below report the stage that failed.
  auto step = std::make_shared<QString>(QStringLiteral("Setting up the services"));
  auto* windows = engine->pluginAs<engine::WindowManagerPlugin>(engine::kWindowManagerPlugin);
  QFuture<void> ready =
      continueOnUi(setupServiceLocator(), qApp,
                   [step, windows](QFuture<void> setUp) {
                     // waitForFinished rethrows a failure of the registry set-up here, so it
                     // travels down the chain to the last stage.
                     setUp.waitForFinished();
                     *step = QStringLiteral("Preparing the window");
                     return windows->waitUntilReadyToShow();
                   })
          .unwrap();
  QFuture<void> intercepting =
      continueOnUi(ready, qApp,
                   [windows](QFuture<void> shown) {
                     shown.waitForFinished();
                     // The home screen answers every close request from now on.
                     return windows->setPreventClose(true);
                   })
          .unwrap();
  // Runs on the UI thread after close interception; an exception from earlier stages, the font
  // load or the root view lands in one of the two catches.
  continueOnUi(intercepting, qApp, [engine, step](QFuture<void> done) {
    try {
      done.waitForFinished();
      if (done.isCanceled()) return;  // the application is ending
      *step = QStringLiteral("Loading the fonts");
      assets::loadNotoSansSC(true);
      // The root view receives a factory rather than a widget, so CorvelApp makes the home screen
      // under a parent of its own.
      engine->setRootView(new CorvelApp(
          [engine](QWidget* parent) -> QWidget* { return new HomeScreen(homeScreenOptions(engine), parent); }));
    } catch (const std::exception& e) {
      failStartup(*step, QString::fromUtf8(e.what()));
    } catch (...) {
      failStartup(*step, QStringLiteral("unknown error"));
    }
  });
}

}  // namespace corvel

// Exported for the engine.
extern "C" __attribute__((visibility("default"))) void corvel_module_main(corvel::engine::Engine* engine,
                                                                          int argc, const char* const* argv) {
  (void)argc;  // the module reads none of its arguments
  (void)argv;
  // Stored before main runs, since main and failStartup reach the engine only through
  // currentEngine.
  corvel::engine::setCurrentEngine(engine);
  corvel::main();
}
