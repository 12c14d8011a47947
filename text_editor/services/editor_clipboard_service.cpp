#include "text_editor/services/editor_clipboard_service.h"

#include <QRegularExpression>

#include <unordered_map>
#include <vector>

#include "platform/async/continue_on_ui.h"
#include "platform/markup/html_tree.h"
#include "platform/registry/run_async.h"
#include "platform/rich_text/rich_text_controller.h"
#include "platform/rich_text/rich_text_document.h"
#include "text_editor/services/clipboard_css.h"
#include "text_editor/services/document_codec.h"

namespace corvel {

using markup::Node;
using rich_text::Attributes;
using rich_text::Delta;

namespace {

// Work limits for one paste's style sheets: selector queries visit at most this many
// elements in all, and the style attributes they write hold at most this many characters in
// all. A sheet beyond them is hostile or absurd; its remaining rules are left out.
constexpr qsizetype kMaxQueryVisits = 4'000'000;
constexpr qsizetype kMaxStyleWrites = 8'000'000;

bool isBlockName(const QString& name) {
  static const QString names[] = {QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("h1"),
                                  QStringLiteral("h2"), QStringLiteral("h3"),  QStringLiteral("li"),
                                  QStringLiteral("ul"), QStringLiteral("ol")};
  for (const QString& n : names)
    if (name == n) return true;
  return false;
}

bool isBlock(const Node& node) { return node.isElement() && isBlockName(node.name()); }

bool isBlankText(const Node& node) { return node.isText() && node.data().trimmed().isEmpty(); }

// The heading level of a word processor's heading paragraph, or 0.
int wordHeadingLevel(const Node& p) {
  static const QRegularExpression headingClass(QStringLiteral("\\bmsoheading([123])\\b"));
  static const QRegularExpression outlineLevel(QStringLiteral("mso-outline-level\\s*:\\s*([123])\\b"));
  // Most paragraphs hold neither word: the expressions run only where they can match.
  const QString cls = p.attribute(QStringLiteral("class")).value_or(QString()).toLower();
  if (cls.contains(u"msoheading")) {
    const QRegularExpressionMatch m = headingClass.match(cls);
    if (m.hasMatch()) return m.capturedView(1).toInt();
  }
  const QString style = p.attribute(QStringLiteral("style")).value_or(QString());
  if (style.contains(u"mso-outline-level")) {
    const QRegularExpressionMatch m = outlineLevel.match(style);
    if (m.hasMatch()) return m.capturedView(1).toInt();
  }
  return 0;
}

bool cancelsBold(const Node& b) {
  static const QRegularExpression normalWeight(QStringLiteral("font-weight\\s*:\\s*(normal|400)\\b"));
  const QString style = b.attribute(QStringLiteral("style")).value_or(QString());
  return style.contains(u"font-weight") && normalWeight.match(style).hasMatch();
}

template <class Fn>
void forEachElement(Node* root, Fn&& fn) {
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n->isElement()) fn(n);
    const auto& children = n->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->get());
  }
}

qsizetype countElements(Node* root) {
  qsizetype count = 0;
  forEachElement(root, [&](Node*) { ++count; });
  return count;
}

// The first `length` units of the operations as a paste keeps them: texts only, with only
// "bold", "italic" and "header" 1 to 3, and with `documentBreaks` line breaks as a document
// keeps them. One pass: a paste of dense markup has hundreds of thousands of operations.
Delta supportedPrefix(const Delta& operations, qsizetype length, bool documentBreaks) {
  // The few attribute sets a paste can keep, built once each.
  std::map<std::tuple<bool, bool, int>, Attributes> kept;
  auto keptFor = [&](const Attributes& a) -> const Attributes& {
    const std::tuple<bool, bool, int> key{rich_text::isTrue(a, rich_text::kBold), rich_text::isTrue(a, rich_text::kItalic),
                                          rich_text::headingLevel(a).value_or(0)};
    auto [it, added] = kept.try_emplace(key);
    if (added) {
      if (std::get<0>(key)) it->second[rich_text::kBold] = true;
      if (std::get<1>(key)) it->second[rich_text::kItalic] = true;
      if (std::get<2>(key)) it->second[rich_text::kHeader] = std::int64_t{std::get<2>(key)};
    }
    return it->second;
  };
  Delta out;
  out.reserve(operations.operations().size());
  qsizetype pos = 0;
  for (const rich_text::Operation& op : operations.operations()) {
    if (pos >= length) break;
    const qsizetype take = std::min(op.length(), length - pos);
    pos += op.length();
    if (!op.isText() || op.text.isEmpty()) continue;
    const QString text = take < op.text.size() ? op.text.left(take) : op.text;
    out.insert(documentBreaks ? rich_text::RichTextDocument::normalizeLineBreaks(text) : text, keptFor(op.attributes));
  }
  return out;
}

QFuture<PasteContent> ready(PasteContent content) { return QtFuture::makeReadyFuture(std::move(content)); }

}  // namespace

Delta EditorClipboardService::_supportedDelta(const Delta& operations) {
  return supportedPrefix(operations, operations.length(), false);
}

QString EditorClipboardService::_inlineStyles(const QString& html) const {
  const Node::Ptr document = styledDocument(html);
  const Node* body = document->body();
  return body ? body->innerHtml() : html;
}

Node::Ptr EditorClipboardService::styledDocument(const QString& html) const {
  Node::Ptr document = markup::parseDocument(html);
  const qsizetype elementCount = countElements(document.get());
  qsizetype visits = 0;
  qsizetype writes = 0;
  bool overBudget = false;
  // Results of selectors that cannot see the styles written meanwhile (no attribute test).
  std::unordered_map<QString, std::vector<Node*>> cache;
  for (Node* sheet : document->querySelectorAll(QStringLiteral("style"))) {
    for (const CssRule& rule : scanCssRules(sheet->textContent())) {
      const QString declarations = rule.declarations.toLower();
      for (const QString& part : rule.selectors.split(u',')) {
        if (overBudget) break;
        const QString selector = part.trimmed();
        const bool cacheable = !selector.contains(u'[');
        std::vector<Node*> found;
        if (auto it = cacheable ? cache.find(selector) : cache.end(); it != cache.end()) {
          found = it->second;
        } else {
          visits += elementCount;
          if (visits > kMaxQueryVisits) {
            overBudget = true;
            break;
          }
          try {
            found = document->querySelectorAll(selector);
          } catch (const markup::SelectorException& e) {
            logger.fine("Unsupported clipboard CSS selector", std::string(e.what()));
            continue;
          }
          if (cacheable) cache.emplace(selector, found);
        }
        for (Node* element : found) {
          const QString style = declarations + u';' + element->attribute(QStringLiteral("style")).value_or(QString());
          writes += style.size();
          if (writes > kMaxStyleWrites) {
            overBudget = true;
            break;
          }
          element->setAttribute(QStringLiteral("style"), style);
        }
      }
      if (overBudget) break;
    }
    if (overBudget) break;
  }
  if (overBudget) logger.fine("Clipboard style sheet too large: its remaining rules are left out");
  forEachElement(document.get(), [](Node* element) {
    if (const auto style = element->attribute(QStringLiteral("style")))
      element->setAttribute(QStringLiteral("style"), style->toLower());
  });
  _normalizeBlocks(document->body());
  return document;
}

void EditorClipboardService::_normalizeBlocks(Node* root) const {
  if (!root) return;
  // Depth first without recursion: a frame per element whose child elements are being
  // handled. What a frame learns of its children decides the replacements one level up.
  struct Frame {
    Node* node;
    std::vector<Node*> children;  // the child elements, copied before any of them changes
    std::size_t next = 0;
    bool holdsBlock = false;      // a block element somewhere below
    bool childrenHoldBlocks = true;  // every child element is a block or a span holding one
  };
  struct Result {
    bool holdsBlock;
    bool isBlockHolder;
  };
  auto enter = [](Node* node) {
    // An empty block whose only child element is a line break gives one line, not two.
    const std::vector<Node*> elements = node->childElements();
    if (isBlock(*node) && elements.size() == 1 && elements[0]->isElement(u"br") &&
        node->textContent().trimmed().isEmpty()) {
      node->removeChild(elements[0]);
    }
    return Frame{node, node->childElements()};
  };
  auto leave = [](Frame& frame) {
    Node* node = frame.node;
    if (frame.holdsBlock) node->removeChildrenIf([](const Node& child) { return isBlankText(child); });
    bool holder = node->isElement(u"div") && !frame.children.empty() && frame.childrenHoldBlocks;
    if (holder) {
      for (const auto& child : node->children()) {
        if (!child->isElement() && !isBlankText(*child)) {
          holder = false;
          break;
        }
      }
    }
    return Result{frame.holdsBlock, holder};
  };

  std::vector<Frame> stack;
  stack.push_back(enter(root));
  while (true) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      stack.push_back(enter(top.children[top.next]));
      continue;
    }
    const Result result = leave(top);
    stack.pop_back();
    if (stack.empty()) break;
    Frame& parent = stack.back();
    Node* child = parent.children[parent.next++];
    // The child is replaced by a heading, or by a span that adds neither bold nor a line.
    QString replacement;
    if (child->isElement(u"p")) {
      if (const int level = wordHeadingLevel(*child)) replacement = QStringLiteral("h") + QString::number(level);
    }
    if (replacement.isEmpty() && child->isElement(u"b") && cancelsBold(*child)) replacement = QStringLiteral("span");
    if (replacement.isEmpty() && result.isBlockHolder) replacement = QStringLiteral("span");
    if (!replacement.isEmpty()) child->setName(replacement);
    const bool block = isBlock(*child);
    parent.holdsBlock = parent.holdsBlock || block || result.holdsBlock;
    if (!block && !(child->isElement(u"span") && result.holdsBlock)) parent.childrenHoldBlocks = false;
  }
}

PasteContent EditorClipboardService::htmlContent(const QString& html) const {
  // The styled body is read as it stands: written out and parsed again as a fragment it
  // would give the same nodes.
  const Node::Ptr styled = styledDocument(html);
  const Node* body = styled->body();
  const DocumentCodec codec;
  const Delta document = body ? codec.fromHtml(*body) : codec.fromHtml(html);
  PasteContent content;
  if (!document.isEmpty()) content.trailingHeading = rich_text::headingLevel(document.operations().back().attributes);
  // The document's last line break is not pasted.
  content.operations = supportedPrefix(document, document.length() - 1, true);
  return content;
}

QFuture<void> EditorClipboardService::paste(rich_text::RichTextController& controller,
                                           std::optional<rich_text::ClipboardContent> given,
                                           std::function<void(const PasteContent&)> beforeApply) const {
  if (controller.readOnly()) return QtFuture::makeReadyFuture();
  const rich_text::TextSelection selection = controller.selection();
  const std::weak_ptr<rich_text::RichTextDocument> document = controller.document();

  std::optional<QString> html;
  std::optional<QString> plainText;
  if (given) {
    html = given->html;
    plainText = given->plainText;
  } else {
    try {
      html = rich_text::RichTextClipboard::html();
    } catch (const std::exception& e) {
      logger.fine("HTML clipboard unavailable", std::string(e.what()));
    }
  }

  QFuture<PasteContent> content;
  if (html && !html->isEmpty()) {
    content = runAsyncOrHere([service = *this, html = *html] { return service.htmlContent(html); });
  } else {
    if (!given) plainText = rich_text::RichTextClipboard::plainText();
    if (!plainText) return QtFuture::makeReadyFuture();
    PasteContent plain;
    const auto& copy = rich_text::RichTextClipboard::lastCopy();
    if (!plainText->isEmpty() && copy && copy->plainText == *plainText) {
      plain.operations = supportedPrefix(copy->operations, copy->operations.length(), true);
    } else {
      plain.operations.insert(rich_text::RichTextDocument::normalizeLineBreaks(*plainText));
    }
    content = ready(std::move(plain));
  }

  return continueOnUi(content, &controller,
                      [&controller, selection, document, beforeApply = std::move(beforeApply)](QFuture<PasteContent> done) {
    PasteContent c = done.takeResult();
    // The user moved on meanwhile: the paste is dropped.
    if (c.operations.isEmpty() || controller.readOnly() || controller.document() != document.lock() ||
        !(controller.selection() == selection)) {
      return;
    }
    if (beforeApply) beforeApply(c);
    const int start = selection.start();
    const int end = selection.end();
    rich_text::Change change;
    const int caret = start + static_cast<int>(c.operations.length());
    change.retain(start).remove(end - start).insert(std::move(c.operations));
    if (c.trailingHeading) {
      // The last pasted line, now joined with the rest of the line after the selection, gets
      // the heading it had in the source: one step of the history with the text.
      const qsizetype lineBreak = controller.document()->toPlainText().indexOf(u'\n', end);
      if (lineBreak >= 0) {
        change.retain(lineBreak - end).retain(1, {{rich_text::kHeader, std::int64_t{*c.trailingHeading}}});
      }
    }
    controller.applyChange(change, rich_text::TextSelection::collapsed(caret));
  });
}

}  // namespace corvel
