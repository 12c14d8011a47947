#include "platform/rich_text/insert_rules.h"

namespace corvel::rich_text {

namespace {

// The character at `index` and its operation's attributes; none past the end.
std::optional<std::pair<QChar, Attributes>> charAt(const Delta& document, qsizetype index) {
  qsizetype pos = 0;
  for (const Operation& op : document.operations()) {
    const qsizetype end = pos + op.length();
    if (index < end) {
      if (op.embed) return std::make_pair(QChar(0xFFFC), op.attributes);
      return std::make_pair(op.text[index - pos], op.attributes);
    }
    pos = end;
  }
  return std::nullopt;
}

}  // namespace

// Position of the line break that ends the line holding `index`.
qsizetype lineEnd(const Delta& document, qsizetype index) {
  qsizetype pos = 0;
  for (const Operation& op : document.operations()) {
    const qsizetype end = pos + op.length();
    if (op.isText() && end > index) {
      const qsizetype nl = op.text.indexOf(u'\n', std::max<qsizetype>(0, index - pos));
      if (nl >= 0) return pos + nl;
    }
    pos = end;
  }
  return document.length() - 1;
}

Attributes inlineOnly(const Attributes& a) {
  Attributes out;
  for (const QString& name : {kBold, kItalic}) {
    const auto it = a.find(name);
    if (it != a.end()) out[name] = it->second;
  }
  return out;
}

namespace {

Change plainInsert(const InsertRequest& r, const Attributes& newlineAttributes, const Attributes& textAttributes) {
  Change change;
  change.retain(r.index).remove(r.length);
  qsizetype start = 0;
  while (start <= r.text.size()) {
    const qsizetype nl = r.text.indexOf(u'\n', start);
    const QString piece = r.text.mid(start, nl < 0 ? -1 : nl - start);
    change.insert(piece, textAttributes);
    if (nl < 0) break;
    change.insert(QStringLiteral("\n"), newlineAttributes);
    start = nl + 1;
  }
  return change;
}

}  // namespace

qsizetype DeltaInsertContext::lineEnd(qsizetype index) const { return corvel::rich_text::lineEnd(document_, index); }
Attributes DeltaInsertContext::lineAttributesAt(qsizetype index) const {
  return corvel::rich_text::lineAttributesAt(document_, index);
}
Attributes DeltaInsertContext::inlineAttributesBefore(qsizetype index) const {
  return corvel::rich_text::inlineAttributesBefore(document_, index);
}

Attributes lineAttributesAt(const Delta& document, qsizetype index) {
  const auto c = charAt(document, lineEnd(document, index));
  return c ? c->second : Attributes{};
}

Attributes inlineAttributesBefore(const Delta& document, qsizetype index) {
  if (index <= 0) return {};
  const auto c = charAt(document, index - 1);
  if (!c || c->first == u'\n') return {};
  return inlineOnly(c->second);
}

std::vector<InsertRule> documentInsertRules() {
  std::vector<InsertRule> rules;
  // 1. Several lines pasted or typed into a styled line take its style.
  rules.push_back([](const InsertRequest& r) -> std::optional<Change> {
    if (!r.text.contains(u'\n') || r.text == u"\n") return std::nullopt;
    const Attributes line = r.document.lineAttributesAt(r.index);
    if (line.empty()) return std::nullopt;
    return plainInsert(r, line, r.document.inlineAttributesBefore(r.index));
  });
  // 2. A line break inside a styled line keeps the style on both halves.
  rules.push_back([](const InsertRequest& r) -> std::optional<Change> {
    if (r.text != u"\n") return std::nullopt;
    if (r.document.lineEnd(r.index + r.length) == r.index + r.length) return std::nullopt;
    const Attributes line = r.document.lineAttributesAt(r.index);
    if (line.empty()) return std::nullopt;
    Change change;
    change.retain(r.index).remove(r.length).insert(QStringLiteral("\n"), line);
    return change;
  });
  // 3. At the end of a heading the new line is a plain one.
  rules.push_back([](const InsertRequest& r) -> std::optional<Change> {
    if (r.text != u"\n") return std::nullopt;
    const qsizetype end = r.document.lineEnd(r.index + r.length);
    if (end != r.index + r.length) return std::nullopt;
    const Attributes line = r.document.lineAttributesAt(r.index);
    if (!headingLevel(line)) return std::nullopt;
    Change change;
    change.retain(r.index).remove(r.length).insert(QStringLiteral("\n"), line);
    change.retain(1, {{kHeader, std::nullopt}});
    return change;
  });
  // 4. Text takes the inline style of the text before it.
  rules.push_back([](const InsertRequest& r) -> std::optional<Change> {
    if (r.text.contains(u'\n')) return std::nullopt;
    const Attributes before = r.document.inlineAttributesBefore(r.index);
    if (before.empty()) return std::nullopt;
    Change change;
    change.retain(r.index).remove(r.length).insert(r.text, before);
    return change;
  });
  // 5. Everything else.
  rules.push_back([](const InsertRequest& r) -> std::optional<Change> { return plainInsert(r, {}, {}); });
  return rules;
}

}  // namespace corvel::rich_text
