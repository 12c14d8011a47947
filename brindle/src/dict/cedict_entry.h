#pragma once
// One line of the dictionary, as the file writes it.

#include <QString>

#include <vector>

namespace brindle {

struct CedictClassifierEntry {
  QString traditional;
  QString simplified;
  QString pinyin;

  bool operator==(const CedictClassifierEntry&) const = default;
};

struct CedictEntry {
  QString traditional;
  QString simplified;
  QString pinyin;  // numbered syllables separated by spaces, "u:" kept
  std::vector<QString> definitions;
  std::vector<CedictClassifierEntry> classifiers;

  bool operator==(const CedictEntry&) const = default;
};

// Entries live in the store for the whole process; readers get the records, never copies.
using CedictEntryList = std::vector<const CedictEntry*>;

}  // namespace brindle
