#pragma once
// The whole dictionary in memory: every entry filed under its simplified headword and, when
// it differs, under its traditional headword. Loaded once, never changed afterwards.

#include <QByteArrayView>
#include <QFuture>
#include <QString>
#include <QStringView>

#include <memory>
#include <stdexcept>
#include <vector>

#include "brindle/src/dict/cedict_entry.h"
#include "brindle/src/dict/cedict_index.h"

namespace brindle {

inline constexpr const char* kCedictAssetPath = "packages/brindle/assets/dicts/cedict_ts.u8";

class CedictService {
 public:
  CedictService();
  ~CedictService();
  CedictService(const CedictService&) = delete;
  CedictService& operator=(const CedictService&) = delete;

  // Reads the asset off the UI thread, checks that it is valid UTF-8 and files every entry;
  // completes on the calling thread's event loop. Fails with the read or decoding error.
  QFuture<void> init(QString assetPath = QString::fromUtf8(kCedictAssetPath));

  // The entries filed under exactly this headword, in file order; empty when none. The
  // records live as long as the store. Call from one thread (the UI thread).
  CedictEntryList entriesFor(QStringView headword) const { return index_->find(headword); }

  qsizetype headwordCount() const { return index_->headwordCount(); }
  qsizetype entryCount() const { return index_->entryCount(); }

  // Parses a whole dictionary text and appends its entries to the index.
  void _parseCedict(const QString& text) { index_->append(text.toUtf8()); }

  // Turns one "CL:" piece into its measure words. Items without a "[" and a later "]" are
  // skipped.
  static std::vector<CedictClassifierEntry> _parseClassifier(QStringView piece);

  struct Loaded {
    CedictIndex index;
    qint64 loadMs = 0;   // reading the file
    qint64 parseMs = 0;  // checking it as UTF-8 and filing the lines
  };
  // Reads, checks and files; the work the worker thread does. Throws on failure.
  static Loaded loadIndex(const QString& assetPath);
  // Threads that read the file's lines side by side.
  static constexpr int kLoadThreads = 4;

 private:
  std::unique_ptr<CedictIndex> index_;
  std::unique_ptr<QObject> context_;
};

}  // namespace brindle
