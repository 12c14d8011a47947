#include "platform/rich_text/delta.h"

#include <QStringList>

#include <algorithm>

namespace corvel::rich_text {

bool isTrue(const Attributes& attributes, const QString& name) {
  const auto it = attributes.find(name);
  return it != attributes.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
}

std::optional<int> headingLevel(const Attributes& attributes) {
  const auto it = attributes.find(kHeader);
  if (it == attributes.end() || !std::holds_alternative<std::int64_t>(it->second)) return std::nullopt;
  const std::int64_t level = std::get<std::int64_t>(it->second);
  if (level < 1 || level > 3) return std::nullopt;
  return static_cast<int>(level);
}

Delta& Delta::insert(const QString& text, const Attributes& attributes) {
  if (text.isEmpty()) return *this;
  if (!ops_.empty() && ops_.back().isText() && ops_.back().attributes == attributes) {
    ops_.back().text += text;
  } else {
    ops_.push_back(Operation{text, std::nullopt, attributes});
  }
  return *this;
}

Delta& Delta::insertEmbed(const QString& kind, const Attributes& attributes) {
  ops_.push_back(Operation{QString(), kind, attributes});
  return *this;
}

Delta& Delta::append(const Operation& op) {
  if (op.embed) return insertEmbed(*op.embed, op.attributes);
  return insert(op.text, op.attributes);
}

qsizetype Delta::length() const {
  qsizetype n = 0;
  for (const Operation& op : ops_) n += op.length();
  return n;
}

QString Delta::text() const {
  QString out;
  for (const Operation& op : ops_)
    if (op.isText()) out += op.text;
  return out;
}

Delta Delta::slice(qsizetype start, qsizetype length) const {
  Delta out;
  const qsizetype end = start + length;
  qsizetype pos = 0;
  for (const Operation& op : ops_) {
    const qsizetype opEnd = pos + op.length();
    if (opEnd > start && pos < end) {
      if (op.embed) {
        out.append(op);
      } else {
        const qsizetype from = std::max(start, pos) - pos;
        const qsizetype to = std::min(end, opEnd) - pos;
        out.insert(op.text.mid(from, to - from), op.attributes);
      }
    }
    pos = opEnd;
    if (pos >= end) break;
  }
  return out;
}

namespace {

QString quoted(const QString& s) {
  QString out = QStringLiteral("\"");
  for (QChar c : s) {
    if (c == u'"' || c == u'\\') out += u'\\';
    if (c == u'\n') out += QStringLiteral("\\n");
    else if (c.unicode() < 32) out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QChar(u'0'));
    else out += c;
  }
  return out + u'"';
}

}  // namespace

QString toDebugString(const Delta& delta) {
  QStringList parts;
  for (const Operation& op : delta.operations()) {
    QString s = op.embed ? QStringLiteral("{\"insert\":{\"%1\":true}").arg(*op.embed)
                         : QStringLiteral("{\"insert\":") + quoted(op.text);
    if (!op.attributes.empty()) {
      QStringList attrs;
      for (const auto& [key, value] : op.attributes) {
        QString v;
        if (std::holds_alternative<bool>(value)) v = std::get<bool>(value) ? QStringLiteral("true") : QStringLiteral("false");
        else if (std::holds_alternative<std::int64_t>(value)) v = QString::number(std::get<std::int64_t>(value));
        else v = quoted(std::get<QString>(value));
        attrs << quoted(key) + u':' + v;
      }
      s += QStringLiteral(",\"attributes\":{") + attrs.join(u',') + u'}';
    }
    parts << s + u'}';
  }
  return u'[' + parts.join(u',') + u']';
}

}  // namespace corvel::rich_text
