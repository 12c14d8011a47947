#include "host/windows/win32_window.h"

#include <gtest/gtest.h>

#include <memory>

namespace corvel::host {
namespace {

class FailingWindow : public Win32Window {
 protected:
  bool afterCreate() override { return false; }
};

bool classRegisteredWithWindows() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  return GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::windowClassName(), &info) != 0;
}

void pumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

RECT rectIn(HWND parent, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void expectFillsClientArea(const Win32Window& window, HWND child) {
  const RECT area = window.clientArea();
  const RECT r = rectIn(window.topWindow(), child);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, area.right);
  EXPECT_EQ(r.bottom, area.bottom);
}

TEST(Win32Window, ClassGoesOnlyWithTheLastWindowObject) {
  auto first = std::make_unique<Win32Window>();
  auto second = std::make_unique<Win32Window>();
  ASSERT_TRUE(first->openTopWindow(L"first", {10, 10}, {320, 200}));
  EXPECT_TRUE(classRegisteredWithWindows());
  first->destroyTopWindow();
  EXPECT_TRUE(classRegisteredWithWindows());
  first.reset();
  EXPECT_TRUE(classRegisteredWithWindows()) << "another window object is still alive";
  second.reset();
  EXPECT_FALSE(classRegisteredWithWindows());
  EXPECT_FALSE(Win32Window::isWindowClassRegistered());
}

TEST(Win32Window, ClassGoesAlsoWhenCreationFailedHalfWay) {
  {
    FailingWindow window;
    EXPECT_FALSE(window.openTopWindow(L"failing", {10, 10}, {320, 200}));
    EXPECT_NE(window.topWindow(), nullptr) << "the window itself was made";
  }
  EXPECT_EQ(FindWindowW(Win32Window::windowClassName(), nullptr), nullptr);
  EXPECT_FALSE(classRegisteredWithWindows());
  EXPECT_FALSE(Win32Window::isWindowClassRegistered());
  // And the class can be registered again for the next window.
  Win32Window again;
  EXPECT_TRUE(again.openTopWindow(L"again", {10, 10}, {320, 200}));
}

TEST(Win32Window, ChildViewFollowsSizeDpiChangesAndActivation) {
  Win32Window window;
  ASSERT_TRUE(window.openTopWindow(L"child", {10, 10}, {400, 300}));
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(child, nullptr);
  window.attachChildView(child);
  EXPECT_EQ(GetParent(child), window.topWindow());
  EXPECT_EQ(GetFocus(), child);
  expectFillsClientArea(window, child);

  SetWindowPos(window.topWindow(), nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  pumpMessages();
  expectFillsClientArea(window, child);
  EXPECT_GT(window.clientArea().right, 600);

  // Windows suggests the rectangle for the new monitor's DPI; the window takes it.
  RECT suggested{40, 50, 40 + 960, 50 + 640};
  SendMessageW(window.topWindow(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT now;
  GetWindowRect(window.topWindow(), &now);
  EXPECT_EQ(now.left, 40);
  EXPECT_EQ(now.top, 50);
  EXPECT_EQ(now.right - now.left, 960);
  EXPECT_EQ(now.bottom - now.top, 640);
  expectFillsClientArea(window, child);

  SetFocus(nullptr);
  SendMessageW(window.topWindow(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), child);
}

TEST(Win32Window, DestroyingTheWindowEndsTheLoopOnlyWhenAsked) {
  for (bool endsLoop : {false, true}) {
    Win32Window window;
    ASSERT_TRUE(window.openTopWindow(L"loop", {10, 10}, {320, 200}));
    window.setCloseEndsLoop(endsLoop);
    DestroyWindow(window.topWindow());
    EXPECT_EQ(window.topWindow(), nullptr);
    MSG message;
    const bool quit = PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    EXPECT_EQ(quit, endsLoop);
    if (quit) {
      EXPECT_EQ(message.wParam, 0u);
    }
  }
}

TEST(Win32Window, ThemeSettingIsReadOnlyAsA32BitNumber) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  const wchar_t* value = L"AppsUseLightTheme";
  auto setNumber = [&](DWORD n) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_DWORD, &n, sizeof(n)), ERROR_SUCCESS);
  };
  setNumber(0);
  EXPECT_EQ(Win32Window::systemPrefersDark(), std::optional<bool>(true));
  setNumber(1);
  EXPECT_EQ(Win32Window::systemPrefersDark(), std::optional<bool>(false));
  const wchar_t text[] = L"0";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_SZ, text, sizeof(text)), ERROR_SUCCESS);
  EXPECT_EQ(Win32Window::systemPrefersDark(), std::nullopt);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value);
  EXPECT_EQ(Win32Window::systemPrefersDark(), std::nullopt);
  // Without a setting, opening a window leaves the title bar alone and still succeeds.
  Win32Window window;
  EXPECT_TRUE(window.openTopWindow(L"theme", {10, 10}, {320, 200}));
}

}  // namespace
}  // namespace corvel::host
