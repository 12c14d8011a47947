#pragma once
// Conversions from double that are defined for every input, NaN and infinities included.

#include <cmath>

namespace tessane {

// The whole part of `value` within lo .. hi; NaN gives `nanValue`.
inline int truncateToRange(double value, int lo, int hi, int nanValue) {
  if (std::isnan(value)) return nanValue;
  if (value <= lo) return lo;
  if (value >= hi) return hi;
  return static_cast<int>(value);
}

// A strict total order of doubles: -0.0 before 0.0, NaN after everything (NaNs equal).
inline bool totalLess(double a, double b) {
  const bool aNaN = std::isnan(a);
  const bool bNaN = std::isnan(b);
  if (aNaN || bNaN) return !aNaN && bNaN;
  if (a < b) return true;
  if (a > b) return false;
  return std::signbit(a) && !std::signbit(b);
}

}  // namespace tessane
