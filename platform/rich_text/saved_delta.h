#pragma once
// An operation list a document was loaded from or saved as, and whether the document still
// equals it, kept from each change: only what the changes touched since the last comparison
// is ever compared, so the answer costs what the change costs, not what the document costs.

#include <vector>

#include "platform/rich_text/delta.h"
#include "platform/rich_text/rich_text_document.h"

namespace corvel::rich_text {

class SavedDelta {
 public:
  const Delta& delta() const { return saved_; }
  // A new saved state; `documentEquals` when the document is that state right now.
  void reset(Delta saved, bool documentEquals);
  // Each change of the document, as it reports it, in order.
  void noteChange(const DocumentChange& change, qsizetype documentLength);
  // The document's operation list differs from the saved one.
  bool differs(const RichTextDocument& document);

 private:
  Delta saved_;
  std::vector<qsizetype> starts_;
  qsizetype length_ = 0;
  // The document and the saved list agree in their first prefix_ and last suffix_
  // characters; an exact end is known to be followed by a character that differs.
  qsizetype prefix_ = 0;
  qsizetype suffix_ = 0;
  bool prefixExact_ = false;
  bool suffixExact_ = false;
};

}  // namespace corvel::rich_text
