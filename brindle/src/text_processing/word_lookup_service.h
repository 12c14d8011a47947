#pragma once
// Looks a tapped position of a displayed text up: drops line breaks, finds the words that
// start there and maps the longest match back onto the displayed text.

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "brindle/src/text_processing/word_segmentation_service.h"

namespace brindle {

struct NormalizedLookupText {
  QString text;  // without line breaks
  qsizetype index = 0;
  std::vector<qsizetype> sourceIndices;  // position in the given text of each unit of `text`
};

struct WordLookupResult {
  CedictEntryList entries;  // longest headword first
  qsizetype startIndex = 0;
  qsizetype endIndex = 0;  // exclusive
};

class WordLookupService {
 public:
  explicit WordLookupService(std::shared_ptr<const WordSegmentationService> segmentationService)
      : segmentationService(std::move(segmentationService)) {}

  // The words that start at `index` (a UTF-16 position in `text`) and the range of `text`
  // the longest covers; none on a line break, outside the text or where no word starts.
  std::optional<WordLookupResult> lookupWord(const QString& text, qsizetype index) const;

  static std::optional<NormalizedLookupText> _normalizeLookupText(const QString& text,
                                                                 qsizetype index);

  std::shared_ptr<const WordSegmentationService> segmentationService;
};

}  // namespace brindle
