#pragma once
// The machine's load average, printed beside every benchmark's figures: they mean little when
// the machine is busy (above about 2 on this kind of machine).

#include <cstdio>
#include <fstream>
#include <string>

namespace corvel::bench {

inline std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  if (!(f >> a >> b >> c)) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

}  // namespace corvel::bench
