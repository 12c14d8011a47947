/*
 * Builds the service registry in order: the preferences store opens, the document history loads
 * from it, and only then are the services registered on the UI thread, most made lazily on first
 * get. The popup dictionary starts at once alongside these steps and is awaited last, so the
 * returned future finishes only when the registrations are made and the dictionary stands, and
 * carries a failure of either. The file dialogs and the desktop theme are chosen here for the
 * services that need them.
 */
#include "app/setup_service_locator.h"

#include <QCoreApplication>
#include <QPointer>

#include <stdexcept>

#include "brindle/src/brindle_services.h"
#include "core/app/service_locator.h"
#include "pdf_reader/services/pdf_ocr_service.h"
#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/tabs/tab_service.h"
#include "core/theme/app_theme.h"
#include "pdf_reader/services/highlight_services.h"
#include "platform/appearance/appearance_service.h"
#include "platform/async/continue_on_ui.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/engine/engine_api.h"
#include "platform/preferences/preferences_store.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_editor_service_registry.h"
#include "text_editor/services/text_pdf_export_service.h"

namespace corvel {

std::shared_ptr<dialogs::FileDialogs> applicationFileDialogs() {
  if (auto* engine = engine::currentEngine()) {
    if (auto* plugin = engine->pluginAs<engine::FileDialogPlugin>(engine::kFileDialogPlugin)) {
      return plugin->fileDialogs();
    }
  }
  return std::make_shared<dialogs::QtFileDialogs>();
}

namespace {

// The desktop's light or dark setting, asked for now so the answer is there by the first frame,
// and followed while the program runs.
std::function<std::shared_ptr<ThemeService>()> themeServiceFollowingTheDesktop() {
  // The appearance service is made now, owned by the application object; the QPointer lets the
  // factory below notice if it has already been destroyed and return a theme with no desktop
  // setting.
  QPointer<appearance::AppearanceService> desktop = new appearance::AppearanceService(QDBusConnection::sessionBus(), qApp);
  return [desktop] {
    auto theme = std::make_shared<ThemeService>();
    if (!desktop) return theme;
    theme->setSystemIsDark(desktop->prefersDark());
    std::weak_ptr<ThemeService> weak = theme;
    // The connection's context is the desktop object and the lambda holds the theme weakly, so a
    // dropped theme only turns the signal into a no-op.
    QObject::connect(desktop, &appearance::AppearanceService::colorSchemeChanged, desktop, [weak, desktop] {
      if (auto t = weak.lock()) t->setSystemIsDark(desktop->prefersDark());
    });
    return theme;
  };
}

}  // namespace

QFuture<void> setupServiceLocator() {
  auto& locator = serviceLocator();
  auto makeThemeService = themeServiceFollowingTheDesktop();
  // The popup dictionary loads side by side with the steps below; it is still awaited last,
  // through the same pending start.
  brindle::ensureBrindleInitialized();
  QFuture<void> registered =
      continueOnUi(
          preferences::openPreferencesStore(), qApp,
          [&locator, makeThemeService](QFuture<std::shared_ptr<preferences::PreferencesStore>> opened) {
            std::shared_ptr<preferences::PreferencesStore> store = opened.result();
            auto history = std::make_shared<DocumentHistoryService>(store);
            // The history is captured so it stays alive until its load finishes and can then be
            // registered as a ready singleton.
            return continueOnUi(history->load(), qApp, [&locator, history, store, makeThemeService](QFuture<void> loaded) {
              // Rethrows a failed history load, so the registrations below are skipped.
              loaded.waitForFinished();
              locator.registerLazySingleton<TabService>([] { return std::make_shared<TabService>(); });
              locator.registerLazySingleton<FileService>(
                  [] { return std::make_shared<FileService>(applicationFileDialogs()); });
              locator.registerLazySingleton<ThemeService>(makeThemeService);
              locator.registerSingleton<DocumentHistoryService>(history);
              // One document service per text tab, made by its screen.
              locator.registerFactory<TextEditorService>([&locator] {
                return std::make_shared<TextEditorService>(locator.get<FileService>(), locator.get<TabService>());
              });
              locator.registerLazySingleton<TextPdfExportService>(
                  [&locator] { return std::make_shared<TextPdfExportService>(locator.get<FileService>()); });
              registerHighlightServices(locator, store);
              locator.registerLazySingleton<TextEditorServiceRegistry>(
                  [] { return std::make_shared<TextEditorServiceRegistry>(); });
              locator.registerLazySingleton<PdfOcrService>([] { return std::make_shared<PdfOcrService>(); });
            });
          })
          .unwrap();
  // Last: nothing is shown before the popup dictionary stands.
  return continueOnUi(registered, qApp,
                      [](QFuture<void> done) {
                        done.waitForFinished();
                        // This second call waits on the start begun above rather than starting
                        // again, and a failure is rethrown with a prefix naming the dictionary.
                        return continueOnUi(brindle::ensureBrindleInitialized(), qApp, [](QFuture<void> started) {
                          try {
                            started.waitForFinished();
                          } catch (const std::exception& e) {
                            throw std::runtime_error(std::string("the popup dictionary did not start: ") +
                                                     e.what());
                          }
                        });
                      })
      .unwrap();
}

}  // namespace corvel
