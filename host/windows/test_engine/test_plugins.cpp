// The four native plug-ins for the host's tests. Each says on standard output that it was
// registered; the window-management plug-in intercepts closing as the module's start-up asks it
// to. The tests play the module's part through the registered message "CorvelTestPreventClose":
// wparam turns interception on (1) or off (0), lparam 1 then closes the window. Intercepted close
// requests are counted in the window property "CorvelCloseRequests".

#include <windows.h>

#include <cstdio>

#include "host/windows/native_plugins.h"

namespace {

void announce(const char* name) {
  std::printf("plugin: %s\n", name);
  std::fflush(stdout);
}

struct WindowManager {
  bool preventClose = false;
  unsigned closeRequests = 0;
  UINT preventCloseMessage = RegisterWindowMessageW(L"CorvelTestPreventClose");

  static bool handle(const CorvelWindowMessage* message, intptr_t* result, void* self) {
    auto* wm = static_cast<WindowManager*>(self);
    auto window = static_cast<HWND>(message->window);
    if (message->message == WM_CLOSE && wm->preventClose) {
      ++wm->closeRequests;
      SetPropW(window, L"CorvelCloseRequests", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wm->closeRequests)));
      *result = 0;
      return true;
    }
    if (message->message == wm->preventCloseMessage) {
      wm->preventClose = message->wparam != 0;
      if (message->lparam) PostMessageW(window, WM_CLOSE, 0, 0);
      *result = 1;
      return true;
    }
    return false;
  }
};

}  // namespace

extern "C" {

void corvelFileDialogsPluginRegister(CorvelPluginRegistrar*) { announce(CORVEL_PLUGIN_FILE_DIALOGS); }

void corvelScreenInfoPluginRegister(CorvelPluginRegistrar*) { announce(CORVEL_PLUGIN_SCREEN_INFO); }

void corvelUrlLauncherPluginRegister(CorvelPluginRegistrar*) { announce(CORVEL_PLUGIN_URL_LAUNCHER); }

void corvelWindowManagerPluginRegister(CorvelPluginRegistrar* registrar) {
  auto* wm = new WindowManager();
  corvelPluginRegistrarAddTopLevelMessageDelegate(registrar, &WindowManager::handle, wm);
  corvelPluginRegistrarSetDestructionHandler(
      registrar, [](void* self) { delete static_cast<WindowManager*>(self); }, wm);
  announce(CORVEL_PLUGIN_WINDOW_MANAGER);
}

}  // extern "C"
