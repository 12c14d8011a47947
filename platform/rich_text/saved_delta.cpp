#include "platform/rich_text/saved_delta.h"

namespace corvel::rich_text {

void SavedDelta::reset(Delta saved, bool documentEquals) {
  saved_ = std::move(saved);
  starts_ = operationStarts(saved_);
  length_ = saved_.length();
  prefix_ = documentEquals ? length_ : 0;
  suffix_ = documentEquals ? length_ : 0;
  prefixExact_ = false;
  suffixExact_ = false;
}

void SavedDelta::noteChange(const DocumentChange& change, qsizetype documentLength) {
  const qsizetype from = change.position;
  const qsizetype before = documentLength - change.charsAdded + change.charsRemoved;
  // The first difference stays where it was while the change lies after it.
  if (from < prefix_) {
    prefix_ = from;
    prefixExact_ = false;
  } else if (from == prefix_) {
    prefixExact_ = false;
  }
  // Likewise the last, counted from the end.
  const qsizetype untouched = before - from - change.charsRemoved;
  if (untouched < suffix_) {
    suffix_ = untouched;
    suffixExact_ = false;
  } else if (untouched == suffix_) {
    suffixExact_ = false;
  }
}

bool SavedDelta::differs(const RichTextDocument& document) {
  const qsizetype length = document.length();
  if (length != length_) return true;
  if (prefix_ + suffix_ >= length) return false;
  // Of equal length, a known difference at either end still stands.
  if (prefixExact_ || suffixExact_) return true;
  const qsizetype count = length - prefix_ - suffix_;
  const CommonEnds ends = commonEnds(document.slice(prefix_, count), sliceIndexed(saved_, starts_, prefix_, count));
  if (ends.prefix == count) {
    prefix_ = suffix_ = length;
    return false;
  }
  prefix_ += ends.prefix;
  suffix_ += ends.suffix;
  prefixExact_ = suffixExact_ = true;
  return true;
}

}  // namespace corvel::rich_text
