// Time to window as a user waits for it: from launching the program in a fresh per-user folder
// until its window is mapped on the X server. The window is shown only once the module has
// drawn its first frame, after the popup dictionary is ready, so this covers both.
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/release/bench/startup/startup_bench [launches]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/load_average.h"

namespace {

using Clock = std::chrono::steady_clock;


bool isProgramWindow(Display* display, Window w) {
  char* name = nullptr;
  if (!XFetchName(display, w, &name) || !name) return false;
  const bool match = std::strcmp(name, "corvel_chinese_reader") == 0;
  XFree(name);
  return match;
}

// Milliseconds from launch to the window's mapping; -1 when it did not appear in time.
double launchOnce(Display* display, const std::string& app, const std::string& home) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);  // drop what earlier launches left
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    freopen("/dev/null", "w", stdout);
    execl(app.c_str(), app.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  double ms = -1;
  const int fd = ConnectionNumber(display);
  while (ms < 0 && Clock::now() - start < std::chrono::seconds(30)) {
    while (ms < 0 && XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == MapNotify && isProgramWindow(display, e.xmap.window))
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    if (ms >= 0) break;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval tv{0, 20000};
    select(fd + 1, &fds, nullptr, nullptr, &tv);
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int launches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string app = argc > 2 ? argv[2] : CORVEL_BENCH_APP;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display: run under xvfb-run\n");
    return 1;
  }
  const std::string loadBefore = corvel::bench::loadAverage();
  const std::string home = std::filesystem::temp_directory_path() / ("corvel-startup-bench-" + std::to_string(getpid()));
  launchOnce(display, app, home);  // the first launch fills the page cache; not counted
  std::vector<double> ms;
  for (int i = 0; i < launches; ++i) {
    const double t = launchOnce(display, app, home);
    if (t < 0) {
      std::fprintf(stderr, "launch %d: no window within 30 s\n", i + 1);
      return 1;
    }
    ms.push_back(t);
  }
  std::filesystem::remove_all(home);
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("load average before: %s, after: %s (figures mean little above 2)\n", loadBefore.c_str(),
              corvel::bench::loadAverage().c_str());
  std::printf("launch to window, %d launches in fresh per-user folders: median %.0f ms, min %.0f ms, max %.0f ms\n",
              launches, sorted[sorted.size() / 2], sorted.front(), sorted.back());
  std::printf("each:");
  for (double t : ms) std::printf(" %.0f", t);
  std::printf("\n");
  return 0;
}
