#include "platform/markup/html_tree.h"

#include <gumbo.h>

#include "platform/markup/character_stand_ins.h"
#include "platform/markup/html_nesting.h"
#include "platform/markup/html_split.h"
#include "platform/threads/thread_start.h"

#include <QByteArray>
#include <QThread>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <string_view>
#include <unordered_map>

namespace corvel::markup {

Node::~Node() {
  // Children are taken apart level by level so that a deeply nested tree is freed without
  // one stack frame per level.
  std::vector<Ptr> pending = std::move(children_);
  while (!pending.empty()) {
    Ptr node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children_) pending.push_back(std::move(child));
    node->children_.clear();
  }
}

Node::Ptr Node::makeDocument() { return Ptr(new Node(NodeType::document)); }

Node::Ptr Node::makeElement(const QString& name) {
  Ptr node(new Node(NodeType::element));
  node->name_ = name.toLower();
  return node;
}

Node::Ptr Node::makeText(const QString& text) {
  Ptr node(new Node(NodeType::text));
  node->data_ = text;
  return node;
}

Node::Ptr Node::makeComment(const QString& data) {
  Ptr node(new Node(NodeType::comment));
  node->data_ = data;
  return node;
}

std::optional<QString> Node::attribute(const QString& name) const {
  for (const auto& [key, value] : attributes_)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return std::nullopt;
}

void Node::setAttribute(const QString& name, const QString& value) {
  for (auto& [key, v] : attributes_) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      v = value;
      return;
    }
  }
  attributes_.emplace_back(name.toLower(), value);
}

void Node::removeAttribute(const QString& name) {
  std::erase_if(attributes_, [&](const auto& a) { return a.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::vector<Node*> Node::childNodes() const {
  std::vector<Node*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

std::vector<Node*> Node::childElements() const {
  std::vector<Node*> out;
  for (const auto& c : children_)
    if (c->isElement()) out.push_back(c.get());
  return out;
}

Node* Node::appendChild(Ptr child) { return insertChild(children_.size(), std::move(child)); }

Node* Node::insertChild(std::size_t index, Ptr child) {
  if (child->parent_) child = child->parent_->removeChild(child.get());
  child->parent_ = this;
  Node* raw = child.get();
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(std::min(index, children_.size())),
                   std::move(child));
  return raw;
}

std::size_t Node::indexOf(const Node* child) const {
  for (std::size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child) return i;
  return children_.size();
}

Node::Ptr Node::removeChild(Node* child) {
  const std::size_t i = indexOf(child);
  if (i == children_.size()) return nullptr;
  Ptr out = std::move(children_[i]);
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
  out->parent_ = nullptr;
  return out;
}

void Node::removeChildrenIf(const std::function<bool(const Node&)>& predicate) {
  std::erase_if(children_, [&](const Ptr& child) { return predicate(*child); });
}

Node::Ptr Node::replaceChild(Node* oldChild, Ptr newChild) {
  const std::size_t i = indexOf(oldChild);
  if (i == children_.size()) return nullptr;
  Ptr old = removeChild(oldChild);
  insertChild(i, std::move(newChild));
  return old;
}

namespace {

// Visits the nodes below `root` in document order without recursion.
template <class Fn>
void forEachDescendant(const Node* root, Fn&& fn) {
  std::vector<const Node*> stack;
  for (auto it = root->children().rbegin(); it != root->children().rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (!fn(node)) continue;
    for (auto it = node->children().rbegin(); it != node->children().rend(); ++it)
      stack.push_back(it->get());
  }
}

}  // namespace

QString Node::textContent() const {
  if (type_ == NodeType::text) return data_;
  QString out;
  forEachDescendant(this, [&](const Node* n) {
    if (n->isText()) out += n->data();
    return true;
  });
  return out;
}

Node* Node::body() const {
  Node* found = nullptr;
  forEachDescendant(this, [&](const Node* n) {
    if (found) return false;
    if (n->isElement(u"body")) found = const_cast<Node*>(n);
    return !found;
  });
  return found;
}

// ---- Serialisation --------------------------------------------------------------------

namespace {

bool isVoidElement(QStringView name) {
  static const char16_t* const names[] = {u"area", u"base", u"basefont", u"bgsound", u"br", u"col",
                                          u"embed", u"frame", u"hr", u"img", u"input", u"keygen",
                                          u"link", u"meta", u"param", u"source", u"track", u"wbr"};
  for (const char16_t* n : names)
    if (name == QStringView(n)) return true;
  return false;
}

bool isRawTextParent(const Node* parent) {
  if (!parent || !parent->isElement()) return false;
  static const char16_t* const names[] = {u"style", u"script", u"xmp", u"iframe",
                                          u"noembed", u"noframes", u"plaintext"};
  for (const char16_t* n : names)
    if (parent->name() == QStringView(n)) return true;
  return false;
}

void escapeInto(QString& out, const QString& text, bool attributeMode) {
  for (QChar c : text) {
    switch (c.unicode()) {
      case u'&': out += u"&amp;"; break;
      case 0xA0: out += u"&nbsp;"; break;
      case u'"':
        if (attributeMode) out += u"&quot;";
        else out += c;
        break;
      case u'<':
        if (!attributeMode) out += u"&lt;";
        else out += c;
        break;
      case u'>':
        if (!attributeMode) out += u"&gt;";
        else out += c;
        break;
      default: out += c;
    }
  }
}

// Writes the children of `root` (and `root` itself when `withRoot`), without recursion.
QString serialize(const Node* root, bool withRoot) {
  QString out;
  struct Item {
    const Node* node;
    bool closing;
  };
  std::vector<Item> stack;
  if (withRoot) {
    stack.push_back({root, false});
  } else {
    for (auto it = root->children().rbegin(); it != root->children().rend(); ++it)
      stack.push_back({it->get(), false});
  }
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const Node* n = item.node;
    if (item.closing) {
      out += QStringLiteral("</") + n->name() + u'>';
      continue;
    }
    switch (n->type()) {
      case NodeType::text:
        if (isRawTextParent(n->parent())) out += n->data();
        else escapeInto(out, n->data(), false);
        break;
      case NodeType::comment:
        out += QStringLiteral("<!--") + n->data() + QStringLiteral("-->");
        break;
      case NodeType::document:
        for (auto it = n->children().rbegin(); it != n->children().rend(); ++it)
          stack.push_back({it->get(), false});
        break;
      case NodeType::element: {
        out += u'<' + n->name();
        for (const auto& [key, value] : n->attributes()) {
          out += u' ' + key + QStringLiteral("=\"");
          escapeInto(out, value, true);
          out += u'"';
        }
        out += u'>';
        if (isVoidElement(n->name())) break;
        stack.push_back({n, true});
        for (auto it = n->children().rbegin(); it != n->children().rend(); ++it)
          stack.push_back({it->get(), false});
        break;
      }
    }
  }
  return out;
}

}  // namespace

QString Node::innerHtml() const { return serialize(this, false); }
QString Node::outerHtml() const { return serialize(this, true); }

// ---- Parsing ------------------------------------------------------------------------

namespace {

// The parser sees no element nested deeper than this (and a few beyond it for distinct ones).
constexpr int kMaxParsedNesting = 256;
// Texts are parsed in parts of at least this many characters, on at most this many threads.
constexpr qsizetype kMinParsedPart = 128 * 1024;
constexpr int kMaxParseThreads = 8;
// A last guard for what the parser nests on its own: deeper elements are attached at this
// depth, so the text stays and the tree stays flat enough for every walker.
constexpr int kMaxDepth = 4096;

}  // namespace

// Builds the tree from gumbo's: names of known tags and of repeated attributes are shared
// strings, and children go straight to their parent (the parser has already lowered the
// names and dropped repeated attributes), so a large paste costs little beyond its nodes.
class ParsedTreeBuilder {
 public:
  explicit ParsedTreeBuilder(const CharacterStandIns& standIns) : standIns_(standIns) {}

  void convertChildren(const GumboNode* source, Node* target) {
    struct Item {
      const GumboNode* source;
      Node* target;
      int depth;
    };
    std::vector<Item> stack{{source, target, 0}};
    std::vector<Item> next;
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      const GumboVector* children = nullptr;
      if (item.source->type == GUMBO_NODE_DOCUMENT) children = &item.source->v.document.children;
      else if (item.source->type == GUMBO_NODE_ELEMENT || item.source->type == GUMBO_NODE_TEMPLATE)
        children = &item.source->v.element.children;
      if (!children || children->length == 0) continue;
      // Past the depth guard many nodes share one target: reserving for each would copy its
      // list again and again.
      if (item.target->children_.empty()) item.target->children_.reserve(children->length);
      next.clear();
      for (unsigned i = 0; i < children->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children->data[i]);
        switch (child->type) {
          case GUMBO_NODE_TEXT:
          case GUMBO_NODE_WHITESPACE:
          case GUMBO_NODE_CDATA:
            append(item.target, leaf(NodeType::text, child->v.text.text));
            break;
          case GUMBO_NODE_COMMENT:
            append(item.target, leaf(NodeType::comment, child->v.text.text));
            break;
          case GUMBO_NODE_ELEMENT:
          case GUMBO_NODE_TEMPLATE: {
            if (item.depth >= kMaxDepth) {
              next.push_back({child, item.target, kMaxDepth});
              break;
            }
            next.push_back({child, append(item.target, element(child->v.element)), item.depth + 1});
            break;
          }
          case GUMBO_NODE_DOCUMENT:
            break;
        }
      }
      // Children of a node are handled after all its direct children exist.
      for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
    }
  }

  // Moves every child of `from` to the end of `into`.
  static void adoptChildren(Node& from, Node* into) {
    into->children_.reserve(into->children_.size() + from.children_.size());
    for (Node::Ptr& child : from.children_) append(into, std::move(child));
    from.children_.clear();
  }

 private:
  static Node* append(Node* parent, Node::Ptr child) {
    child->parent_ = parent;
    parent->children_.push_back(std::move(child));
    return parent->children_.back().get();
  }

  QString text(const char* utf8) const {
    QString t = QString::fromUtf8(utf8);
    standIns_.restore(t);
    return t;
  }

  Node::Ptr leaf(NodeType type, const char* utf8) const {
    Node::Ptr node(new Node(type));
    node->data_ = text(utf8);
    return node;
  }

  Node::Ptr element(const GumboElement& el) {
    Node::Ptr node(new Node(NodeType::element));
    node->name_ = elementName(el);
    node->attributes_.reserve(el.attributes.length);
    for (unsigned a = 0; a < el.attributes.length; ++a) {
      const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[a]);
      node->attributes_.emplace_back(attributeName(attr->name), text(attr->value));
    }
    return node;
  }

  static QString elementName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN && element.tag < GUMBO_TAG_LAST) {
      static const std::vector<QString> known = [] {
        std::vector<QString> names;
        for (int t = 0; t < GUMBO_TAG_LAST; ++t)
          names.push_back(QString::fromUtf8(gumbo_normalized_tagname(static_cast<GumboTag>(t))));
        return names;
      }();
      return known[element.tag];
    }
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, static_cast<qsizetype>(piece.length)).toLower();
  }

  QString attributeName(const char* name) {
    const std::string_view key(name);
    if (auto it = attributeNames_.find(key); it != attributeNames_.end()) return it->second;
    // Names a hostile paste makes up by the thousand are not kept.
    QString value = QString::fromUtf8(name).toLower();
    if (attributeNames_.size() < 64) attributeNames_.emplace(key, value);
    return value;
  }

  const CharacterStandIns& standIns_;
  std::unordered_map<std::string_view, QString> attributeNames_;  // keys point into the parser's tree
};

namespace {

struct GumboResult {
  GumboOutput* output = nullptr;
  GumboOptions options = kGumboDefaultOptions;
  ~GumboResult() {
    if (output) gumbo_destroy_output(&options, output);
  }
};

// One part of the text, as a document or as the content of a body element.
Node::Ptr parsePart(QStringView part, bool fragment, const CharacterStandIns& standIns) {
  const QByteArray bytes = part.toUtf8();
  GumboResult result;
  result.options.max_errors = 0;
  if (fragment) {
    result.options.fragment_context = GUMBO_TAG_BODY;
    result.options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  result.output = gumbo_parse_with_options(&result.options, bytes.constData(),
                                           static_cast<size_t>(bytes.size()));
  Node::Ptr document = Node::makeDocument();
  if (!result.output) return document;
  // A fragment's nodes sit inside the html element gumbo makes as the context's stand-in.
  ParsedTreeBuilder(standIns).convertChildren(fragment ? result.output->root : result.output->document,
                                              document.get());
  return document;
}

}  // namespace

Node::Ptr parseInParts(const QString& html, bool fragment, qsizetype minPart, int threads) {
  QString input = boundHtmlNesting(html, kMaxParsedNesting);
  const CharacterStandIns standIns = CharacterStandIns::hide(input);
  // Most texts are small: one part, parsed here.
  if (threads <= 1 || input.size() < 2 * minPart) return parsePart(input, fragment, standIns);
  std::vector<qsizetype> starts{0};
  for (qsizetype at : htmlSplitPoints(input, std::max(minPart, input.size() / threads), fragment))
    starts.push_back(at);
  starts.push_back(input.size());
  const std::size_t partCount = starts.size() - 1;
  std::vector<Node::Ptr> parts(partCount);
  std::vector<std::exception_ptr> errors(partCount);
  auto run = [&](std::size_t k) {
    try {
      const QStringView part = QStringView(input).sliced(starts[k], starts[k + 1] - starts[k]);
      parts[k] = parsePart(part, fragment || k > 0, standIns);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  std::vector<std::jthread> workers;
  for (std::size_t k = 1; k < partCount; ++k) {
    try {
      workers.push_back(threads::startThread([&run, k] { run(k); }));
    } catch (const std::system_error&) {
      run(k);  // no thread to be had: this one parses the part itself
    }
  }
  run(0);
  for (std::jthread& worker : workers) worker.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  Node::Ptr document = std::move(parts[0]);
  Node* into = fragment ? document.get() : document->body();
  if (!into) into = document.get();
  for (std::size_t k = 1; k < partCount; ++k) ParsedTreeBuilder::adoptChildren(*parts[k], into);
  return document;
}

namespace {

// A large text is cut where its parts parse the same on their own, and they are parsed side
// by side: the parser itself runs on one thread only.
Node::Ptr parse(const QString& html, bool fragment) {
  static const int threads = std::clamp(QThread::idealThreadCount(), 1, kMaxParseThreads);
  return parseInParts(html, fragment, kMinParsedPart, threads);
}

}  // namespace

Node::Ptr parseDocument(const QString& html) { return parse(html, false); }
Node::Ptr parseFragment(const QString& html) { return parse(html, true); }

}  // namespace corvel::markup
