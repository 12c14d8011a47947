#pragma once
// Finds the dictionary words that start at a position of a clean text (no line breaks).

#include <QString>

#include <memory>

#include "brindle/src/dict/cedict_service.h"

namespace brindle {

class WordSegmentationService {
 public:
  explicit WordSegmentationService(std::shared_ptr<const CedictService> cedictService)
      : cedictService(std::move(cedictService)) {}

  // Every entry whose headword starts at `position`, longest headword first and, for one
  // headword, in file order. Looks at most kLookupWindow code units ahead.
  CedictEntryList getChineseWordsInSentenceForChar(qsizetype position, const QString& text) const;

  // Full-width digits and Latin letters become their ASCII forms; everything else stays.
  static QString convertFullWidthDigitsAndLettersToNormal(QStringView text);

  static constexpr qsizetype kLookupWindow = 19;

  std::shared_ptr<const CedictService> cedictService;
};

}  // namespace brindle
