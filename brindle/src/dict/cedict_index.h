#pragma once
// The dictionary's index over the file's own UTF-8 bytes: where each line's headwords lie and
// a hash table from headword bytes to the lines filed under it. Building it decodes nothing and
// touches little fresh memory (which a cold process pays for page by page); an entry's texts
// are decoded the first time a reader asks for it, and that record is kept.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "brindle/src/dict/cedict_entry.h"

namespace brindle {

// Thrown when the dictionary file is not valid UTF-8.
class CedictDecodeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CedictIndex {
 public:
  CedictIndex() = default;
  CedictIndex(CedictIndex&&) noexcept = default;
  CedictIndex& operator=(CedictIndex&&) noexcept = default;

  // Files every well-formed line of a dictionary text after the lines already filed, reading
  // its parts on up to `threads` threads (fewer when no more can start). CedictDecodeException, with nothing filed, when the
  // text is not valid UTF-8. `owner` keeps the bytes alive when they are not the array's own
  // (a mapped file).
  void append(QByteArray utf8, int threads = 1, std::shared_ptr<const void> owner = {});

  // The entries filed under exactly this headword, in file order; empty when none. Decodes
  // entries not asked for before. Not thread-safe: one reader thread at a time.
  CedictEntryList find(QStringView headword) const;

  qsizetype entryCount() const { return entryCount_; }
  qsizetype headwordCount() const { return headwords_; }

 private:
  // One well-formed line: byte offsets of its start, its first two spaces and its end, and the
  // hashes of its two headwords ([start, a) traditional, [a + 1, b) simplified).
  struct Line {
    std::uint32_t start, a, b, end;
    std::uint32_t simplifiedHash, traditionalHash;
  };
  // A line's reference: bit 31 set when filed under its traditional form, bits 24 to 30 its
  // part, bits 0 to 23 its place in the part.
  static constexpr std::uint32_t kTraditional = 1u << 31;
  struct Posting {
    std::uint32_t ref;
    std::uint32_t next;  // posting index + 1; 0 ends the list (linked newest first)
  };
  struct Slot {
    std::uint32_t hash;
    std::uint32_t head;  // posting index + 1; 0 for an empty slot
  };

  // Checks and reads the lines of [from, to); false when the bytes are not valid UTF-8.
  static bool readLines(const char* p, qsizetype from, qsizetype to, std::vector<Line>& out);
  const Line& lineOf(std::uint32_t ref) const { return parts_[(ref >> 24) & 0x7F][ref & 0xFFFFFF]; }
  QByteArrayView keyOf(std::uint32_t ref) const;
  void fileUnder(QByteArrayView key, std::uint32_t hash, std::uint32_t ref);
  void resizeSlots(std::size_t count);  // a power of two
  const CedictEntry& decoded(std::uint32_t ref) const;

  QByteArray bytes_;
  std::vector<std::shared_ptr<const void>> owners_;
  std::vector<std::vector<Line>> parts_;
  std::vector<Posting> postings_;
  std::vector<Slot> slots_;  // a power of two, at most three quarters full
  qsizetype headwords_ = 0;
  qsizetype entryCount_ = 0;
  mutable std::unordered_map<std::uint32_t, std::unique_ptr<const CedictEntry>> decoded_;
};

}  // namespace brindle
