// corvel_chinese_reader for Windows: runs the UI engine on the application module in one window.

#include <windows.h>
#include <objbase.h>

#include "debug_console.h"
#include "engine_host_window.h"
#include "text_conversion.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Started from a prompt the program writes to its console; under a debugger it opens one.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) corvel::host::attachDebugConsole();
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  const auto project = corvel::engine::makeHostProject(L"data", corvel::host::commandLineArgumentsUtf8());
  corvel::host::EngineHostWindow window(project);
  if (!window.openTopWindow(L"corvel_chinese_reader", {10, 10}, {1280, 720})) return 1;
  window.setCloseEndsLoop(true);

  MSG message;
  // GetMessage gives -1 on failure: that ends the loop as the quit message does.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CoUninitialize();
  return 0;
}
