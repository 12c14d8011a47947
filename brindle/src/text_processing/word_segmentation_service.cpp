/*
 * Lists dictionary entries whose headwords begin at a position. It takes at most kLookupWindow
 * units from there and folds full-width digits and letters to ASCII. It then walks grapheme
 * cluster boundaries and looks up each prefix that ends on one, stopping at a space or ideographic
 * space.
 */
#include "brindle/src/text_processing/word_segmentation_service.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace brindle {

QString WordSegmentationService::convertFullWidthDigitsAndLettersToNormal(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    // Full-width forms are in the BMP, so surrogate halves (paired or not) pass unchanged.
    const char16_t u = ch.unicode();
    if ((u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) ||
        (u >= 0xFF41 && u <= 0xFF5A)) {
      // Subtracting 0xFEE0 maps each full-width form to its ASCII form, e.g. Ｋ U+FF2B to K U+004B.
      out.append(QChar(char16_t(u - 0xFEE0)));
    } else {
      out.append(ch);
    }
  }
  return out;
}

CedictEntryList WordSegmentationService::getChineseWordsInSentenceForChar(
    qsizetype position, const QString& text) const {
  CedictEntryList result;
  if (text.isEmpty() || position < 0 || position >= text.size() || !cedictService) return result;
  const QString window = convertFullWidthDigitsAndLettersToNormal(
      QStringView(text).sliced(position, std::min(kLookupWindow, text.size() - position)));

  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
  qsizetype start = 0;
  while (start < window.size()) {
    qsizetype end = finder.toNextBoundary();
    // A failed or non-advancing boundary takes the rest of the window as one cluster, so the loop
    // always ends.
    if (end < 0 || end <= start) end = window.size();
    const QStringView cluster = QStringView(window).sliced(start, end - start);
    if (cluster == u" " || cluster == u"\u3000") break;
    const QString prefix = window.first(end);
    // Reversed here and once more at the end: longest prefix first, file order inside.
    const auto entries = cedictService->entriesFor(prefix);
    result.insert(result.end(), entries.rbegin(), entries.rend());
    start = end;
  }
  // For 银行, 银 adds [surname Yin, silver] and 银行 adds [bank], giving [surname Yin, silver, bank],
  // which reverses to [bank, silver, surname Yin].
  std::reverse(result.begin(), result.end());
  return result;
}

}  // namespace brindle
