#pragma once
// A DPI-aware top-level window that follows the system's light or dark setting in its title bar
// and holds one child view filling its client area.

#include <windows.h>

#include <optional>
#include <string>

namespace corvel::host {

class Win32Window {
 public:
  struct Point {
    unsigned x;
    unsigned y;
  };
  struct Size {
    unsigned width;
    unsigned height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window hidden, placed in 96-DPI units scaled by the DPI of the monitor nearest
  // the origin; true when it exists and afterCreate() succeeded.
  bool openTopWindow(const std::wstring& title, const Point& origin, const Size& size);
  void showTopWindow();
  // beforeDestroy(), then the window goes; the class goes with the last window object.
  void destroyTopWindow();
  // Makes the window the child view, filling the client area, with the keyboard focus.
  void attachChildView(HWND content);
  RECT clientArea() const;
  HWND topWindow() const { return topWindow_; }
  // When set, destroying the window ends the thread's message loop.
  void setCloseEndsLoop(bool closeEndsLoop) { closeEndsLoop_ = closeEndsLoop; }

  // Dark title bar when the user's apps use the dark theme.
  static void applySystemTheme(HWND window);
  // The user's "AppsUseLightTheme" setting read as "dark": none when it is missing or not a
  // 32-bit number.
  static std::optional<bool> systemPrefersDark();

  static const wchar_t* windowClassName();
  static bool isWindowClassRegistered();

 protected:
  virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  virtual bool afterCreate();
  virtual void beforeDestroy();

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  bool closeEndsLoop_ = false;
  HWND topWindow_ = nullptr;
  HWND childView_ = nullptr;
};

}  // namespace corvel::host
