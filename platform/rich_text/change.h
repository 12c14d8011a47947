#pragma once
// A change to a document in retain / insert / delete form. Retains may set attributes (a
// value) or remove them (no value); an inserted "\n" carries the attributes of the line it
// ends.

#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "platform/rich_text/delta.h"

namespace corvel::rich_text {

using AttributeChanges = std::map<QString, std::optional<AttributeValue>>;

struct ChangeOp {
  enum class Kind { retain, insert, remove };
  Kind kind = Kind::retain;
  qsizetype count = 0;       // retain and remove
  QString text;              // insert
  Attributes insertAttributes;
  AttributeChanges retainAttributes;
};

class Change {
 public:
  Change& retain(qsizetype count, const AttributeChanges& attributes = {});
  Change& insert(QString text, Attributes attributes = {});
  Change& insert(const Delta& content);
  Change& insert(Delta&& content);
  Change& remove(qsizetype count);

  const std::vector<ChangeOp>& operations() const { return ops_; }
  bool isEmpty() const { return ops_.empty(); }

 private:
  std::vector<ChangeOp> ops_;
};

}  // namespace corvel::rich_text
