#include "win32_window.h"

#include <dwmapi.h>

#include <utility>

#include "platform/engine/embedding.h"

namespace corvel::host {
namespace {

constexpr wchar_t kWindowClassName[] = L"CORVEL_HOST_WINDOW";
constexpr int kIconResource = 101;
constexpr DWORD kImmersiveDarkModeAttribute = 20;
constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

int liveWindowCount = 0;
bool windowClassRegistered = false;

// Truncated toward zero: 10 at 125 % is 12.
int scaled(unsigned value, double scale) { return static_cast<int>(value * scale); }

// The class goes only when no window object is left, and only once Windows let it go: while a
// window of the class is still being destroyed it stays registered for the next attempt.
void unregisterWindowClassIfUnused() {
  if (liveWindowCount != 0 || !windowClassRegistered) return;
  if (UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr))) windowClassRegistered = false;
}

void enableNonClientDpiScaling(HWND window) {
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (!user32) return;
  using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
  if (auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
          reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")))) {
    enable(window);
  }
  FreeLibrary(user32);
}

}  // namespace

Win32Window::Win32Window() { ++liveWindowCount; }

Win32Window::~Win32Window() {
  --liveWindowCount;
  destroyTopWindow();
}

const wchar_t* Win32Window::windowClassName() { return kWindowClassName; }

bool Win32Window::isWindowClassRegistered() { return windowClassRegistered; }

bool Win32Window::openTopWindow(const std::wstring& title, const Point& origin, const Size& size) {
  destroyTopWindow();
  if (!windowClassRegistered) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClassName;
    windowClassRegistered = RegisterClassExW(&windowClass) != 0;
    if (!windowClassRegistered) return false;
  }

  const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  const double scale = corvelGetDpiForMonitor(monitor) / 96.0;

  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x, scale),
                                scaled(origin.y, scale), scaled(size.width, scale), scaled(size.height, scale),
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return false;
  applySystemTheme(window);
  return afterCreate();
}

void Win32Window::showTopWindow() {
  if (topWindow_) ShowWindow(topWindow_, SW_SHOWNORMAL);
}

void Win32Window::destroyTopWindow() {
  beforeDestroy();
  // Cleared first: WM_DESTROY, sent from inside DestroyWindow, comes back here.
  if (HWND window = std::exchange(topWindow_, nullptr)) DestroyWindow(window);
  childView_ = nullptr;
  unregisterWindowClassIfUnused();
}

void Win32Window::attachChildView(HWND content) {
  childView_ = content;
  SetParent(content, topWindow_);
  const RECT area = clientArea();
  MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
  SetFocus(content);
}

RECT Win32Window::clientArea() const {
  RECT area{};
  if (topWindow_) GetClientRect(topWindow_, &area);
  return area;
}

std::optional<bool> Win32Window::systemPrefersDark() {
  DWORD light = 0;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return light == 0;
}

void Win32Window::applySystemTheme(HWND window) {
  const std::optional<bool> dark = systemPrefersDark();
  if (!dark) return;
  const BOOL value = *dark ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &value, sizeof(value));
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScaling(window);
    self->topWindow_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The last message of the window: the object may be gone before the handle is reused.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  return self->handleMessage(window, message, wparam, lparam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      topWindow_ = nullptr;
      destroyTopWindow();
      if (closeEndsLoop_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (childView_) {
        const RECT area = clientArea();
        MoveWindow(childView_, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (childView_) SetFocus(childView_);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applySystemTheme(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::afterCreate() { return true; }

void Win32Window::beforeDestroy() {}

}  // namespace corvel::host
