#pragma once
// Short forms for operation lists in the text document tests.

#include <initializer_list>
#include <utility>

#include "platform/rich_text/delta.h"

namespace corvel::delta_test {

inline const rich_text::Attributes kB{{rich_text::kBold, true}};
inline const rich_text::Attributes kI{{rich_text::kItalic, true}};
inline rich_text::Attributes h(int level) { return {{rich_text::kHeader, std::int64_t{level}}}; }

inline rich_text::Delta ops(std::initializer_list<std::pair<QString, rich_text::Attributes>> list) {
  rich_text::Delta d;
  for (const auto& [text, attrs] : list) d.insert(text, attrs);
  return d;
}

}  // namespace corvel::delta_test
