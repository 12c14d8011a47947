// Selector queries over the element tree: type, universal, #id, .class and attribute
// selectors ([a], [a=v], [a~=v], [a|=v], [a^=v], [a$=v], [a*=v]) in compounds joined by the
// descendant, child (>), next-sibling (+) and subsequent-sibling (~) combinators, in lists
// separated by commas.

#include "platform/markup/html_tree.h"

#include <QRegularExpression>
#include <QStringList>

namespace corvel::markup {

// The message names the whole selector text and the reason, as "Unsupported selector "<text>":
// <reason>".
SelectorException::SelectorException(const QString& selector, const QString& reason)
    : std::invalid_argument(QStringLiteral("Unsupported selector \"%1\": %2").arg(selector, reason).toStdString()) {}

namespace {

// One bracketed test. A null op only requires the attribute to exist. caseInsensitive is set by a
// trailing "i" or "I" before the "]".
struct AttributeTest {
  QString name;
  QChar op;  // 0 for presence, '=' exact, '~' word, '|' prefix with dash, '^', '$', '*'
  QString value;
  bool caseInsensitive = false;
};

// Every part must hold on the same element. The parser lowercases type; ids and classes keep their
// case, and several ids may be given, each of which must equal the element's id.
struct Compound {
  QString type;  // empty or "*" for any
  QStringList ids;
  QStringList classes;
  std::vector<AttributeTest> attributes;
};

// One compound of a complex selector; steps are stored left to right and matched right to left.
struct Step {
  Compound compound;
  QChar combinator;  // to the step before it: ' ', '>', '+', '~'; 0 for the first
};

using Complex = std::vector<Step>;

// A backslash counts as a name character so parseName can consume an escape. Any character from
// U+0080 up counts as well.
bool isNameChar(QChar c) {
  return c.isLetterOrNumber() || c == u'-' || c == u'_' || c.unicode() >= 0x80 || c == u'\\';
}

// Recursive-descent parser over text_, advancing pos_. Any error throws SelectorException carrying
// the whole text. text_ is a reference, so a Parser must not outlive the string it was given.
class Parser {
 public:
  explicit Parser(const QString& text) : text_(text) {}

  // Splits on commas, allowing spaces around them. "", "a," and "a,,b" all fail. "a , b" gives two
  // complexes.
  std::vector<Complex> parseList() {
    std::vector<Complex> list;
    skipSpace();
    if (atEnd()) fail(QStringLiteral("empty selector"));
    while (true) {
      list.push_back(parseComplex());
      skipSpace();
      if (atEnd()) break;
      if (peek() != u',') fail(QStringLiteral("unexpected \"%1\"").arg(peek()));
      ++pos_;
      skipSpace();
      if (atEnd()) fail(QStringLiteral("empty selector after a comma"));
    }
    return list;
  }

 private:
  [[noreturn]] void fail(const QString& reason) { throw SelectorException(text_, reason); }
  bool atEnd() const { return pos_ >= text_.size(); }
  QChar peek() const { return atEnd() ? QChar() : text_[pos_]; }
  // Reports whether any white space was consumed; parseComplex uses this to tell a descendant
  // combinator from two compounds that simply touch.
  bool skipSpace() {
    const qsizetype start = pos_;
    while (!atEnd() && peek().isSpace()) ++pos_;
    return pos_ > start;
  }

  // A backslash is dropped and the next character is taken literally, even one that is not a name
  // character: "a\.b" yields "a.b". An empty name fails with its position.
  QString parseName() {
    QString name;
    while (!atEnd() && isNameChar(peek())) {
      if (peek() == u'\\') {
        ++pos_;
        if (atEnd()) fail(QStringLiteral("escape at the end"));
      }
      name += text_[pos_++];
    }
    if (name.isEmpty()) fail(QStringLiteral("a name was expected at %1").arg(pos_));
    return name;
  }

  // "div > p span" gives the steps div (no combinator), p ('>') and span (' '). A combinator needs
  // no spaces around it ("a>b"), but "a)" fails because neither a combinator nor white space
  // separates the parts.
  Complex parseComplex() {
    Complex steps;
    steps.push_back({parseCompound(), QChar()});
    while (true) {
      const bool space = skipSpace();
      if (atEnd() || peek() == u',') break;
      QChar comb = u' ';
      if (peek() == u'>' || peek() == u'+' || peek() == u'~') {
        comb = peek();
        ++pos_;
        skipSpace();
      } else if (!space) {
        fail(QStringLiteral("unexpected \"%1\"").arg(peek()));
      }
      steps.push_back({parseCompound(), comb});
    }
    return steps;
  }

  // The type is optional, but a compound needs at least one part. "#x" is valid, while a lone ","
  // or a missing compound after a combinator fails.
  Compound parseCompound() {
    Compound c;
    bool any = false;
    if (peek() == u'*') {
      c.type = QStringLiteral("*");
      ++pos_;
      any = true;
    } else if (!atEnd() && isNameChar(peek())) {
      c.type = parseName().toLower();
      any = true;
    }
    while (!atEnd()) {
      const QChar ch = peek();
      if (ch == u'#') {
        ++pos_;
        c.ids << parseName();
      } else if (ch == u'.') {
        ++pos_;
        c.classes << parseName();
      } else if (ch == u'[') {
        ++pos_;
        c.attributes.push_back(parseAttribute());
      } else if (ch == u':') {
        fail(QStringLiteral("pseudo-classes and pseudo-elements are not supported"));
      } else if (ch == u'|') {
        fail(QStringLiteral("namespaces are not supported"));
      } else {
        break;
      }
      any = true;
    }
    if (!any) {
      if (atEnd()) fail(QStringLiteral("a selector was expected at the end"));
      fail(QStringLiteral("unexpected \"%1\"").arg(peek()));
    }
    return c;
  }

  // Called just after "[". The value is either a quoted string, in which a backslash takes the
  // next character literally, or a bare name, which must not be empty. "[a=b i]" sets the case
  // flag.
  AttributeTest parseAttribute() {
    AttributeTest t;
    skipSpace();
    t.name = parseName().toLower();
    skipSpace();
    if (peek() == u']') {
      ++pos_;
      return t;
    }
    QChar op = peek();
    if (op == u'=') {
      ++pos_;
    } else if (op == u'~' || op == u'|' || op == u'^' || op == u'$' || op == u'*') {
      ++pos_;
      if (peek() != u'=') fail(QStringLiteral("\"=\" expected"));
      ++pos_;
    } else {
      fail(QStringLiteral("unexpected \"%1\" in an attribute selector").arg(op));
    }
    t.op = op;
    skipSpace();
    if (peek() == u'"' || peek() == u'\'') {
      const QChar quote = text_[pos_++];
      while (!atEnd() && peek() != quote) {
        if (peek() == u'\\') ++pos_;
        if (!atEnd()) t.value += text_[pos_++];
      }
      if (atEnd()) fail(QStringLiteral("unclosed string"));
      ++pos_;
    } else {
      t.value = parseName();
    }
    skipSpace();
    if (peek() == u'i' || peek() == u'I') {
      t.caseInsensitive = true;
      ++pos_;
      skipSpace();
    }
    if (peek() != u']') fail(QStringLiteral("\"]\" expected"));
    ++pos_;
    return t;
  }

  // Bound to the caller's string; see the Parser note above.
  const QString& text_;
  qsizetype pos_ = 0;
};

// The five ASCII white-space characters that separate words in class and ~= values. QChar::isSpace
// would also accept other Unicode spaces.
bool isHtmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }

// Whether the white-space separated list holds the word; no list is built, as this runs for
// every element a query visits.
bool holdsWord(QStringView list, QStringView word, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
  // Walks each run of non-space characters and compares it in place. Empty words never match, so
  // runs of spaces are harmless.
  qsizetype i = 0;
  const qsizetype n = list.size();
  while (i < n) {
    while (i < n && isHtmlSpace(list[i])) ++i;
    const qsizetype start = i;
    while (i < n && !isHtmlSpace(list[i])) ++i;
    if (i > start && list.mid(start, i - start).compare(word, cs) == 0) return true;
  }
  return false;
}

// A missing attribute never matches. ~=, ^=, $= and *= with an empty value never match. |= matches
// the exact value or the value followed by '-': [lang|=en] matches "en" and "en-GB" but not
// "english".
bool matchesAttribute(const Node& el, const AttributeTest& t) {
  const std::optional<QString> v = el.attribute(t.name);
  if (!v) return false;
  if (t.op.isNull()) return true;
  const Qt::CaseSensitivity cs = t.caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
  switch (t.op.unicode()) {
    case u'=': return v->compare(t.value, cs) == 0;
    case u'~':
      return !t.value.isEmpty() && holdsWord(*v, t.value, cs);
    case u'|': return v->compare(t.value, cs) == 0 || v->startsWith(t.value + u'-', cs);
    case u'^': return !t.value.isEmpty() && v->startsWith(t.value, cs);
    case u'$': return !t.value.isEmpty() && v->endsWith(t.value, cs);
    case u'*': return !t.value.isEmpty() && v->contains(t.value, cs);
  }
  return false;
}


// Non-element nodes never match. A missing id attribute compares unequal to any id, so it fails
// the test. Class words are matched case-sensitively.
bool matchesCompound(const Node& el, const Compound& c) {
  if (!el.isElement()) return false;
  if (!c.type.isEmpty() && c.type != u"*" && el.name() != c.type) return false;
  for (const QString& id : c.ids)
    if (el.attribute(QStringLiteral("id")) != id) return false;
  if (!c.classes.isEmpty()) {
    const std::optional<QString> have = el.attribute(QStringLiteral("class"));
    if (!have) return false;
    for (const QString& cls : c.classes)
      if (!holdsWord(*have, cls)) return false;
  }
  for (const AttributeTest& t : c.attributes)
    if (!matchesAttribute(el, t)) return false;
  return true;
}

// Scans the parent's children up to el, remembering the last element seen. The result is null for
// a parentless node or for the first element child.
const Node* previousElement(const Node& el) {
  const Node* parent = el.parent();
  if (!parent) return nullptr;
  const Node* prev = nullptr;
  for (const auto& child : parent->children()) {
    if (child.get() == &el) return prev;
    if (child->isElement()) prev = child.get();
  }
  return nullptr;
}

// Matches the steps up to `index` with `el` standing for step `index`. The search is bounded
// by the tree's size times the number of steps.
bool matchesFrom(const Node& el, const Complex& steps, std::size_t index) {
  // For "div p" at index 1, el must match p, and then its element ancestors are tried as div.
  // inScope stops the walk at the first non-element ancestor. The last branch handles '~' by
  // trying each earlier element sibling in turn.
  if (!matchesCompound(el, steps[index].compound)) return false;
  if (index == 0) return true;
  const QChar comb = steps[index].combinator;
  auto inScope = [](const Node* n) { return n && n->isElement(); };
  if (comb == u'>') {
    const Node* p = el.parent();
    return inScope(p) && matchesFrom(*p, steps, index - 1);
  }
  if (comb == u' ') {
    for (const Node* p = el.parent(); inScope(p); p = p->parent())
      if (matchesFrom(*p, steps, index - 1)) return true;
    return false;
  }
  if (comb == u'+') {
    const Node* s = previousElement(el);
    return s && matchesFrom(*s, steps, index - 1);
  }
  for (const Node* s = previousElement(el); s; s = previousElement(*s))
    if (matchesFrom(*s, steps, index - 1)) return true;
  return false;
}

}  // namespace

// Comments and at-rules are rejected before parsing. The walk is an iterative pre-order traversal
// of the descendants only, not this node itself. Children are pushed in reverse so they pop in
// document order. matchesFrom may still look at ancestors above this node.
std::vector<Node*> Node::querySelectorAll(const QString& selectors) const {
  if (selectors.contains(u"/*") || selectors.contains(u"<!--") || selectors.contains(u"-->"))
    throw SelectorException(selectors, QStringLiteral("comments are not supported"));
  if (selectors.trimmed().startsWith(u'@'))
    throw SelectorException(selectors, QStringLiteral("at-rules are not selectors"));
  const std::vector<Complex> list = Parser(selectors).parseList();
  std::vector<Node*> found;
  std::vector<const Node*> stack;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->isElement()) {
      for (const Complex& c : list) {
        // The first complex that matches is enough, so an element is listed once even when several
        // selectors in the list match it.
        if (matchesFrom(*n, c, c.size() - 1)) {
          // The query is const, but the result hands out mutable nodes.
          found.push_back(const_cast<Node*>(n));
          break;
        }
      }
    }
    for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back(it->get());
  }
  return found;
}

// Runs the full query and takes the first match in document order; no match gives nullptr.
Node* Node::querySelector(const QString& selectors) const {
  const std::vector<Node*> all = querySelectorAll(selectors);
  return all.empty() ? nullptr : all.front();
}

}  // namespace corvel::markup
