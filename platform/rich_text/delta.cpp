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

namespace {

// The part of `op` (starting at `pos`) that lies in [start, end), appended to `out`.
void appendPart(Delta& out, const Operation& op, qsizetype pos, qsizetype start, qsizetype end) {
  if (op.embed) {
    out.append(op);
    return;
  }
  const qsizetype from = std::max(start, pos) - pos;
  const qsizetype to = std::min(end, pos + op.length()) - pos;
  out.insert(op.text.mid(from, to - from), op.attributes);
}

}  // namespace

Delta Delta::slice(qsizetype start, qsizetype length) const {
  Delta out;
  const qsizetype end = start + length;
  qsizetype pos = 0;
  for (const Operation& op : ops_) {
    const qsizetype opEnd = pos + op.length();
    if (opEnd > start && pos < end) {
      appendPart(out, op, pos, start, end);
    }
    pos = opEnd;
    if (pos >= end) break;
  }
  return out;
}

namespace {

// Walks a delta one stretch at a time: a stretch is a piece of one text operation, or one
// embedded object.
class Walker {
 public:
  explicit Walker(const Delta& d, bool fromEnd) : ops_(d.operations()), fromEnd_(fromEnd) {
    index_ = fromEnd ? static_cast<qsizetype>(ops_.size()) - 1 : 0;
  }
  bool atEnd() const { return index_ < 0 || index_ >= static_cast<qsizetype>(ops_.size()); }
  const Operation& op() const { return ops_[static_cast<std::size_t>(index_)]; }
  qsizetype left() const { return op().length() - used_; }
  // The character `k` places on from the walker's current place (towards its end).
  QChar at(qsizetype k) const {
    const Operation& o = op();
    if (o.embed) return QChar(0xFFFC);
    return fromEnd_ ? o.text[o.text.size() - 1 - used_ - k] : o.text[used_ + k];
  }
  void advance(qsizetype n) {
    used_ += n;
    if (used_ < op().length()) return;
    used_ = 0;
    index_ += fromEnd_ ? -1 : 1;
  }

 private:
  const std::vector<Operation>& ops_;
  bool fromEnd_;
  qsizetype index_ = 0;
  qsizetype used_ = 0;
};

// How many characters two walkers share before they part, at most `limit`.
qsizetype shared(Walker a, Walker b, qsizetype limit) {
  qsizetype n = 0;
  while (n < limit && !a.atEnd() && !b.atEnd()) {
    const Operation& x = a.op();
    const Operation& y = b.op();
    if (x.attributes != y.attributes || x.embed.has_value() != y.embed.has_value()) return n;
    if (x.embed) {
      if (*x.embed != *y.embed) return n;
      ++n;
      a.advance(1);
      b.advance(1);
      continue;
    }
    const qsizetype step = std::min({a.left(), b.left(), limit - n});
    for (qsizetype k = 0; k < step; ++k)
      if (a.at(k) != b.at(k)) return n + k;
    n += step;
    a.advance(step);
    b.advance(step);
  }
  return n;
}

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

CommonEnds commonEnds(const Delta& a, const Delta& b) {
  const qsizetype shorter = std::min(a.length(), b.length());
  CommonEnds ends;
  ends.prefix = shared(Walker(a, false), Walker(b, false), shorter);
  ends.suffix = shared(Walker(a, true), Walker(b, true), shorter - ends.prefix);
  return ends;
}

std::vector<qsizetype> operationStarts(const Delta& delta) {
  std::vector<qsizetype> starts;
  starts.reserve(delta.operations().size());
  qsizetype pos = 0;
  for (const Operation& op : delta.operations()) {
    starts.push_back(pos);
    pos += op.length();
  }
  return starts;
}

Delta sliceIndexed(const Delta& delta, const std::vector<qsizetype>& starts, qsizetype start, qsizetype length) {
  Delta out;
  const qsizetype end = start + length;
  const auto& ops = delta.operations();
  // The last operation that starts at or before `start`.
  auto it = std::upper_bound(starts.begin(), starts.end(), start);
  std::size_t i = it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin() - 1);
  for (; i < ops.size() && starts[i] < end; ++i) {
    const Operation& op = ops[i];
    const qsizetype pos = starts[i];
    const qsizetype opEnd = pos + op.length();
    if (opEnd <= start) continue;
    appendPart(out, op, pos, start, end);
  }
  return out;
}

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
