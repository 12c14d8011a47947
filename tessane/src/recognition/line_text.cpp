/*
 * Trims Unicode white space from both ends of UTF-8 text and counts its UTF-16 code units. Lengths
 * come from lead bytes alone, and continuation bytes are not checked.
 */
#include "tessane/src/recognition/line_text.h"

#include <cstdint>

namespace tessane {

namespace {

// Matches the code points with the Unicode White_Space property.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Reads the length from the lead byte's high bits: 110 gives 2, 1110 gives 3, 11110 gives 4.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;  // a stray byte counts as one character
}

char32_t decodeAt(std::string_view text, std::size_t i, int length) {
  auto b = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(text[k])); };
  // A sequence cut off by the end of the text yields U+FFFD, which is not white space, so trimming
  // stops there.
  if (i + length > text.size()) return 0xFFFD;
  switch (length) {
    // For example, bytes C2 A0 give (0x02 << 6) | 0x20 = U+00A0.
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    case 4:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
             (b(i + 3) & 0x3F);
    default: return b(i);
  }
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    int length = sequenceLength(static_cast<unsigned char>(text[start]));
    if (!isWhiteSpace(decodeAt(text, start, length))) break;
    start += std::size_t(length);
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    int length = sequenceLength(static_cast<unsigned char>(text[lead]));
    if (lead + std::size_t(length) != end || !isWhiteSpace(decodeAt(text, lead, length))) break;
    end = lead;
  }
  // The result is a view into the caller's text and is valid only as long as that text is.
  return text.substr(start, end - start);
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    int length = sequenceLength(static_cast<unsigned char>(text[i]));
    // Four-byte sequences need a surrogate pair, so "a字😀" counts 1 + 1 + 2 = 4; a four-byte lead
    // cut short still counts 2.
    units += length == 4 ? 2 : 1;
    i += std::size_t(length);
  }
  return units;
}

}  // namespace tessane
