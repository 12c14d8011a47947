#include "engine_host_window.h"

#include "native_plugins.h"

namespace corvel::host {

EngineHostWindow::EngineHostWindow(const engine::HostProject& project) : projectCopy_(project) {}

// The engine goes before the window that holds its view.
EngineHostWindow::~EngineHostWindow() { viewController_.reset(); }

bool EngineHostWindow::afterCreate() {
  if (!Win32Window::afterCreate()) return false;
  const RECT area = clientArea();
  viewController_ =
      std::make_unique<engine::EngineViewController>(area.right - area.left, area.bottom - area.top, projectCopy_);
  if (!viewController_->engine() || !viewController_->view()) return false;
  registerNativePlugins();
  attachChildView(static_cast<HWND>(viewController_->nativeWindow()));
  // Visible only once the module has drawn its first frame.
  viewController_->onNextFrame([this] { showTopWindow(); });
  // A frame stays pending even when the first one was drawn before the callback was set.
  viewController_->forceRedraw();
  return true;
}

void EngineHostWindow::registerNativePlugins() {
  corvelFileDialogsPluginRegister(viewController_->registrar(CORVEL_PLUGIN_FILE_DIALOGS));
  corvelScreenInfoPluginRegister(viewController_->registrar(CORVEL_PLUGIN_SCREEN_INFO));
  corvelUrlLauncherPluginRegister(viewController_->registrar(CORVEL_PLUGIN_URL_LAUNCHER));
  corvelWindowManagerPluginRegister(viewController_->registrar(CORVEL_PLUGIN_WINDOW_MANAGER));
}

void EngineHostWindow::beforeDestroy() {
  if (viewController_) {
    // The field is cleared first: messages sent while the engine shuts down find no controller.
    auto controller = std::move(viewController_);
    controller.reset();
  }
  Win32Window::beforeDestroy();
}

LRESULT EngineHostWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (viewController_) {
    // The engine and its plug-ins see top-level messages first (close interception lives there).
    if (auto result = viewController_->handleTopLevelMessage(window, message, wparam, lparam)) return *result;
  }
  if (message == WM_FONTCHANGE && viewController_) viewController_->reloadSystemFonts();
  return Win32Window::handleMessage(window, message, wparam, lparam);
}

}  // namespace corvel::host
