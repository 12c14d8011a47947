#pragma once
// The operation-list document: insert operations, each a text (or an embedded object) with an
// optional attribute map. A document always ends with a line break; line attributes such as
// "header" sit on the line break that ends their line.

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace corvel::rich_text {

using AttributeValue = std::variant<bool, std::int64_t, QString>;
using Attributes = std::map<QString, AttributeValue>;

inline const QString kBold = QStringLiteral("bold");
inline const QString kItalic = QStringLiteral("italic");
inline const QString kHeader = QStringLiteral("header");

// True when the attribute is present and equal to true.
bool isTrue(const Attributes& attributes, const QString& name);
// The "header" value when it is 1, 2 or 3.
std::optional<int> headingLevel(const Attributes& attributes);

struct Operation {
  QString text;                 // the insert value of a text insert
  std::optional<QString> embed;  // the kind of an embedded object; its length is 1
  Attributes attributes;

  bool isText() const { return !embed.has_value(); }
  qsizetype length() const { return embed ? 1 : text.size(); }
  bool operator==(const Operation&) const = default;
};

class Delta {
 public:
  Delta() = default;

  // Appends a text insert; joins it to the last operation when both are texts with equal
  // attributes; an empty text adds nothing.
  Delta& insert(const QString& text, const Attributes& attributes = {});
  Delta& insertEmbed(const QString& kind, const Attributes& attributes = {});
  Delta& append(const Operation& op);

  const std::vector<Operation>& operations() const { return ops_; }
  // Room for this many operations, so that a long delta grows without copies.
  void reserve(std::size_t count) { ops_.reserve(count); }
  // The operations, moved out; the delta is left empty.
  std::vector<Operation> takeOperations() { return std::exchange(ops_, {}); }
  bool isEmpty() const { return ops_.empty(); }
  // Length in UTF-16 code units (an embedded object counts one).
  qsizetype length() const;
  // The text of all text inserts (embedded objects left out).
  QString text() const;
  // Operations covering [start, start + length), split where needed.
  Delta slice(qsizetype start, qsizetype length) const;

  bool operator==(const Delta&) const = default;

 private:
  std::vector<Operation> ops_;
};

// Where two operation lists part: how many characters (with their attributes) they share
// from the start, and how many more from the end. The two never overlap: together they are at
// most the shorter length.
struct CommonEnds {
  qsizetype prefix = 0;
  qsizetype suffix = 0;
};
CommonEnds commonEnds(const Delta& a, const Delta& b);

// Start offset of each operation, for slicing a long delta without walking it from the start.
std::vector<qsizetype> operationStarts(const Delta& delta);
// Delta::slice of a delta whose operationStarts are given.
Delta sliceIndexed(const Delta& delta, const std::vector<qsizetype>& starts, qsizetype start, qsizetype length);

// A readable form for test messages: [{"insert":"a","attributes":{"bold":true}},...].
QString toDebugString(const Delta& delta);

}  // namespace corvel::rich_text
