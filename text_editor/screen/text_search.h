#pragma once
// Finding every occurrence of a query in a document's text, ignoring letter case.

#include <QString>

#include <vector>

namespace corvel {

// One match: [start, end) in the document's plain text.
struct TextSearchResult {
  int start = 0;
  int end = 0;
  bool operator==(const TextSearchResult&) const = default;
};

// Every occurrence of `query` in `text`, overlapping ones included ("aa" in "aaaa" gives 3),
// in text order. Both are compared in lower case; offsets are those of `text` itself, also
// where lower-casing changes a character's length, and no match ends past the text.
std::vector<TextSearchResult> findTextMatches(const QString& text, const QString& query);

}  // namespace corvel
