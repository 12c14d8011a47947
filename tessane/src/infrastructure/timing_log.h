#pragma once
// Step timings on the logger "Timing" at FINE.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessane {

// "Step: " + name + " " + ms + "ms".
void logStep(const std::string& name, std::int64_t milliseconds);
// "Step: " + section + " (total: " + sum + "ms)", then "  " + name + ": " + ms + "ms" per entry.
void logSection(const std::string& section,
                const std::vector<std::pair<std::string, std::int64_t>>& entries);

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  std::int64_t elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
  }
  double elapsedMsExact() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tessane
