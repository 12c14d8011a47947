#pragma once
// A small HTML element tree: documents and fragments parsed by the HTML5 parsing rules,
// selector queries (a CSS subset) and the inner-HTML writer.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace corvel::markup {

enum class NodeType { document, element, text, comment };

class Node {
 public:
  using Ptr = std::unique_ptr<Node>;

  ~Node();  // iterative: deep trees do not exhaust the stack
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  static Ptr makeDocument();
  // An element named in lower case; HTML elements carry the XHTML namespace.
  static Ptr makeElement(const QString& name);
  static Ptr makeText(const QString& text);
  static Ptr makeComment(const QString& data);

  NodeType type() const { return type_; }
  bool isElement() const { return type_ == NodeType::element; }
  bool isElement(QStringView name) const { return type_ == NodeType::element && name_ == name; }
  bool isText() const { return type_ == NodeType::text; }
  // The element's lower-case name; empty for other nodes.
  const QString& name() const { return name_; }
  // Turns the element into one of another name in place, keeping its attributes and children.
  void setName(const QString& name) { name_ = name.toLower(); }
  // Text of a text node, data of a comment.
  const QString& data() const { return data_; }
  void setData(const QString& data) { data_ = data; }

  const std::vector<std::pair<QString, QString>>& attributes() const { return attributes_; }
  std::optional<QString> attribute(const QString& name) const;
  void setAttribute(const QString& name, const QString& value);
  void removeAttribute(const QString& name);

  Node* parent() const { return parent_; }
  const std::vector<Ptr>& children() const { return children_; }
  std::vector<Node*> childNodes() const;
  std::vector<Node*> childElements() const;
  Node* appendChild(Ptr child);
  Node* insertChild(std::size_t index, Ptr child);
  // The child taken out of this node; null when it is not a child.
  Ptr removeChild(Node* child);
  // Puts the new node where the old child was and gives the old one back.
  Ptr replaceChild(Node* oldChild, Ptr newChild);
  std::size_t indexOf(const Node* child) const;
  // Removes every child the predicate holds for, in one pass.
  void removeChildrenIf(const std::function<bool(const Node&)>& predicate);

  // The text of every text node below, in document order.
  QString textContent() const;
  // The first "body" element below (documents); null when none.
  Node* body() const;

  // Elements below this node (in document order) matched by a selector list; throws
  // SelectorException for a selector outside the supported subset.
  std::vector<Node*> querySelectorAll(const QString& selectors) const;
  Node* querySelector(const QString& selectors) const;

  // The HTML serialisation of the children.
  QString innerHtml() const;
  QString outerHtml() const;

 private:
  friend class ParsedTreeBuilder;  // fills nodes straight from the parser's tree
  explicit Node(NodeType type) : type_(type) {}

  NodeType type_;
  QString name_;
  QString data_;
  std::vector<std::pair<QString, QString>> attributes_;
  std::vector<Ptr> children_;
  Node* parent_ = nullptr;
};

// A selector the query does not support (pseudo-classes, pseudo-elements, comments,
// at-rules, namespaces) or cannot read.
class SelectorException : public std::invalid_argument {
 public:
  explicit SelectorException(const QString& selector, const QString& reason);
};

// A whole HTML document (html, head, body are made when missing).
Node::Ptr parseDocument(const QString& html);
// A fragment read as the content of a body element; its top-level nodes are the children of
// the returned document node.
Node::Ptr parseFragment(const QString& html);

}  // namespace corvel::markup
