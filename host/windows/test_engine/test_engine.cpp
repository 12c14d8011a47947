// An engine for the host's tests, on plain Win32: it opens the module (a DLL whose entry gets the
// project's arguments and says how long its start takes), shows a child window that paints one
// frame per change, reports frames to the host, and passes top-level messages to its plug-ins.
// Counters for the tests are window properties of the view: "CorvelFrames", "CorvelFontReloads".

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/embedding.h"
#include "platform/engine/plugin_hub.h"

namespace {

constexpr wchar_t kViewClass[] = L"CorvelTestEngineView";
constexpr UINT kRunEntry = WM_APP + 1;
constexpr UINT kDrawFrame = WM_APP + 2;
constexpr UINT_PTR kStartTimer = 1;

// The module's entry: gets the arguments, gives the milliseconds until its first frame.
using ModuleEntry = int (*)(int argc, const char* const* argv);

HINSTANCE engineInstance() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&engineInstance), &self);
  return self;
}

std::wstring executableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size()) {
    path.resize(path.size() * 2);
  }
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/"));
}

HFONT systemMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return nullptr;
  metrics.lfMessageFont.lfHeight *= 3;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

void setCounter(HWND window, const wchar_t* name, unsigned value) {
  SetPropW(window, name, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)));
}

}  // namespace

struct CorvelView {
  HWND window = nullptr;
};

struct CorvelPluginRegistrar {
  CorvelEngine* engine = nullptr;
  CorvelCallback destroyed = nullptr;
  void* destroyedData = nullptr;
};

struct CorvelEngine {
  HMODULE module = nullptr;
  ModuleEntry entry = nullptr;
  std::vector<std::string> arguments;
  CorvelView view;
  corvel::engine::PluginHub<CorvelPluginRegistrar> plugins;
  std::pair<CorvelCallback, void*> nextFrame{nullptr, nullptr};
  bool moduleReady = false;
  bool framePending = false;
  unsigned frames = 0;
  unsigned fontReloads = 0;
  HFONT font = nullptr;

  ~CorvelEngine() {
    if (view.window) DestroyWindow(view.window);
    plugins.shutDown();
    if (font) DeleteObject(font);
    if (module) FreeLibrary(module);
  }

  // A frame is drawn only once the module is running; until then the view stays empty.
  void scheduleFrame() {
    if (!moduleReady || framePending || !view.window) return;
    framePending = true;
    PostMessageW(view.window, kDrawFrame, 0, 0);
  }

  void drawFrame() {
    framePending = false;
    ++frames;
    setCounter(view.window, L"CorvelFrames", frames);
    RedrawWindow(view.window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    auto callback = std::exchange(nextFrame, {nullptr, nullptr});
    if (callback.first) callback.first(callback.second);
  }

  void paint(HDC dc) {
    RECT area;
    GetClientRect(view.window, &area);
    HBRUSH background = CreateSolidBrush(moduleReady ? RGB(0xfa, 0xf6, 0xee) : RGB(0x20, 0x20, 0x20));
    FillRect(dc, &area, background);
    DeleteObject(background);
    if (!moduleReady) return;
    const std::wstring text = L"frame " + std::to_wstring(frames) + L"  " + std::to_wstring(area.right) + L" x " +
                              std::to_wstring(area.bottom);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xb8, 0x32, 0x2a));
    DrawTextW(dc, text.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (old) SelectObject(dc, old);
  }

  void runEntry() {
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const int startMilliseconds = entry(static_cast<int>(arguments.size()), argv.data());
    SetTimer(view.window, kStartTimer, startMilliseconds > 0 ? startMilliseconds : 1, nullptr);
  }
};

struct CorvelViewController {
  std::unique_ptr<CorvelEngine> engine;
};

namespace {

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* engine = reinterpret_cast<CorvelEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!engine) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kRunEntry:
      engine->runEntry();
      return 0;
    case WM_TIMER:
      if (wparam != kStartTimer) break;
      KillTimer(window, kStartTimer);
      engine->moduleReady = true;
      engine->scheduleFrame();
      return 0;
    case kDrawFrame:
      engine->drawFrame();
      return 0;
    case WM_SIZE:
      engine->scheduleFrame();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      engine->paint(dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      engine->view.window = nullptr;
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool registerViewClass() {
  WNDCLASSEXW viewClass{};
  viewClass.cbSize = sizeof(viewClass);
  if (GetClassInfoExW(engineInstance(), kViewClass, &viewClass)) return true;
  viewClass.style = CS_HREDRAW | CS_VREDRAW;
  viewClass.lpfnWndProc = viewProcedure;
  viewClass.hInstance = engineInstance();
  viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  viewClass.lpszClassName = kViewClass;
  return RegisterClassExW(&viewClass) != 0;
}

}  // namespace

extern "C" {

CorvelEngine* corvelEngineCreate(const CorvelEngineProject* project) {
  if (!project || !project->applicationModule) return nullptr;
  const std::wstring modulePath = executableFolder() + L"\\" + project->applicationModule;
  auto engine = std::make_unique<CorvelEngine>();
  engine->module = LoadLibraryExW(modulePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!engine->module) {
    std::fprintf(stderr, "cannot open the module %ls (error %lu)\n", modulePath.c_str(), GetLastError());
    return nullptr;
  }
  const char* entryName = project->entryPoint && *project->entryPoint ? project->entryPoint : "corvel_module_main";
  engine->entry = reinterpret_cast<ModuleEntry>(reinterpret_cast<void*>(GetProcAddress(engine->module, entryName)));
  if (!engine->entry) {
    std::fprintf(stderr, "the module has no entry %s\n", entryName);
    return nullptr;
  }
  for (int i = 0; i < project->entryArgumentCount; ++i) engine->arguments.emplace_back(project->entryArguments[i]);
  engine->font = systemMessageFont();
  return engine.release();
}

bool corvelEngineDestroy(CorvelEngine* engine) {
  delete engine;
  return engine != nullptr;
}

void corvelEngineSetNextFrameCallback(CorvelEngine* engine, CorvelCallback callback, void* userData) {
  engine->nextFrame = {callback, userData};
}

void corvelEngineReloadSystemFonts(CorvelEngine* engine) {
  if (HFONT font = systemMessageFont()) {
    if (engine->font) DeleteObject(engine->font);
    engine->font = font;
  }
  ++engine->fontReloads;
  if (engine->view.window) setCounter(engine->view.window, L"CorvelFontReloads", engine->fontReloads);
  engine->scheduleFrame();
}

CorvelPluginRegistrar* corvelEngineGetPluginRegistrar(CorvelEngine* engine, const char* pluginName) {
  CorvelPluginRegistrar* registrar = engine->plugins.registrar(pluginName);
  registrar->engine = engine;
  return registrar;
}

CorvelViewController* corvelViewControllerCreate(int width, int height, CorvelEngine* engine) {
  if (!engine) return nullptr;
  auto controller = std::make_unique<CorvelViewController>();
  controller->engine.reset(engine);
  if (!registerViewClass()) return nullptr;
  // A message-only child until the host makes it the child of its window.
  engine->view.window = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                                        height, HWND_MESSAGE, nullptr, engineInstance(), engine);
  if (!engine->view.window) return nullptr;
  // The module's entry runs once the host's thread is back in its message loop.
  PostMessageW(engine->view.window, kRunEntry, 0, 0);
  return controller.release();
}

void corvelViewControllerDestroy(CorvelViewController* controller) { delete controller; }

CorvelEngine* corvelViewControllerGetEngine(CorvelViewController* controller) { return controller->engine.get(); }

CorvelView* corvelViewControllerGetView(CorvelViewController* controller) { return &controller->engine->view; }

void corvelViewControllerForceRedraw(CorvelViewController* controller) { controller->engine->scheduleFrame(); }

bool corvelViewControllerHandleTopLevelMessage(CorvelViewController* controller, const CorvelWindowMessage* message,
                                               intptr_t* result) {
  return controller->engine->plugins.handle(message, result);
}

CorvelNativeWindow corvelViewGetNativeWindow(CorvelView* view) { return view->window; }

unsigned corvelGetDpiForMonitor(CorvelMonitor monitor) {
  // Shcore's per-monitor DPI where the system has it, else the screen's.
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    auto query = reinterpret_cast<GetDpiForMonitor>(reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    UINT x = 0;
    UINT y = 0;
    const bool known = query && query(static_cast<HMONITOR>(monitor), 0 /* effective DPI */, &x, &y) == S_OK;
    FreeLibrary(shcore);
    if (known && x > 0) return x;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

void corvelResyncOutputStreams(void) {
  std::ios::sync_with_stdio();
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

CorvelView* corvelPluginRegistrarGetView(CorvelPluginRegistrar* registrar) { return &registrar->engine->view; }

void corvelPluginRegistrarAddTopLevelMessageDelegate(CorvelPluginRegistrar* registrar,
                                                     CorvelTopLevelMessageDelegate delegate, void* userData) {
  registrar->engine->plugins.addDelegate(delegate, userData);
}

void corvelPluginRegistrarSetDestructionHandler(CorvelPluginRegistrar* registrar, CorvelCallback handler,
                                                void* userData) {
  registrar->destroyed = handler;
  registrar->destroyedData = userData;
}

}  // extern "C"
