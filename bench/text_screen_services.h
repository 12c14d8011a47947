#pragma once
// The services a text screen finds in the service locator, as the program registers them.

#include <memory>

#include "core/app/service_locator.h"
#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "core/theme/app_theme.h"
#include "platform/dialogs/file_dialogs.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_editor_service_registry.h"

namespace corvel::bench {

struct TextScreenServices {
  std::shared_ptr<TabService> tabs = std::make_shared<TabService>();
  TextScreenServices() {
    auto& locator = serviceLocator();
    auto files = std::make_shared<FileService>(std::make_shared<dialogs::ScriptedFileDialogs>());
    locator.registerSingleton<TabService>(tabs);
    locator.registerSingleton<FileService>(files);
    locator.registerSingleton<ThemeService>(std::make_shared<ThemeService>());
    locator.registerSingleton<TextEditorServiceRegistry>(std::make_shared<TextEditorServiceRegistry>());
    auto tabs = this->tabs;
    locator.registerFactory<TextEditorService>([files, tabs] { return std::make_shared<TextEditorService>(files, tabs); });
  }
};

}  // namespace corvel::bench
