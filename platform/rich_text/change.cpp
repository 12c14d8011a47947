#include "platform/rich_text/change.h"

namespace corvel::rich_text {

Change& Change::retain(qsizetype count, const AttributeChanges& attributes) {
  if (count <= 0) return *this;
  ChangeOp op;
  op.kind = ChangeOp::Kind::retain;
  op.count = count;
  op.retainAttributes = attributes;
  ops_.push_back(std::move(op));
  return *this;
}

Change& Change::insert(QString text, Attributes attributes) {
  if (text.isEmpty()) return *this;
  ChangeOp op;
  op.kind = ChangeOp::Kind::insert;
  op.text = std::move(text);
  op.insertAttributes = std::move(attributes);
  ops_.push_back(std::move(op));
  return *this;
}

Change& Change::insert(const Delta& content) { return insert(Delta(content)); }

Change& Change::insert(Delta&& content) {
  std::vector<Operation> ops = content.takeOperations();
  ops_.reserve(ops_.size() + ops.size());
  for (Operation& op : ops)
    if (op.isText()) insert(std::move(op.text), std::move(op.attributes));
  return *this;
}

Change& Change::remove(qsizetype count) {
  if (count <= 0) return *this;
  ChangeOp op;
  op.kind = ChangeOp::Kind::remove;
  op.count = count;
  ops_.push_back(std::move(op));
  return *this;
}

}  // namespace corvel::rich_text
