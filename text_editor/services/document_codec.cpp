#include "text_editor/services/document_codec.h"

#include <QStringList>

#include "platform/markup/html_tree.h"
#include "platform/markup/markdown_inline.h"

namespace corvel {

using rich_text::Attributes;
using rich_text::Delta;

namespace {

constexpr QChar kByteOrderMark(0xFEFF);

// The text without a leading byte-order mark: it marks the encoding and is no character of
// the document.
QStringView withoutByteOrderMark(const QString& text) {
  return text.startsWith(kByteOrderMark) ? QStringView(text).mid(1) : QStringView(text);
}

QString headingPrefix(const Attributes& attributes) {
  const auto it = attributes.find(rich_text::kHeader);
  if (it == attributes.end() || !std::holds_alternative<std::int64_t>(it->second)) return QString();
  switch (std::get<std::int64_t>(it->second)) {
    case 1: return QStringLiteral("# ");
    case 2: return QStringLiteral("## ");
    case 3: return QStringLiteral("### ");
    default: return QString();
  }
}

// The blanks of "\\s" in a regular expression.
bool isBlank(QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Whether "property\\s*:\\s*" followed by a value `accepts` occurs anywhere in the style. Found
// by hand: a paste of dense markup asks this of hundreds of thousands of elements.
template <class Accept>
bool declares(QStringView style, QStringView property, Accept accepts) {
  for (qsizetype at = style.indexOf(property); at >= 0; at = style.indexOf(property, at + 1)) {
    qsizetype i = at + property.size();
    while (i < style.size() && isBlank(style[i])) ++i;
    if (i >= style.size() || style[i] != u':') continue;
    ++i;
    while (i < style.size() && isBlank(style[i])) ++i;
    if (accepts(style.sliced(i))) return true;
  }
  return false;
}

// "font-weight\\s*:\\s*(bold|[6-9]00)"
bool declaresBold(QStringView style) {
  return declares(style, u"font-weight", [](QStringView v) {
    return v.startsWith(u"bold") || (v.size() >= 3 && v[0] >= u'6' && v[0] <= u'9' && v[1] == u'0' && v[2] == u'0');
  });
}

// "font-style\\s*:\\s*italic"
bool declaresItalic(QStringView style) {
  return declares(style, u"font-style", [](QStringView v) { return v.startsWith(u"italic"); });
}

bool isLineTerminator(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// "^(#{1,3}) (.*)$" where "." matches no line terminator: the level, or 0.
int matchHeading(const QString& line, QString* content) {
  int hashes = 0;
  while (hashes < line.size() && hashes < 4 && line[hashes] == u'#') ++hashes;
  if (hashes < 1 || hashes > 3 || hashes >= line.size() || line[hashes] != u' ') return 0;
  const QString rest = line.mid(hashes + 1);
  for (QChar c : rest)
    if (isLineTerminator(c)) return 0;
  *content = rest;
  return hashes;
}

// Text from the HTML reader keeps its line breaks as lines of the document; a line break
// carries no inline style.
void insertText(Delta& operations, const QString& text, const Attributes& attributes) {
  qsizetype start = 0;
  while (start < text.size()) {
    const qsizetype nl = text.indexOf(u'\n', start);
    if (nl < 0) {
      operations.insert(text.mid(start), attributes);
      break;
    }
    operations.insert(text.mid(start, nl - start), attributes);
    Attributes lineAttributes = attributes;
    lineAttributes.erase(rich_text::kBold);
    lineAttributes.erase(rich_text::kItalic);
    operations.insert(QStringLiteral("\n"), lineAttributes);
    start = nl + 1;
  }
}

}  // namespace

QString DocumentCodec::escape(const QString& run) {
  QString out;
  out.reserve(run.size());
  for (QChar c : run) {
    const char16_t u = c.unicode();
    // The line and paragraph separators are written as references too: read back raw they
    // would stop a heading line from being a heading.
    const bool keep = (u > 127 && u != 0x2028 && u != 0x2029) || (u >= '0' && u <= '9') ||
                      (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (keep) {
      out += c;
      continue;
    }
    // "&#" code ";" by hand: a long document has millions of these.
    char16_t digits[8];
    int n = 0;
    for (int v = u; n == 0 || v > 0; v /= 10) digits[n++] = char16_t(u'0' + v % 10);
    out += u'&';
    out += u'#';
    while (n > 0) out += QChar(digits[--n]);
    out += u';';
  }
  return out;
}

QString DocumentCodec::toMarkdown(const Delta& document) const {
  QStringList lines;
  QString buffer;
  for (const rich_text::Operation& op : document.operations()) {
    if (!op.isText()) continue;
    const QStringList pieces = op.text.split(u'\n');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
      if (i > 0) {
        lines << headingPrefix(op.attributes) + buffer;
        buffer.clear();
      }
      if (pieces[i].isEmpty()) continue;
      QString run = escape(pieces[i]);
      if (rich_text::isTrue(op.attributes, rich_text::kItalic)) run = QStringLiteral("<em>") + run + QStringLiteral("</em>");
      if (rich_text::isTrue(op.attributes, rich_text::kBold)) run = QStringLiteral("<strong>") + run + QStringLiteral("</strong>");
      buffer += run;
    }
  }
  // A well-formed document ends with a line break; text after the last one still counts.
  if (!buffer.isEmpty()) lines << buffer;
  return lines.join(u'\n');
}

Delta DocumentCodec::fromMarkdown(const QString& text) const {
  Delta operations;
  for (QStringView view : withoutByteOrderMark(text).split(u'\n')) {
    QString line = view.toString();
    // Files written on Windows end their lines with CR LF: the CR is not part of the line.
    if (line.endsWith(u'\r')) line.chop(1);
    QString content = line;
    const int level = matchHeading(line, &content);
    if (!content.isEmpty()) {
      const markup::Node::Ptr fragment = markup::parseFragment(markup::markdownInlineToHtml(content));
      appendNodes(*fragment, operations, {});
    }
    Attributes lineAttributes;
    if (level > 0) lineAttributes[rich_text::kHeader] = std::int64_t{level};
    operations.insert(QStringLiteral("\n"), lineAttributes);
  }
  return operations;
}

Delta DocumentCodec::fromPlainText(const QString& text) const {
  Delta operations;
  operations.insert(withoutByteOrderMark(text).toString() + u'\n');
  return operations;
}

std::optional<markup::MarkdownConstructs> DocumentCodec::unkeptMarkdown(const QString& asRead,
                                                                         const QString& asStored) const {
  const QByteArray read = asRead.toUtf8();
  if (markup::sameShownHtml(markup::markdownDocumentToHtml(read), markup::markdownDocumentToHtml(asStored.toUtf8())))
    return std::nullopt;
  return markup::markdownConstructs(read);
}

PlainTextForm DocumentCodec::plainTextForm(const QString& text) {
  PlainTextForm form;
  form.byteOrderMark = text.startsWith(kByteOrderMark);
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') break;
    if (text[i] == u'\r') {
      form.lineEnd = i + 1 < text.size() && text[i + 1] == u'\n' ? QStringLiteral("\r\n") : QStringLiteral("\r");
      break;
    }
  }
  return form;
}

QString DocumentCodec::toPlainTextFile(const QString& plainText, const PlainTextForm& form) {
  QString out;
  if (form.byteOrderMark) out += kByteOrderMark;
  if (form.lineEnd == u'\n') return out + plainText;
  out.reserve(out.size() + plainText.size() + plainText.count(u'\n') * (form.lineEnd.size() - 1));
  for (qsizetype start = 0;;) {
    const qsizetype lf = plainText.indexOf(u'\n', start);
    if (lf < 0) {
      out += QStringView(plainText).mid(start);
      return out;
    }
    out += QStringView(plainText).mid(start, lf - start);
    out += form.lineEnd;
    start = lf + 1;
  }
}

Delta DocumentCodec::fromHtml(const QString& html) const { return fromHtml(*markup::parseFragment(html)); }

Delta DocumentCodec::fromHtml(const markup::Node& fragment) const {
  Delta operations;
  appendNodes(fragment, operations, {});
  if (operations.isEmpty() || !operations.operations().back().isText() ||
      !operations.operations().back().text.endsWith(u'\n')) {
    operations.insert(QStringLiteral("\n"));
  }
  return operations;
}

bool DocumentCodec::hasFormatting(const Delta& document) const {
  for (const rich_text::Operation& op : document.operations()) {
    if (rich_text::isTrue(op.attributes, rich_text::kBold) || rich_text::isTrue(op.attributes, rich_text::kItalic) ||
        rich_text::headingLevel(op.attributes))
      return true;
  }
  return false;
}

void DocumentCodec::appendNodes(const markup::Node& parent, Delta& operations,
                                const Attributes& inherited) const {
  for (const auto& child : parent.children()) {
    if (child->isText()) {
      if (!child->data().isEmpty()) insertText(operations, child->data(), inherited);
    } else if (child->isElement()) {
      appendElement(*child, operations, inherited);
    }
  }
}

void DocumentCodec::appendElement(const markup::Node& element, Delta& operations,
                                  const Attributes& inherited) const {
  const QString& name = element.name();
  if (name == u"script" || name == u"style" || name == u"meta" || name == u"head") return;
  if (name == u"br") {
    operations.insert(QStringLiteral("\n"));
    return;
  }
  const QString style = element.attribute(QStringLiteral("style")).value_or(QString());
  Attributes attributes = inherited;
  if (name == u"strong" || name == u"b" || declaresBold(style)) attributes[rich_text::kBold] = true;
  if (name == u"em" || name == u"i" || declaresItalic(style)) attributes[rich_text::kItalic] = true;
  appendNodes(element, operations, attributes);
  if (name == u"p" || name == u"div" || name == u"li") {
    operations.insert(QStringLiteral("\n"));
  } else if (name == u"h1" || name == u"h2" || name == u"h3") {
    operations.insert(QStringLiteral("\n"), {{rich_text::kHeader, std::int64_t{name[1].digitValue()}}});
  }
}

}  // namespace corvel
