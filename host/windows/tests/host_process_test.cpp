// The host as a process under the Win32 test engine: its window, its engine and its exit codes.
// CORVEL_EXPECT_DPI names the DPI the test's system is set to (96 when unset).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "host_process.h"

namespace corvel::host::testing {
namespace {

constexpr wchar_t kHostClass[] = L"CORVEL_HOST_WINDOW";
constexpr wchar_t kTitle[] = L"corvel_chinese_reader";
constexpr wchar_t kViewClass[] = L"CorvelTestEngineView";

unsigned property(HWND window, const wchar_t* name) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(GetPropW(window, name)));
}

// Polls until the condition holds. Under Wine on a loaded machine the host can take long to
// start; a wait that never ends is the test runner's time-out to report.
void waitFor(const std::function<bool()>& condition) {
  while (!condition()) Sleep(5);
}

// The same while the host runs: false, with what it wrote, once it has ended instead. Every
// half minute it says what it waits for, so that a time-out tells which wait it was.
bool waitWhileRunning(HostProcess& host, const char* what, const std::function<bool()>& condition) {
  const ULONGLONG start = GetTickCount64();
  ULONGLONG noted = start;
  while (!condition()) {
    if (!host.running()) {
      ADD_FAILURE() << "the host ended (" << host.waitForExit(0) << ") while waiting for " << what
                    << ": " << host.standardError();
      return false;
    }
    if (GetTickCount64() - noted >= 30000) {
      noted = GetTickCount64();
      std::fprintf(stderr, "still waiting for %s after %llu s\n", what, (noted - start) / 1000);
    }
    Sleep(5);
  }
  return true;
}

unsigned expectedDpi() {
  const char* value = std::getenv("CORVEL_EXPECT_DPI");
  return value ? static_cast<unsigned>(std::atoi(value)) : 96;
}

unsigned systemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return static_cast<unsigned>(dpi);
}

// This process sees real pixels too, not the ones Windows makes up for programs unaware of DPI.
void becomeDpiAware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto set = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (!set || !set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) SetProcessDPIAware();
}

std::wstring hostPath(const std::wstring& folder) { return folder + L"\\corvel_chinese_reader.exe"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostProcess, ShowsAfterTheFirstFrameAtThePlacementOfTheDpiAndKeepsTheViewFilling) {
  becomeDpiAware();
  const unsigned dpi = expectedDpi();
  ASSERT_EQ(systemDpi(), dpi) << "the system is not set to the DPI the test expects";
  struct Placement {
    unsigned dpi;
    RECT rect;
  };
  const Placement placements[] = {
      {96, {10, 10, 10 + 1280, 10 + 720}},
      {120, {12, 12, 12 + 1600, 12 + 900}},
      {144, {15, 15, 15 + 1920, 15 + 1080}},
  };
  const Placement* expected = nullptr;
  for (const auto& p : placements) {
    if (p.dpi == dpi) expected = &p;
  }
  ASSERT_NE(expected, nullptr) << "no placement known for " << dpi << " DPI";

  HostProcess host(hostPath(testProgramFolder()), LR"(alpha "beta gamma")");
  ASSERT_TRUE(host.started());

  // Until the module has drawn a frame the window stays hidden.
  HWND top = nullptr;
  HWND view = nullptr;
  bool seenHidden = false;
  bool shownWithoutFrame = false;
  ASSERT_TRUE(waitWhileRunning(host, "the window to show", [&] {
    if (!top) top = FindWindowW(kHostClass, kTitle);
    if (!top) return false;
    const bool visible = IsWindowVisible(top);
    if (!view) view = FindWindowExW(top, nullptr, kViewClass, nullptr);
    const unsigned frames = view ? property(view, L"CorvelFrames") : 0;
    if (!visible) seenHidden = true;
    if (visible && frames == 0) shownWithoutFrame = true;
    return visible;
  }));
  EXPECT_TRUE(seenHidden);
  EXPECT_FALSE(shownWithoutFrame);
  ASSERT_NE(view, nullptr);

  RECT placed;
  GetWindowRect(top, &placed);
  EXPECT_EQ(placed.left, expected->rect.left);
  EXPECT_EQ(placed.top, expected->rect.top);
  EXPECT_EQ(placed.right - placed.left, expected->rect.right - expected->rect.left);
  EXPECT_EQ(placed.bottom - placed.top, expected->rect.bottom - expected->rect.top);

  // The view fills the client area, also after a resize.
  auto viewFills = [&] {
    RECT area;
    RECT r;
    GetClientRect(top, &area);
    GetWindowRect(view, &r);
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&r), 2);
    return r.left == 0 && r.top == 0 && r.right == area.right && r.bottom == area.bottom;
  };
  ASSERT_TRUE(waitWhileRunning(host, "the view to fill the window", viewFills));
  SetWindowPos(top, nullptr, 0, 0, 900, 640, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT resized{};
  ASSERT_TRUE(waitWhileRunning(host, "the view to fill the resized window", [&] {
    GetClientRect(top, &resized);
    return resized.right < 900 && resized.right > 800 && viewFills();
  })) << "client area " << resized.right << " x " << resized.bottom;

  // A change of the system's fonts reaches the engine, which draws again with them.
  const unsigned framesBefore = property(view, L"CorvelFrames");
  SendMessageW(top, WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(property(view, L"CorvelFontReloads"), 1u);
  ASSERT_TRUE(waitWhileRunning(host, "a frame with the new fonts",
                               [&] { return property(view, L"CorvelFrames") > framesBefore; }));

  // The window-management plug-in keeps the window on a close request while it intercepts.
  const UINT preventClose = RegisterWindowMessageW(L"CorvelTestPreventClose");
  // Sent without a time limit: a host busy on a loaded machine is not a hung one.
  EXPECT_EQ(SendMessageW(top, preventClose, 1, 0), 1)
      << "the plug-in did not see the message first";
  PostMessageW(top, WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitWhileRunning(host, "the close request",
                               [&] { return property(top, L"CorvelCloseRequests") == 1; }));
  Sleep(200);
  EXPECT_TRUE(IsWindow(top));
  EXPECT_TRUE(IsWindowVisible(top));
  EXPECT_TRUE(host.running());

  // Interception off and the window closed: the window goes and the program ends with 0.
  EXPECT_EQ(SendMessageW(top, preventClose, 0, 1), 1);
  long code = -1;
  for (int waited = 30; (code = host.waitForExit(30000)) == -1; waited += 30)
    std::fprintf(stderr, "still waiting for the host to end after %d s\n", waited);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(IsWindow(top));

  const std::string out = host.standardOutput();
  EXPECT_TRUE(contains(out, "module: 2 arguments\nmodule: argument: alpha\nmodule: argument: beta gamma\n")) << out;
  EXPECT_TRUE(contains(out, "plugin: file_dialogs\nplugin: screen_info\nplugin: url_launcher\n"
                            "plugin: window_manager\n"))
      << out;
  EXPECT_EQ(host.standardError(), "");
}

TEST(HostProcess, EndsWithExitCode1WithoutAWindowWhenTheEngineCannotStart) {
  // A copy of the host without the application module beside it.
  const std::wstring bundle = testProgramFolder();
  const std::wstring folder = bundle + L"\\without-module";
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const wchar_t* file : {L"corvel_chinese_reader.exe", L"corvel_engine.dll", L"corvel_native_plugins.dll"}) {
    ASSERT_TRUE(CopyFileW((bundle + L"\\" + file).c_str(), (folder + L"\\" + file).c_str(), FALSE));
  }
  HostProcess host(hostPath(folder), L"");
  ASSERT_TRUE(host.started());
  bool shown = false;
  long code = -1;
  waitFor([&] {
    HWND top = FindWindowW(kHostClass, kTitle);
    if (top && IsWindowVisible(top)) shown = true;
    code = host.waitForExit(0);
    return code != -1;
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(shown);
  const std::string err = host.standardError();
  EXPECT_TRUE(contains("\n" + err, "\nFailed to create view controller.\n")) << err;
  EXPECT_TRUE(contains(err, "app.so")) << "the engine names what it could not open: " << err;
}

}  // namespace
}  // namespace corvel::host::testing
