#pragma once
// The rules of a clipboard style sheet, found in one linear pass: a run of text without
// braces (the selector list), "{", a run without braces (the declarations), "}". Text that
// does not fit, such as the head of an at-rule whose block holds further rules, is passed by,
// so a rule nested in it is still found.

#include <QString>
#include <QStringView>

#include <vector>

namespace corvel {

struct CssRule {
  QString selectors;
  QString declarations;
  bool operator==(const CssRule&) const = default;
};

std::vector<CssRule> scanCssRules(QStringView sheet);

}  // namespace corvel
