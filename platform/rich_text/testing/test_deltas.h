#pragma once
// Short forms for writing operation lists in tests: ops({{"Title", {}}, {"\n", h(1)}}).

#include <initializer_list>
#include <utility>

#include "platform/rich_text/delta.h"

namespace corvel::rich_text::test_deltas {

inline const Attributes kB{{kBold, true}};
inline const Attributes kI{{kItalic, true}};
inline Attributes h(int level) { return {{kHeader, std::int64_t{level}}}; }

inline Delta ops(std::initializer_list<std::pair<QString, Attributes>> list) {
  Delta d;
  for (const auto& [text, attrs] : list) d.insert(text, attrs);
  return d;
}

}  // namespace corvel::rich_text::test_deltas
