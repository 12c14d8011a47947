#pragma once
// Insert rules: each looks at an insertion (text replacing `length` characters at `index`)
// and either gives the change to make or passes. The first rule that answers wins.

#include <functional>
#include <optional>
#include <vector>

#include "platform/rich_text/change.h"
#include "platform/rich_text/delta.h"

namespace corvel::rich_text {

struct InsertRequest {
  const Delta& document;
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

// Line attributes (those of the line break) of the line holding `index`.
Attributes lineAttributesAt(const Delta& document, qsizetype index);
// Inline attributes of the character before `index` within its line; empty at a line start.
Attributes inlineAttributesBefore(const Delta& document, qsizetype index);

}  // namespace corvel::rich_text
