#pragma once
// The whole dictionary in memory: every entry filed under its simplified headword and, when
// it differs, under its traditional headword. Loaded once, never changed afterwards.

#include <QFuture>
#include <QHash>
#include <QString>
#include <QStringView>

#include <QVarLengthArray>

#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "brindle/src/dict/cedict_entry.h"

namespace brindle {

inline constexpr const char* kCedictAssetPath = "packages/brindle/assets/dicts/cedict_ts.u8";

// Thrown when the dictionary file is not valid UTF-8.
class CedictDecodeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parsed entries and their index. Built on a worker thread, then handed to the store.
struct CedictIndex {
  // The parsed texts. Every field of every entry points into them (no copy per field), so
  // they live as long as the entries.
  std::vector<QString> sources;
  // One block per parsed text, reserved for its line count up front: entries never move.
  std::deque<std::vector<CedictEntry>> entryBlocks;
  qsizetype entryCount = 0;
  // Most headwords have one entry: it is kept inline, without an allocation of its own.
  QHash<QString, QVarLengthArray<const CedictEntry*, 1>> entriesByHeadword;
  qint64 loadMs = 0;
  qint64 parseMs = 0;
};

class CedictService {
 public:
  CedictService();
  ~CedictService();
  CedictService(const CedictService&) = delete;
  CedictService& operator=(const CedictService&) = delete;

  // Reads the asset off the UI thread, decodes it strictly as UTF-8 and files every entry;
  // completes on the calling thread's event loop. Fails with the read or decoding error.
  QFuture<void> init(QString assetPath = QString::fromUtf8(kCedictAssetPath));

  // The entries filed under exactly this headword, in file order; empty when none.
  std::span<const CedictEntry* const> entriesFor(const QString& headword) const;
  CedictEntryList entryListFor(const QString& headword) const {
    const auto found = entriesFor(headword);
    return CedictEntryList(found.begin(), found.end());
  }

  qsizetype headwordCount() const { return index_->entriesByHeadword.size(); }
  qsizetype entryCount() const { return index_->entryCount; }

  // Parses a whole dictionary text and appends its entries to the index.
  void _parseCedict(const QString& text) { parseInto(text, *index_); }

  // Turns one "CL:" piece into its measure words. Items without a "[" and a later "]" are
  // skipped.
  // The fields refer to `piece`'s characters, which must outlive them.
  static std::vector<CedictClassifierEntry> _parseClassifier(QStringView piece);

  static void parseInto(QString text, CedictIndex& index);
  // Reads, decodes and parses; the work the worker thread does. Throws on failure.
  static std::unique_ptr<CedictIndex> loadIndex(const QString& assetPath);
  // Decodes strictly; CedictDecodeException on malformed input.
  static QString decodeUtf8(const QByteArray& bytes);

 private:
  std::unique_ptr<CedictIndex> index_;
  std::unique_ptr<QObject> context_;
};

}  // namespace brindle
