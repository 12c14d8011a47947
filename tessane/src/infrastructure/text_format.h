#pragma once
// Text forms of numbers and shapes used in the engine's messages and records.

#include <cstdint>
#include <span>
#include <string>

namespace tessane {

// The shortest decimal text that reads back as the same double; whole values keep a
// trailing ".0" ("3.0", "0.25", "1e+21", "NaN", "Infinity", "-Infinity").
std::string formatDouble(double value);

// "[1, 25, 6625]".
std::string formatShape(std::span<const std::int64_t> shape);
std::string formatShape(std::span<const int> shape);

}  // namespace tessane
