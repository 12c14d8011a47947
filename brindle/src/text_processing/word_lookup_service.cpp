/*
 * Maps a tap in displayed text to dictionary words. _normalizeLookupText removes line breaks and
 * records where each kept unit came from. The segmentation service finds the entries that start at
 * the mapped position. lookupWord then turns the first entry's length back into a range of the
 * original text, so a word wrapped across lines is still found and its range spans the break.
 */
#include "brindle/src/text_processing/word_lookup_service.h"

#include <algorithm>

namespace brindle {

namespace {
bool isLineBreak(QChar ch) {
  const char16_t u = ch.unicode();
  return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}
}  // namespace

std::optional<NormalizedLookupText> WordLookupService::_normalizeLookupText(const QString& text,
                                                                           qsizetype index) {
  if (text.isEmpty() || index < 0 || index >= text.size()) return std::nullopt;
  if (isLineBreak(text[index])) return std::nullopt;
  NormalizedLookupText n;
  n.text.reserve(text.size());
  n.sourceIndices.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (isLineBreak(text[i])) continue;
    if (i == index) n.index = n.text.size();
    n.text.append(text[i]);
    n.sourceIndices.push_back(i);
  }
  if (n.text.isEmpty()) return std::nullopt;
  return n;
}

std::optional<WordLookupResult> WordLookupService::lookupWord(const QString& text,
                                                             qsizetype index) const {
  const auto normalized = _normalizeLookupText(text, index);
  if (!normalized || !segmentationService) return std::nullopt;
  CedictEntryList entries =
      segmentationService->getChineseWordsInSentenceForChar(normalized->index, normalized->text);
  if (entries.empty()) return std::nullopt;
  const qsizetype n = entries.front()->simplified.size();
  const qsizetype lastSource = static_cast<qsizetype>(normalized->sourceIndices.size()) - 1;
  // The range spans the first (longest) headword's UTF-16 length from the tap, clamped to at least
  // the tapped unit and at most the end of the normalized text; for "银\n行" tapped at 0 that is
  // normalized 0..1, source 0 and 2, so endIndex is 3.
  const qsizetype last = std::clamp(normalized->index + n - 1, normalized->index, lastSource);
  WordLookupResult result;
  result.entries = std::move(entries);
  result.startIndex = normalized->sourceIndices[static_cast<std::size_t>(normalized->index)];
  result.endIndex = normalized->sourceIndices[static_cast<std::size_t>(last)] + 1;
  return result;
}

}  // namespace brindle
