/*
 * Table tests for pinyin marking and tone colours: processSyllable on marked, capitalised, neutral
 * and rejected syllables, whole-text conversion keeping double spaces, and toneOf,
 * getPinyinToneColor and toneColor for every tone and for malformed input.
 */
#include "brindle/src/text_processing/chinese_text_utils.h"

#include <gtest/gtest.h>

namespace brindle {
using namespace Qt::StringLiterals;
namespace {

// Rejected inputs come back as written: "lu:4" has a colon, "ma6" and "ma0" a digit outside 1-5,
// "ma12" two digits, "ma1," trailing punctuation and "5" no letters.
TEST(PinyinMarks, Syllables) {
  const std::vector<std::pair<QString, QString>> cases = {
      {u"ma1"_s, u"mā"_s},      {u"ma2"_s, u"má"_s},     {u"ma3"_s, u"mǎ"_s},
      {u"ma4"_s, u"mà"_s},      {u"ma5"_s, u"ma"_s},     {u"Ma5"_s, u"ma"_s},
      {u"Ma3"_s, u"Mǎ"_s},      {u"Ai4"_s, u"Ài"_s},     {u"lu:4"_s, u"lu:4"_s},
      {u"Lu:4"_s, u"Lu:4"_s},   {u"liu2"_s, u"liú"_s},   {u"gui4"_s, u"guì"_s},
      {u"gou3"_s, u"gǒu"_s},    {u"hao3"_s, u"hǎo"_s},   {u"xue2"_s, u"xué"_s},
      {u"m2"_s, u"m2"_s},       {u"ng4"_s, u"ng4"_s},    {u"nü3"_s, u"nǚ"_s},
      {u"lüe4"_s, u"lüè"_s},    {u"ma6"_s, u"ma6"_s},    {u"ma0"_s, u"ma0"_s},
      {u"ma"_s, u"ma"_s},       {u"ma12"_s, u"ma12"_s},  {u"C"_s, u"C"_s},
      {u"xx5"_s, u"xx"_s},      {u"er2"_s, u"ér"_s},     {u"Zhong1"_s, u"Zhōng"_s},
      {u""_s, u""_s},           {u"5"_s, u"5"_s},        {u"ma1,"_s, u"ma1,"_s},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ChineseTextUtils::processSyllable(in), out) << in.toStdString();
  }
}

// Splitting on single spaces turns the double space into an empty piece, which processSyllable
// returns unchanged, so the join restores both spaces.
TEST(PinyinMarks, WholeTextKeepsItsSpaces) {
  EXPECT_EQ(ChineseTextUtils::convertPinyinNumberedToDiacritics(u"Zhong1 hua2  Ren2 min2"_s),
            u"Zhōng huá  Rén mín"_s);
}

// toneOf returns the digits as read, so 0, 6 and 12 reach toneColor and fall to the neutral
// colour.
TEST(ToneColors, BothBrightnessColumns) {
  struct Case {
    QString syllable;
    int tone;
    ToneColorKey key;
    std::uint32_t light, dark;
  };
  const std::vector<Case> cases = {
      {u"ma1"_s, 1, ToneColorKey::red, 0xFFC53B2A, 0xFFFF6B6B},
      {u"ma2"_s, 2, ToneColorKey::green, 0xFF1F7A43, 0xFF4ADE80},
      {u"ma3"_s, 3, ToneColorKey::lightBlue, 0xFF156FC1, 0xFF60A5FA},
      {u"lu:4"_s, 4, ToneColorKey::purpleAccent, 0xFF8A3EC4, 0xFFC084FC},
      {u"ma5"_s, 5, ToneColorKey::grey, 0xFF475569, 0xFF94A3B8},
      {u"ma"_s, 5, ToneColorKey::grey, 0xFF475569, 0xFF94A3B8},
      {u"ma0"_s, 0, ToneColorKey::grey, 0xFF475569, 0xFF94A3B8},
      {u"ma6"_s, 6, ToneColorKey::grey, 0xFF475569, 0xFF94A3B8},
      {u"1a2"_s, 12, ToneColorKey::grey, 0xFF475569, 0xFF94A3B8},
      {u"a99999999999"_s, 5, ToneColorKey::grey, 0xFF475569, 0xFF94A3B8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syllable.toStdString());
    EXPECT_EQ(ChineseTextUtils::toneOf(c.syllable), c.tone);
    EXPECT_EQ(ChineseTextUtils::getPinyinToneColor(c.syllable), c.key);
    EXPECT_EQ(toneColor(c.tone, Brightness::light), c.light);
    EXPECT_EQ(toneColor(c.tone, Brightness::dark), c.dark);
  }
}

}  // namespace
}  // namespace brindle
