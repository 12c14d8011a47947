#pragma once
// Text measures of recognised lines (UTF-8).

#include <string>
#include <string_view>

namespace tessane {

// Unicode White_Space (U+3000 included) removed from both ends.
std::string_view trimWhiteSpace(std::string_view text);
// The length in UTF-16 code units: a character outside the BMP counts 2.
std::size_t utf16Length(std::string_view text);

}  // namespace tessane
