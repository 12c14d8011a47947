#include "platform/markup/html_split.h"

#include <QString>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace corvel::markup {
namespace {

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }

// Tag names compare without regard to ASCII case, as the tokenizer lowers them. By hand, and
// the lengths first: every tag of a large paste is held against dozens of names.
bool sameName(QStringView a, std::u16string_view b) {
  if (static_cast<std::size_t>(a.size()) != b.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; };
  for (std::size_t i = 0; i < b.size(); ++i)
    if (lower(a[static_cast<qsizetype>(i)].unicode()) != lower(b[i])) return false;
  return true;
}

bool oneOf(QStringView name, std::initializer_list<std::u16string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::u16string_view n) { return sameName(name, n); });
}

bool isVoid(QStringView name) {
  return oneOf(name, {u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed", u"hr", u"img", u"input",
                      u"keygen", u"link", u"meta", u"param", u"source", u"track", u"wbr"});
}

// Elements whose text the tokenizer reads up to their own end tag.
bool isRawText(QStringView name) { return oneOf(name, {u"script", u"style", u"textarea", u"title"}); }

// Elements whose parse depends on more than the elements around them: past one, no cut.
bool endsTheSearch(QStringView name) {
  return oneOf(name, {u"frameset", u"frame", u"table", u"caption", u"colgroup", u"tbody", u"thead", u"tfoot",
                      u"tr", u"td", u"th", u"template", u"svg", u"math", u"plaintext", u"xmp", u"iframe",
                      u"noembed", u"noframes", u"noscript", u"image", u"menuitem", u"isindex", u"select",
                      u"option", u"optgroup"});
}

// What may stand in a document's head: it does not start the body on its own.
bool belongsToTheHead(QStringView name) {
  return oneOf(name, {u"meta", u"link", u"style", u"title", u"base", u"script", u"html", u"head", u"body"});
}

class Scanner {
 public:
  Scanner(QStringView html, qsizetype minPart, bool fragment)
      : html_(html), minPart_(minPart), fragment_(fragment), inBody_(fragment) {}

  std::vector<qsizetype> run() {
    while (at_ < html_.size()) {
      if (html_[at_] != u'<') {
        if (stack_.empty() && !isSpace(html_[at_])) inBody_ = true;
        ++at_;
        continue;
      }
      if (!markup()) break;
    }
    return points_;
  }

 private:
  QChar peek(qsizetype offset) const {
    const qsizetype i = at_ + offset;
    return i < html_.size() ? html_[i] : QChar();
  }

  // Reads the markup at '<'; false ends the search.
  bool markup() {
    if (html_.sliced(at_).startsWith(u"<!--")) return comment();
    const QChar next = peek(1);
    if (next == u'!' || next == u'?') return skipPast(u'>');  // doctype, bogus comment
    if (next == u'/') return endTag();
    if (isAsciiLetter(next)) return startTag();
    ++at_;  // a '<' of the text
    return true;
  }

  bool comment() {
    // "<!-->" and "<!--->" end where they begin.
    for (QStringView abrupt : {QStringView(u"<!-->"), QStringView(u"<!--->")}) {
      if (html_.sliced(at_).startsWith(abrupt)) {
        at_ += abrupt.size();
        return true;
      }
    }
    const qsizetype end = html_.indexOf(u"-->", at_ + 4);
    if (end < 0) return false;
    // A comment the parser ends otherwise ("--!>") is not worth following.
    if (html_.sliced(at_, end - at_).contains(u"--!>")) return false;
    at_ = end + 3;
    return true;
  }

  bool skipPast(QChar c) {
    const qsizetype end = html_.indexOf(c, at_);
    if (end < 0) return false;
    at_ = end + 1;
    return true;
  }

  // The tag's name from `start`; at_ moves past the name.
  QStringView name(qsizetype start) {
    at_ = start;
    while (at_ < html_.size() && !isSpace(html_[at_]) && html_[at_] != u'/' && html_[at_] != u'>') ++at_;
    return html_.sliced(start, at_ - start);
  }

  // Moves past the tag's '>', reading quoted attribute values whole; false at the end of the
  // text.
  bool tagEnd() {
    while (at_ < html_.size()) {
      const QChar c = html_[at_];
      if (c == u'>') {
        ++at_;
        return true;
      }
      ++at_;
      if (c == u'=') {
        while (at_ < html_.size() && isSpace(html_[at_])) ++at_;
        if (at_ < html_.size() && (html_[at_] == u'"' || html_[at_] == u'\'')) {
          const qsizetype close = html_.indexOf(html_[at_], at_ + 1);
          if (close < 0) return false;
          at_ = close + 1;
        }
      }
    }
    return false;
  }

  bool endTag() {
    if (!isAsciiLetter(peek(2))) return skipPast(u'>');  // "</>" or a bogus comment
    const QStringView tag = name(at_ + 2);
    if (!tagEnd()) return false;
    if (sameName(tag, u"body") || sameName(tag, u"html")) return false;
    if (!fragment_ && points_.empty() && sameName(tag, u"head")) return true;
    if (stack_.empty() || !sameName(stack_.back(), std::u16string_view(tag.utf16(), static_cast<std::size_t>(tag.size()))))
      return false;  // misnested or implied: no more cuts
    stack_.pop_back();
    return true;
  }

  bool startTag() {
    const qsizetype start = at_;
    const QStringView tag = name(at_ + 1);
    if (endsTheSearch(tag)) return false;
    const bool documentFrame = sameName(tag, u"html") || sameName(tag, u"head") || sameName(tag, u"body");
    if (documentFrame && (fragment_ || !points_.empty())) return false;
    if (!belongsToTheHead(tag)) inBody_ = true;
    if (stack_.empty() && inBody_ && !documentFrame && start - last_ >= minPart_) {
      points_.push_back(start);
      last_ = start;
    }
    if (!tagEnd()) return false;
    if (sameName(tag, u"body")) inBody_ = true;
    if (documentFrame || isVoid(tag)) return true;
    if (isRawText(tag)) return rawText(tag);
    // "/>" closes nothing on an HTML element.
    stack_.push_back(tag);
    return true;
  }

  // Moves past the raw text and its end tag.
  bool rawText(QStringView tag) {
    const QString close = QStringLiteral("</") + tag.toString();
    qsizetype from = at_;
    while (true) {
      const qsizetype end = html_.indexOf(close, from, Qt::CaseInsensitive);
      if (end < 0) return false;
      const qsizetype after = end + close.size();
      const QChar c = after < html_.size() ? html_[after] : QChar();
      if (isSpace(c) || c == u'/' || c == u'>') {
        // A script's "<!--" can hide its end tag from the tokenizer: not followed here.
        if (sameName(tag, u"script") && html_.sliced(at_, end - at_).contains(u"<!--")) return false;
        at_ = after;
        return tagEnd();
      }
      from = after;
    }
  }

  QStringView html_;
  qsizetype minPart_;
  bool fragment_;
  bool inBody_;
  qsizetype at_ = 0;
  qsizetype last_ = 0;
  std::vector<QStringView> stack_;
  std::vector<qsizetype> points_;
};

}  // namespace

std::vector<qsizetype> htmlSplitPoints(QStringView html, qsizetype minPart, bool fragment) {
  return Scanner(html, std::max<qsizetype>(1, minPart), fragment).run();
}

}  // namespace corvel::markup
