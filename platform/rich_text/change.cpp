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

Change& Change::insert(const QString& text, const Attributes& attributes) {
  if (text.isEmpty()) return *this;
  ChangeOp op;
  op.kind = ChangeOp::Kind::insert;
  op.text = text;
  op.insertAttributes = attributes;
  ops_.push_back(std::move(op));
  return *this;
}

Change& Change::insert(const Delta& content) {
  for (const Operation& op : content.operations())
    if (op.isText()) insert(op.text, op.attributes);
  return *this;
}

Change& Change::insert(Delta&& content) {
  std::vector<Operation> ops = content.takeOperations();
  ops_.reserve(ops_.size() + ops.size());
  for (Operation& op : ops) {
    if (!op.isText() || op.text.isEmpty()) continue;
    ChangeOp insert;
    insert.kind = ChangeOp::Kind::insert;
    insert.text = std::move(op.text);
    insert.insertAttributes = std::move(op.attributes);
    ops_.push_back(std::move(insert));
  }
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
