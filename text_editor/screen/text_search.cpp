#include "text_editor/screen/text_search.h"

#include <algorithm>

namespace corvel {
namespace {

// The lower-case form of a text and, for each of its code units, where the character it came
// from starts and ends in the original.
struct Folded {
  QString text;
  std::vector<int> from;  // empty when the forms line up one to one
  std::vector<int> to;
};

Folded fold(const QString& text) {
  Folded f{text.toLower(), {}, {}};
  if (f.text.size() == text.size()) return f;
  // Some character changed length (such as U+0130, which becomes "i" and a combining dot):
  // fold character by character and remember the origin of every unit.
  f.text.clear();
  f.text.reserve(text.size() + 8);
  f.from.reserve(text.size() + 8);
  f.to.reserve(text.size() + 8);
  for (int i = 0; i < text.size();) {
    const int len = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
    const QString lower = text.mid(i, len).toLower();
    f.text += lower;
    for (int k = 0; k < lower.size(); ++k) {
      f.from.push_back(i);
      f.to.push_back(i + len);
    }
    i += len;
  }
  return f;
}

}  // namespace

std::vector<TextSearchResult> findTextMatches(const QString& text, const QString& query) {
  std::vector<TextSearchResult> matches;
  if (query.isEmpty() || text.isEmpty()) return matches;
  const Folded folded = fold(text);
  const QString needle = query.toLower();
  const bool mapped = !folded.from.empty();
  for (qsizetype i = folded.text.indexOf(needle, 0); i >= 0; i = folded.text.indexOf(needle, i + 1)) {
    const qsizetype last = i + needle.size() - 1;
    TextSearchResult m;
    if (mapped) {
      m = {folded.from[i], folded.to[last]};
    } else {
      m = {static_cast<int>(i), static_cast<int>(i + needle.size())};
    }
    m.end = std::min(m.end, static_cast<int>(text.size()));
    // Two hits inside one expanded character name the same range once.
    if (!matches.empty() && matches.back() == m) continue;
    matches.push_back(m);
  }
  return matches;
}

}  // namespace corvel
