// The store against a plain reading of the real dictionary file: the whole text decoded, every
// line split where the format says, every entry kept by value under its headwords. Whatever the
// store's layout, every lookup must give the same entries in the same order.
#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include "brindle/src/dict/cedict_service.h"
#include "brindle/src/text_processing/word_segmentation_service.h"  // its lookup window
#include "platform/assets/assets.h"
#include "platform/testing/test_support.h"

namespace brindle {
namespace {

using Reference = QHash<QString, std::vector<CedictEntry>>;

CedictEntry readLine(QStringView line, bool* ok) {
  *ok = false;
  CedictEntry entry;
  if (line.isEmpty() || line.startsWith(u'#')) return entry;
  const qsizetype a = line.indexOf(u' ');
  const qsizetype b = a < 0 ? -1 : line.indexOf(u' ', a + 1);
  const qsizetype c = b < 0 ? -1 : line.indexOf(u'[', b);
  const qsizetype d = c < 0 ? -1 : line.indexOf(u']', c);
  const qsizetype e = d < 0 ? -1 : line.indexOf(u'/', d);
  const qsizetype j = line.lastIndexOf(u'/');
  if (e < 0 || e >= j) return entry;
  entry.traditional = line.first(a).toString();
  entry.simplified = line.sliced(a + 1, b - a - 1).toString();
  entry.pinyin = line.sliced(c + 1, d - c - 1).toString();
  for (const QStringView piece : line.sliced(e + 1, j - e - 1).split(u'/', Qt::SkipEmptyParts)) {
    if (!piece.startsWith(u"CL:")) {
      entry.definitions.push_back(piece.toString());
      continue;
    }
    for (const QStringView item : piece.sliced(3).split(u',')) {
      const qsizetype n = item.indexOf(u'[');
      const qsizetype m = n < 0 ? -1 : item.indexOf(u']', n);
      if (m < 0) continue;
      const QStringView head = item.first(n);
      const qsizetype bar = head.indexOf(u'|');
      entry.classifiers.push_back({(bar < 0 ? head : head.first(bar)).toString(),
                                   (bar < 0 ? head : head.sliced(bar + 1)).toString(),
                                   item.sliced(n + 1, m - n - 1).toString()});
    }
  }
  *ok = true;
  return entry;
}

Reference readFile(qsizetype* entries) {
  QFile file(corvel::assets::path(QString::fromUtf8(kCedictAssetPath)));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(file.readAll());
  EXPECT_FALSE(utf8.hasError());
  Reference ref;
  *entries = 0;
  for (const QStringView line : QStringView(text).split(u'\n')) {
    bool ok = false;
    CedictEntry entry = readLine(line, &ok);
    if (!ok) continue;
    ++*entries;
    if (entry.traditional != entry.simplified) ref[entry.traditional].push_back(entry);
    ref[entry.simplified].push_back(std::move(entry));
  }
  return ref;
}

std::vector<CedictEntry> valuesOf(const CedictEntryList& list) {
  std::vector<CedictEntry> out;
  for (const CedictEntry* e : list) out.push_back(*e);
  return out;
}

class CedictFileReading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference_ = new Reference(readFile(&entries_));
    store_ = new CedictService;
    auto f = store_->init();
    corvel::testing_support::waitFor(f);
    f.waitForFinished();
  }
  static void TearDownTestSuite() {
    delete store_;
    delete reference_;
  }
  static inline Reference* reference_ = nullptr;
  static inline CedictService* store_ = nullptr;
  static inline qsizetype entries_ = 0;
};

TEST_F(CedictFileReading, EveryHeadwordGivesTheSameEntriesInFileOrder) {
  ASSERT_GT(entries_, 100000);
  EXPECT_EQ(store_->entryCount(), entries_);
  EXPECT_EQ(store_->headwordCount(), reference_->size());
  qsizetype differing = 0;
  for (auto it = reference_->cbegin(); it != reference_->cend(); ++it) {
    const CedictEntryList found = store_->entriesFor(it.key());
    if (valuesOf(found) == it.value()) continue;
    if (++differing <= 5) ADD_FAILURE() << "headword " << it.key().toStdString();
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(CedictFileReading, EveryPrefixAtEveryPositionOfATextAgrees) {
  // A text of headwords from all over the file, traditional and simplified, with punctuation
  // and Latin letters between some of them: most of its prefixes are no headword at all.
  QString text;
  qsizetype i = 0;
  for (auto it = reference_->cbegin(); it != reference_->cend() && text.size() < 20000; ++it, ++i) {
    if (i % 7) continue;
    text += it.key();
    if (i % 3 == 0) text += u"，"_qs;
    if (i % 5 == 0) text += u" W"_qs;
  }
  qsizetype found = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    for (qsizetype n = 1; n <= WordSegmentationService::kLookupWindow && at + n <= text.size(); ++n) {
      const QString prefix = text.sliced(at, n);
      const auto e = reference_->constFind(prefix);
      const std::vector<CedictEntry> expected = e == reference_->cend() ? std::vector<CedictEntry>{} : *e;
      const auto got = valuesOf(store_->entriesFor(prefix));
      found += !got.empty();
      ASSERT_EQ(got, expected) << "at " << at << ", " << n << " code units";
    }
  }
  EXPECT_GT(found, text.size() / 2);
}

TEST_F(CedictFileReading, BothHeadwordsShareOneRecord) {
  const CedictEntryList simplified = store_->entriesFor(u"中国"_qs);
  ASSERT_FALSE(simplified.empty());
  EXPECT_EQ(simplified, store_->entriesFor(u"中國"_qs));
  EXPECT_EQ(simplified, store_->entriesFor(u"中国"_qs));  // asked again: the same records
  EXPECT_EQ(simplified.front()->pinyin, u"Zhong1 guo2"_qs);
}

}  // namespace
}  // namespace brindle
