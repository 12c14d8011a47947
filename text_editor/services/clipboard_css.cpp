#include "text_editor/services/clipboard_css.h"

namespace corvel {

std::vector<CssRule> scanCssRules(QStringView sheet) {
  // The same matches as a left-to-right search for "([^{}]+)\{([^{}]+)\}", without the
  // regular expression's retries at every position of a long run that leads nowhere.
  std::vector<CssRule> rules;
  const qsizetype n = sheet.size();
  auto runEnd = [&](qsizetype from) {
    while (from < n && sheet[from] != u'{' && sheet[from] != u'}') ++from;
    return from;
  };
  qsizetype pos = 0;
  while (pos < n) {
    const qsizetype selectorEnd = runEnd(pos);
    // A rule needs a non-empty selector run closed by "{", then a non-empty declaration run
    // closed by "}".
    if (selectorEnd > pos && selectorEnd < n && sheet[selectorEnd] == u'{') {
      const qsizetype bodyStart = selectorEnd + 1;
      const qsizetype bodyEnd = runEnd(bodyStart);
      if (bodyEnd > bodyStart && bodyEnd < n && sheet[bodyEnd] == u'}') {
        rules.push_back({sheet.mid(pos, selectorEnd - pos).toString(),
                         sheet.mid(bodyStart, bodyEnd - bodyStart).toString()});
        pos = bodyEnd + 1;
        continue;
      }
      // No match starts anywhere in this selector run: go on at the brace after it.
      pos = bodyStart;
      continue;
    }
    // An empty run or one not followed by "{": no match starts in it.
    pos = selectorEnd < n ? selectorEnd + 1 : n;
  }
  return rules;
}

}  // namespace corvel
