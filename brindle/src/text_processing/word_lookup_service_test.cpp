/*
 * Builds a small dictionary from inline CEDICT lines and runs lookupWord through the real
 * segmentation service, checking which definitions come back, in what order, and the range
 * reported in the original text. Cases cover line breaks inside words, taps on breaks, spaces and
 * low surrogates, full-width folding, grapheme clusters and the 19-unit window.
 */
#include "brindle/src/text_processing/word_lookup_service.h"

#include <gtest/gtest.h>

namespace brindle {
using namespace Qt::StringLiterals;
namespace {

class WordLookup : public ::testing::Test {
 protected:
  WordLookup() {
    auto store = std::make_shared<CedictService>();
    // Two lines for 銀 test file order within one headword; the long 一二三 lines sit at and just past
    // the window length so its cut-off can be tested.
    store->_parseCedict(
        u"銀行 银行 [yin2 hang2] /bank/\n"
        u"銀 银 [yin2] /silver/\n"
        u"銀 银 [yin2] /surname Yin/\n"
        u"行 行 [xing2] /to walk/\n"
        u"我 我 [wo3] /I/\n"
        u"中華 中华 [Zhong1 hua2] /China/\n"
        u"中華人民共和國 中华人民共和国 [Zhong1 hua2 Ren2 min2 Gong4 he2 guo2] /PRC/\n"
        u"卡拉OK 卡拉OK [ka3 la1 O K] /karaoke/\n"
        u"U盤 U盘 [U pan2] /USB stick/\n"
        u"3C 3C [san1 C] /3C/\n"
        u"𠀀 𠀀 [qiu1] /rare/\n"
        u"𠀀𠀀 𠀀𠀀 [qiu1 qiu1] /rare twice/\n"
        u"é é [e2] /e acute/\n"
        u"e e [e] /letter e/\n"
        u"一二三四五六七八九十一二三四五六七八𠀀 一二三四五六七八九十一二三四五六七八𠀀 [x] /cut/\n"
        u"一二三四五六七八九十 一二三四五六七八九十 [x] /ten/\n"
        u"一二三四五六七八九十一二三四五六七八九 一二三四五六七八九十一二三四五六七八九 [x] /nineteen/\n"
        u"一二三四五六七八九十一二三四五六七八九十 一二三四五六七八九十一二三四五六七八九十 [x] /twenty/\n"_s);
    store_ = store;
    lookup_ = std::make_unique<WordLookupService>(std::make_shared<WordSegmentationService>(store));
  }

  std::vector<QString> defs(const CedictEntryList& entries) {
    std::vector<QString> out;
    for (const auto* e : entries) out.push_back(e->definitions.front());
    return out;
  }

  std::shared_ptr<const CedictService> store_;
  std::unique_ptr<WordLookupService> lookup_;
};

struct LookupCase {
  const char* name;
  QString text;
  qsizetype index;
  // start and end are only compared when definitions are expected.
  std::vector<QString> definitions;  // empty: no result
  qsizetype start = 0, end = 0;
};

TEST_F(WordLookup, WindowsAndRanges) {
  // "gap in prefixes" shows that 中华人 not being a word does not stop the walk; "a window cut inside
  // a pair" gives only "ten" because the 19-unit window ends on a lone high surrogate, short of
  // the 20-unit headword; a combining mark forms one grapheme with its letter, so neither "e" nor
  // the composed é entry matches.
  const std::vector<LookupCase> cases = {
      {"longest first, file order inside", u"我去银行"_s, 2,
       {u"bank"_s, u"silver"_s, u"surname Yin"_s}, 2, 4},
      {"traditional text", u"去銀行"_s, 1, {u"bank"_s, u"silver"_s, u"surname Yin"_s}, 1, 3},
      {"gap in prefixes", u"中华人民共和国万岁"_s, 0, {u"PRC"_s, u"China"_s}, 0, 7},
      {"word split by a line break", u"银\n行"_s, 0, {u"bank"_s, u"silver"_s, u"surname Yin"_s}, 0, 3},
      {"split by CR LF and U+2028", u"中华人\r\n民共\u2028和国"_s, 0, {u"PRC"_s, u"China"_s}, 0, 10},
      {"tap on a line break", u"银\n行"_s, 1, {}},
      {"tap on a CR", u"银\r\n行"_s, 1, {}},
      {"outside the text", u"银行"_s, 2, {}},
      {"negative", u"银行"_s, -1, {}},
      {"empty text", u""_s, 0, {}},
      {"space ends the walk", u"银 行"_s, 0, {u"silver"_s, u"surname Yin"_s}, 0, 1},
      {"ideographic space ends the walk", u"银\u3000行"_s, 0, {u"silver"_s, u"surname Yin"_s}, 0, 1},
      {"tap on a space", u"我 我"_s, 1, {}},
      {"full-width letters", u"唱卡拉ＯＫ吧"_s, 1, {u"karaoke"_s}, 1, 5},
      {"full-width capital and digit", u"Ｕ盘和３Ｃ"_s, 0, {u"USB stick"_s}, 0, 2},
      {"full-width digit", u"３Ｃ"_s, 0, {u"3C"_s}, 0, 2},
      {"surrogate pair", u"𠀀𠀀"_s, 0, {u"rare twice"_s, u"rare"_s}, 0, 4},
      {"tap on a low surrogate", u"𠀀𠀀"_s, 1, {}},
      {"combining mark stays with its letter", u"e\u0301"_s, 0, {}},
      {"composed letter", u"é"_s, 0, {u"e acute"_s}, 0, 1},
      {"19 units reach a 19-unit word", u"一二三四五六七八九十一二三四五六七八九十"_s, 0,
       {u"nineteen"_s, u"ten"_s}, 0, 19},
      {"a window cut inside a pair", u"一二三四五六七八九十一二三四五六七八𠀀"_s, 0, {u"ten"_s}, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = lookup_->lookupWord(c.text, c.index);
    if (c.definitions.empty()) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(defs(r->entries), c.definitions);
    EXPECT_EQ(r->startIndex, c.start);
    EXPECT_EQ(r->endIndex, c.end);
  }
}

// Also checks that text made only of line breaks gives nothing, since the tap itself lands on a
// break.
TEST(WordLookupNormalize, DropsLineBreaksAndMapsBack) {
  const auto n = WordLookupService::_normalizeLookupText(u"a\r\nb\u2029c"_s, 3);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->text, u"abc"_s);
  EXPECT_EQ(n->index, 1);
  EXPECT_EQ(n->sourceIndices, (std::vector<qsizetype>{0, 3, 5}));
  EXPECT_FALSE(WordLookupService::_normalizeLookupText(u"\n\n"_s, 0).has_value());
}

// Only U+FF10–FF19, FF21–FF3A and FF41–FF5A fold; the ideographic space, full-width punctuation
// and a surrogate pair pass through.
TEST(FullWidthFolding, OnlyDigitsAndLatinLetters) {
  EXPECT_EQ(WordSegmentationService::convertFullWidthDigitsAndLettersToNormal(
                u"０９ＡＺａｚ\u3000！～𠀀"_s),
            u"09AZaz\u3000！～𠀀"_s);
}

}  // namespace
}  // namespace brindle
