#pragma once
// Insert rules: each looks at an insertion (text replacing `length` characters at `index`)
// and either gives the change to make or passes. The first rule that answers wins.

#include <functional>
#include <optional>
#include <vector>

#include "platform/rich_text/change.h"
#include "platform/rich_text/delta.h"

namespace corvel::rich_text {

// What the rules read of the document around an insertion. A long document answers from the
// position, without walking its operations from the start.
class InsertContext {
 public:
  virtual ~InsertContext() = default;
  // Position of the line break that ends the line holding `index`.
  virtual qsizetype lineEnd(qsizetype index) const = 0;
  // Line attributes (those of the line break) of the line holding `index`.
  virtual Attributes lineAttributesAt(qsizetype index) const = 0;
  // Inline attributes of the character before `index` within its line; empty at a line start.
  virtual Attributes inlineAttributesBefore(qsizetype index) const = 0;
};

// The context of a document given as its operation list.
class DeltaInsertContext : public InsertContext {
 public:
  explicit DeltaInsertContext(const Delta& document) : document_(document) {}
  qsizetype lineEnd(qsizetype index) const override;
  Attributes lineAttributesAt(qsizetype index) const override;
  Attributes inlineAttributesBefore(qsizetype index) const override;

 private:
  const Delta& document_;
};

struct InsertRequest {
  const InsertContext& document;
  qsizetype index;
  qsizetype length;
  QString text;
};

using InsertRule = std::function<std::optional<Change>(const InsertRequest&)>;

// The document's rules, in order:
// 1. text holding line breaks inside a line with a line style gives the new lines that style;
// 2. a line break inside a styled line keeps the style on both halves;
// 3. a line break at the end of a heading line starts a line without heading;
// 4. inserted text takes the inline styles (bold, italic) of the text before it;
// 5. any other insertion is a plain insert.
std::vector<InsertRule> documentInsertRules();

// Position of the line break that ends the line holding `index`.
qsizetype lineEnd(const Delta& document, qsizetype index);
// Line attributes (those of the line break) of the line holding `index`.
Attributes lineAttributesAt(const Delta& document, qsizetype index);
// Inline attributes of the character before `index` within its line; empty at a line start.
Attributes inlineAttributesBefore(const Delta& document, qsizetype index);
// Only the inline attributes ("bold", "italic") of a map.
Attributes inlineOnly(const Attributes& attributes);

}  // namespace corvel::rich_text
