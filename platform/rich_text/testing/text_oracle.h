#pragma once
// What a comparison of two whole texts finds, for tests to hold a document's change reports to.

#include <QString>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace corvel::rich_text::text_oracle {

// The end, in `after`, of the stretch where the texts differ: the common start found first,
// then the common end of what is left.
inline int changedEnd(const QString& before, const QString& after) {
  const qsizetype shorter = std::min(before.size(), after.size());
  qsizetype prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  return static_cast<int>(after.size() - suffix);
}

// Every character of a text document, each block's text with a line break after it.
inline QString wholeText(const QTextDocument& document) {
  QString text;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) text += block.text() + u'\n';
  return text;
}

}  // namespace corvel::rich_text::text_oracle
