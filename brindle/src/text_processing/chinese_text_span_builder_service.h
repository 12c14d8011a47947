/*
 * Declares the builder the popup calls for each dictionary entry. Each build method returns a
 * fresh TextSpan or TextStyle and keeps no state apart from the shared ConfigService it reads font
 * sizes from.
 */
#pragma once
// Builds the styled runs of the popup: tone-coloured headwords, tone-marked pinyin,
// definitions and measure words, in the colours of a brightness.

#include <memory>
#include <vector>

#include "brindle/src/config_service.h"
#include "brindle/src/dict/cedict_entry.h"
#include "brindle/src/text_processing/chinese_text_utils.h"
#include "brindle/src/text_processing/text_span.h"

namespace brindle {

// Separators, brackets and definitions.
std::uint32_t popupTextColor(Brightness brightness);

class ChineseTextSpanBuilderService {
 public:
  // The config is shared and read-only; it must be non-null before any method that reads a font
  // size is called.
  explicit ChineseTextSpanBuilderService(std::shared_ptr<const ConfigService> configService)
      : configService(std::move(configService)) {}

  TextSpan buildTooltipEntryHeadwordTextSpan(const CedictEntry& entry, Brightness brightness) const;
  TextSpan buildTooltipEntryPinyinTextSpan(const CedictEntry& entry, Brightness brightness) const;
  QString buildTooltipDefinitionsText(const CedictEntry& entry) const;
  TextStyle tooltipDefinitionTextStyle(Brightness brightness) const;
  TextSpan buildTooltipEntryClassifierTextSpan(const CedictEntry& entry,
                                               Brightness brightness) const;
  TextStyle tooltipDividerTextStyle(Brightness brightness) const;

  // These helpers are public; the build methods above use them for headwords, classifiers and
  // pinyin.
  std::vector<TextSpan> _buildToneColoredHanziSpans(const QString& text, const QString& pinyin,
                                                    double fontSize, Brightness brightness) const;
  std::vector<TextSpan> _buildPinyinSpans(const QString& pinyin, double fontSize,
                                          Brightness brightness) const;
  // Static because it needs only the syllable and the brightness, not the config.
  static std::uint32_t _tooltipToneColor(QStringView syllable, Brightness brightness);

  std::shared_ptr<const ConfigService> configService;
};

}  // namespace brindle
