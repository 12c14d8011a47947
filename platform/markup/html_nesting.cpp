#include "platform/markup/html_nesting.h"

#include <QHash>
#include <QStringView>

#include <vector>

namespace corvel::markup {
namespace {

bool isOneOf(QStringView name, std::initializer_list<const char16_t*> names) {
  for (const char16_t* n : names)
    if (name == QStringView(n)) return true;
  return false;
}

bool isVoid(QStringView name) {
  return isOneOf(name, {u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed", u"frame", u"hr",
                        u"img", u"input", u"keygen", u"link", u"meta", u"param", u"source", u"track", u"wbr"});
}

// Elements whose content the tokenizer reads as text up to their own end tag.
bool isRawText(QStringView name) {
  return isOneOf(name, {u"script", u"style", u"xmp", u"iframe", u"noembed", u"noframes", u"noscript", u"textarea",
                        u"title", u"plaintext"});
}

bool isHeading(QStringView name) {
  return name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6';
}

// Start tags that end an open paragraph (the parser closes a "p" in scope before them).
bool closesParagraph(QStringView name) {
  return isHeading(name) ||
         isOneOf(name, {u"address", u"article", u"aside", u"blockquote", u"center", u"details", u"dialog",
                        u"dir", u"div", u"dl", u"fieldset", u"figcaption", u"figure", u"footer", u"form",
                        u"header", u"hgroup", u"li", u"main", u"menu", u"nav", u"ol", u"p", u"pre",
                        u"section", u"summary", u"table", u"ul", u"dd", u"dt"});
}

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isTagSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

struct OpenElement {
  QString name;
  QString startTag;
  bool kept;
};

}  // namespace

QString boundHtmlNesting(const QString& html, int maxDepth) {
  // Fewer tags than the bound cannot nest deeper than it.
  if (html.count(u'<') <= maxDepth) return html;

  const qsizetype n = html.size();
  QString out;
  out.reserve(n);
  qsizetype copied = 0;
  auto copyUpTo = [&](qsizetype end) {
    out += QStringView(html).mid(copied, end - copied);
    copied = end;
  };

  std::vector<OpenElement> open;
  QHash<QString, int> keptTags;  // start tags of the kept open elements
  int keptDepth = 0;
  int foreignDepth = 0;  // open svg and math elements: there "/>" closes an element

  // Closes the innermost open element; a dropped one is written empty here.
  auto closeTop = [&] {
    OpenElement& top = open.back();
    if (top.kept) {
      --keptDepth;
      if (--keptTags[top.startTag] == 0) keptTags.remove(top.startTag);
    } else {
      out += top.startTag + QStringLiteral("</") + top.name + u'>';
    }
    if (top.name == u"svg" || top.name == u"math") --foreignDepth;
    open.pop_back();
  };

  qsizetype i = 0;
  while (i < n) {
    const qsizetype lt = html.indexOf(u'<', i);
    if (lt < 0) break;
    const QStringView rest = QStringView(html).mid(lt);
    if (rest.startsWith(u"<!--")) {
      const qsizetype end = html.indexOf(QStringLiteral("-->"), lt + 4);
      i = end < 0 ? n : end + 3;
      continue;
    }
    if (rest.size() > 1 && (rest[1] == u'!' || rest[1] == u'?')) {
      const qsizetype end = html.indexOf(u'>', lt + 2);
      i = end < 0 ? n : end + 1;
      continue;
    }
    const bool endTag = rest.size() > 1 && rest[1] == u'/';
    const qsizetype nameStart = lt + (endTag ? 2 : 1);
    if (nameStart >= n || !isAsciiLetter(html[nameStart])) {
      i = lt + 1;
      continue;
    }
    qsizetype p = nameStart;
    while (p < n && !isTagSpace(html[p]) && html[p] != u'/' && html[p] != u'>') ++p;
    const QString name = html.mid(nameStart, p - nameStart).toLower();
    // The tag ends at the first ">" outside a quoted attribute value.
    QChar quote;
    bool afterEquals = false;
    for (; p < n; ++p) {
      const QChar c = html[p];
      if (!quote.isNull()) {
        if (c == quote) quote = QChar();
      } else if (c == u'>') {
        break;
      } else if (afterEquals && (c == u'"' || c == u'\'')) {
        quote = c;
        afterEquals = false;
      } else if (c == u'=') {
        afterEquals = true;
      } else if (!isTagSpace(c)) {
        afterEquals = false;
      }
    }
    if (p >= n) break;  // a tag cut off by the end of the text is no tag
    const qsizetype tagEnd = p + 1;
    i = tagEnd;

    if (endTag) {
      qsizetype match = static_cast<qsizetype>(open.size()) - 1;
      while (match >= 0 && open[static_cast<std::size_t>(match)].name != name) --match;
      if (match < 0) continue;
      const bool keptMatch = open[static_cast<std::size_t>(match)].kept;
      copyUpTo(lt);
      while (static_cast<qsizetype>(open.size()) > match) closeTop();
      if (!keptMatch) copied = tagEnd;  // written empty instead
      continue;
    }

    if (isRawText(name)) {
      // Read as text up to its end tag, which is left as it stands.
      if (name == u"plaintext") break;
      const qsizetype close = html.indexOf(QStringLiteral("</") + name, tagEnd, Qt::CaseInsensitive);
      i = close < 0 ? n : close;
      continue;
    }
    const bool selfClosing = html[p - 1] == u'/';
    if (isVoid(name) || (selfClosing && foreignDepth > 0)) continue;

    // The parser's implied end tags, where they matter most: a paragraph, list item or
    // heading ends before the next one.
    if (!open.empty()) {
      const QString& top = open.back().name;
      if ((top == u"p" && closesParagraph(name)) || (top == u"li" && name == u"li") ||
          ((top == u"dd" || top == u"dt") && (name == u"dd" || name == u"dt")) ||
          (isHeading(top) && isHeading(name))) {
        copyUpTo(lt);
        closeTop();
      }
    }

    OpenElement element{name, html.mid(lt, tagEnd - lt), true};
    if (keptDepth >= maxDepth && (keptTags.contains(element.startTag) || keptDepth >= 2 * maxDepth)) {
      element.kept = false;
      copyUpTo(lt);
      copied = tagEnd;
    }
    if (element.kept) {
      ++keptDepth;
      ++keptTags[element.startTag];
    }
    if (name == u"svg" || name == u"math") ++foreignDepth;
    open.push_back(std::move(element));
  }
  copyUpTo(n);
  // The end of the text closes what is still open.
  while (!open.empty()) closeTop();
  return out;
}

}  // namespace corvel::markup
