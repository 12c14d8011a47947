/*
 * Turns a CedictEntry into styled runs for the popup. Each build method returns a container span
 * whose children are single-style runs, so joining them gives the plain text while each character
 * or syllable keeps its own colour. Hanzi take the colour of the syllable at the same code-point
 * position in the entry's space-separated pinyin, and pinyin syllables show tone marks in that
 * same colour. Font sizes are read from the shared ConfigService, and colours come from toneColor
 * or popupTextColor for the given brightness.
 */
#include "brindle/src/text_processing/chinese_text_span_builder_service.h"

#include <QStringList>

namespace brindle {

namespace {
// Makes one leaf run; italic is set explicitly, to false by default, so a run never inherits a
// slant from its container.
TextSpan run(QString text, std::uint32_t color, double size, bool italic = false) {
  TextSpan s;
  s.text = std::move(text);
  s.style.color = color;
  s.style.fontSize = size;
  s.style.italic = italic;
  return s;
}

TextSpan container() {
  TextSpan s;
  s.style.lineHeight = 1.0;
  return s;
}

void append(std::vector<TextSpan>& to, std::vector<TextSpan>&& from) {
  for (auto& s : from) to.push_back(std::move(s));
}
}  // namespace

std::uint32_t popupTextColor(Brightness brightness) {
  return brightness == Brightness::light ? 0xFF111827 : 0xFFF8FAFC;
}

std::uint32_t ChineseTextSpanBuilderService::_tooltipToneColor(QStringView syllable,
                                                               Brightness brightness) {
  return toneColor(ChineseTextUtils::toneOf(syllable), brightness);
}

std::vector<TextSpan> ChineseTextSpanBuilderService::_buildToneColoredHanziSpans(
    const QString& text, const QString& pinyin, double fontSize, Brightness brightness) const {
  const QStringList syllables = pinyin.split(u' ');
  std::vector<TextSpan> spans;
  // `i` counts characters while `u` walks UTF-16 units; a valid surrogate pair becomes one
  // two-unit run and uses one syllable, so "𠀀好" with "qiu1 hao3" colours 𠀀 as tone 1 and 好 as tone
  // 3. A lone surrogate half is its own one-unit run.
  qsizetype i = 0;  // character (code point) number
  for (qsizetype u = 0; u < text.size(); ++i) {
    const qsizetype len = (text[u].isHighSurrogate() && u + 1 < text.size() &&
                           text[u + 1].isLowSurrogate())
                              ? 2
                              : 1;
    // A character past the last syllable takes the neutral colour that toneColor gives tone 5.
    const std::uint32_t color = i < syllables.size()
                                    ? _tooltipToneColor(syllables[i], brightness)
                                    : toneColor(5, brightness);
    spans.push_back(run(text.sliced(u, len), color, fontSize));
    u += len;
  }
  return spans;
}

std::vector<TextSpan> ChineseTextSpanBuilderService::_buildPinyinSpans(
    const QString& pinyin, double fontSize, Brightness brightness) const {
  const QStringList syllables = pinyin.split(u' ');
  std::vector<TextSpan> spans;
  for (qsizetype i = 0; i < syllables.size(); ++i) {
    // The space between syllables is its own non-italic run in the text colour, so only the
    // syllables are italic and tone-coloured.
    if (i > 0) spans.push_back(run(QStringLiteral(" "), popupTextColor(brightness), fontSize, false));
    spans.push_back(run(ChineseTextUtils::processSyllable(syllables[i]),
                        _tooltipToneColor(syllables[i], brightness), fontSize, true));
  }
  return spans;
}

TextSpan ChineseTextSpanBuilderService::buildTooltipEntryHeadwordTextSpan(
    const CedictEntry& entry, Brightness brightness) const {
  // One point above the configured hanzi size, so the default 16 gives 17.
  const double size = configService->tooltipHanziFontSize() + 1;
  TextSpan root = container();
  root.children = _buildToneColoredHanziSpans(entry.simplified, entry.pinyin, size, brightness);
  if (entry.traditional != entry.simplified) {
    root.children.push_back(run(QStringLiteral(" | "), popupTextColor(brightness), size));
    append(root.children,
           _buildToneColoredHanziSpans(entry.traditional, entry.pinyin, size, brightness));
  }
  return root;
}

TextSpan ChineseTextSpanBuilderService::buildTooltipEntryPinyinTextSpan(
    const CedictEntry& entry, Brightness brightness) const {
  TextSpan root = container();
  // Unlike the headword, pinyin uses the configured size unchanged.
  root.children = _buildPinyinSpans(entry.pinyin, configService->tooltipPinyinFontSize(), brightness);
  return root;
}

QString ChineseTextSpanBuilderService::buildTooltipDefinitionsText(const CedictEntry& entry) const {
  QStringList parts;
  for (const auto& d : entry.definitions) parts << d;
  return parts.join(QStringLiteral(" · "));
}

TextStyle ChineseTextSpanBuilderService::tooltipDefinitionTextStyle(Brightness brightness) const {
  TextStyle s;
  s.color = popupTextColor(brightness);
  s.fontSize = configService->tooltipDefinitionFontSize();
  s.fontWeight = brightness == Brightness::light ? 500 : 400;
  s.lineHeight = 1.15;
  return s;
}

TextStyle ChineseTextSpanBuilderService::tooltipDividerTextStyle(Brightness brightness) const {
  TextStyle s;
  s.color = brightness == Brightness::light ? 0xFF6B7280 : 0xFF94A3B8;
  s.fontSize = 12.0;
  s.lineHeight = 1.0;
  return s;
}

// For each classifier this adds "CL: " before the first and " · " before the rest, then the
// tone-coloured simplified form, " | " and the traditional form when they differ, and the pinyin
// between " [ " and " ]". For 本 ben3 and 册/冊 ce4 the plain text is "CL: 本 [ běn ] · 册 | 冊 [ cè ]".
// With no classifiers the container stays empty.
TextSpan ChineseTextSpanBuilderService::buildTooltipEntryClassifierTextSpan(
    const CedictEntry& entry, Brightness brightness) const {
  const double size = configService->tooltipDefinitionFontSize();
  const std::uint32_t text = popupTextColor(brightness);
  TextSpan root = container();
  bool first = true;
  for (const auto& cl : entry.classifiers) {
    root.children.push_back(run(first ? QStringLiteral("CL: ") : QStringLiteral(" · "), text, size));
    first = false;
    append(root.children, _buildToneColoredHanziSpans(cl.simplified, cl.pinyin, size, brightness));
    if (cl.traditional != cl.simplified) {
      root.children.push_back(run(QStringLiteral(" | "), text, size));
      append(root.children,
             _buildToneColoredHanziSpans(cl.traditional, cl.pinyin, size, brightness));
    }
    root.children.push_back(run(QStringLiteral(" [ "), text, size));
    append(root.children, _buildPinyinSpans(cl.pinyin, size, brightness));
    root.children.push_back(run(QStringLiteral(" ]"), text, size));
  }
  return root;
}

}  // namespace brindle
