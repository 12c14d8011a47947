/*
 * Checks the span builder against a default ConfigService: default font sizes, per-character tone
 * colours of headwords in both brightnesses, headword edge cases, italic pinyin, definition and
 * classifier text, and styles that depend on brightness. Colours are compared as raw 0xAARRGGBB
 * values, so a palette change in toneColor or popupTextColor has to be made here too.
 */
#include "brindle/src/text_processing/chinese_text_span_builder_service.h"

#include <gtest/gtest.h>

namespace brindle {
using namespace Qt::StringLiterals;
namespace {

class SpanBuilder : public ::testing::Test {
 protected:
  ChineseTextSpanBuilderService builder{std::make_shared<ConfigService>()};
};

// Reads only the direct children; a child with no colour counts as 0, which no expected list
// contains.
std::vector<std::uint32_t> colors(const TextSpan& root) {
  std::vector<std::uint32_t> out;
  for (const auto& c : root.children) out.push_back(c.style.color.value_or(0));
  return out;
}

TEST_F(SpanBuilder, FontSizesAreTheDefaults) {
  ConfigService config;
  EXPECT_EQ(config.tooltipHanziFontSize(), 16.0);
  EXPECT_EQ(config.tooltipPinyinFontSize(), 14.0);
  EXPECT_EQ(config.tooltipDefinitionFontSize(), 14.0);
  config.values.remove(u"tooltipPinyinFontSize"_s);
  EXPECT_EQ(config.tooltipPinyinFontSize(), 14.0);  // a missing key falls back
}

// 银行 and 銀行 are both tone 2, so four characters share the tone-2 colour and the middle " | " takes
// the text colour; 17 is the default 16 plus one.
TEST_F(SpanBuilder, HeadwordColoursEachCharacterByItsSyllable) {
  const CedictEntry e{u"銀行"_s, u"银行"_s, u"yin2 hang2"_s, {u"bank"_s}, {}};
  const TextSpan light = builder.buildTooltipEntryHeadwordTextSpan(e, Brightness::light);
  EXPECT_EQ(light.toPlainText(), u"银行 | 銀行"_s);
  EXPECT_EQ(light.style.lineHeight, 1.0);
  EXPECT_EQ(colors(light), (std::vector<std::uint32_t>{0xFF1F7A43, 0xFF1F7A43, 0xFF111827,
                                                       0xFF1F7A43, 0xFF1F7A43}));
  EXPECT_EQ(light.children[0].style.fontSize, 17.0);
  const TextSpan dark = builder.buildTooltipEntryHeadwordTextSpan(e, Brightness::dark);
  EXPECT_EQ(colors(dark), (std::vector<std::uint32_t>{0xFF4ADE80, 0xFF4ADE80, 0xFFF8FAFC,
                                                      0xFF4ADE80, 0xFF4ADE80}));
}

TEST_F(SpanBuilder, HeadwordEdgeCases) {
  // Equal headwords: one headword, no " | ".
  const CedictEntry same{u"人"_s, u"人"_s, u"ren2"_s, {u"person"_s}, {}};
  EXPECT_EQ(builder.buildTooltipEntryHeadwordTextSpan(same, Brightness::light).toPlainText(), u"人"_s);
  // More characters than syllables: the extra ones are neutral.
  const CedictEntry extra{u"三个"_s, u"三个"_s, u"san1"_s, {}, {}};
  EXPECT_EQ(colors(builder.buildTooltipEntryHeadwordTextSpan(extra, Brightness::light)),
            (std::vector<std::uint32_t>{0xFFC53B2A, 0xFF475569}));
  // A character outside the BMP takes one syllable; the next keeps its own.
  const CedictEntry astral{u"𠀀好"_s, u"𠀀好"_s, u"qiu1 hao3"_s, {}, {}};
  // Two children, not three, because the pair is one run.
  const TextSpan s = builder.buildTooltipEntryHeadwordTextSpan(astral, Brightness::light);
  ASSERT_EQ(s.children.size(), 2u);
  EXPECT_EQ(s.children[0].text, u"𠀀"_s);
  EXPECT_EQ(colors(s), (std::vector<std::uint32_t>{0xFFC53B2A, 0xFF156FC1}));
}

TEST_F(SpanBuilder, PinyinIsMarkedItalicAndColoured) {
  const CedictEntry e{u"女兒"_s, u"女儿"_s, u"nu:3 er2"_s, {}, {}};
  const TextSpan p = builder.buildTooltipEntryPinyinTextSpan(e, Brightness::light);
  // "nu:3" is not letters plus one digit, so it stays as written; the children are syllable, space
  // and syllable.
  EXPECT_EQ(p.toPlainText(), u"nu:3 ér"_s);
  ASSERT_EQ(p.children.size(), 3u);
  EXPECT_EQ(p.children[0].style.italic, true);
  EXPECT_EQ(p.children[0].style.color, 0xFF156FC1u);  // "u:" still takes its tone's colour
  EXPECT_EQ(p.children[1].style.italic, false);
  EXPECT_EQ(p.children[1].style.color, 0xFF111827u);
  EXPECT_EQ(p.children[2].style.fontSize, 14.0);
}

TEST_F(SpanBuilder, DefinitionsAndMeasureWords) {
  const CedictEntry e{u"書"_s,
                      u"书"_s,
                      u"shu1"_s,
                      {u"book"_s, u"letter"_s},
                      {{u"本"_s, u"本"_s, u"ben3"_s}, {u"冊"_s, u"册"_s, u"ce4"_s}}};
  EXPECT_EQ(builder.buildTooltipDefinitionsText(e), u"book · letter"_s);
  const TextSpan cl = builder.buildTooltipEntryClassifierTextSpan(e, Brightness::light);
  EXPECT_EQ(cl.toPlainText(), u"CL: 本 [ běn ] · 册 | 冊 [ cè ]"_s);
  // children[0] is "CL: ", so [1] is 本, in the tone-3 colour at the definition size.
  EXPECT_EQ(cl.children[1].style.color, 0xFF156FC1u);
  EXPECT_EQ(cl.children[1].style.fontSize, 14.0);
}

TEST_F(SpanBuilder, StylesFollowBrightness) {
  const TextStyle dl = builder.tooltipDefinitionTextStyle(Brightness::light);
  const TextStyle dd = builder.tooltipDefinitionTextStyle(Brightness::dark);
  EXPECT_EQ(dl.color, 0xFF111827u);
  EXPECT_EQ(dl.fontWeight, 500);
  EXPECT_EQ(dd.color, 0xFFF8FAFCu);
  EXPECT_EQ(dd.fontWeight, 400);
  EXPECT_EQ(dl.lineHeight, 1.15);
  EXPECT_EQ(dl.fontSize, 14.0);
  EXPECT_EQ(builder.tooltipDividerTextStyle(Brightness::light).color, 0xFF6B7280u);
  EXPECT_EQ(builder.tooltipDividerTextStyle(Brightness::dark).color, 0xFF94A3B8u);
  EXPECT_EQ(builder.tooltipDividerTextStyle(Brightness::dark).fontSize, 12.0);
}

}  // namespace
}  // namespace brindle
