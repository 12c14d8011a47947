/*
 * Formats doubles with std::to_chars' shortest round-trip text plus the engine's spellings for NaN
 * and the infinities. Shapes print as bracketed, comma-separated lists, and both shape overloads
 * share one template that prints each element with std::to_string.
 */
#include "tessane/src/infrastructure/text_format.h"

#include <charconv>
#include <cmath>

namespace tessane {

std::string formatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // to_chars gives "3" for 3.0, so ".0" is added only when there is neither a point nor an
  // exponent; "1e+21" stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

namespace {
template <class T>
std::string formatList(std::span<const T> values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  // An empty shape gives "[]".
  return text + "]";
}
}  // namespace

std::string formatShape(std::span<const std::int64_t> shape) { return formatList(shape); }
std::string formatShape(std::span<const int> shape) { return formatList(shape); }

}  // namespace tessane
