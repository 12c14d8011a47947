/*
 * Renders markdown to HTML with md4c in GitHub's dialect, counts the constructs a document holds,
 * and compares two HTML texts as a browser would show them. Renderer and counter share one
 * dialect, so counts describe the parse that produced the HTML. sameShownHtml reads both texts
 * through ShownCharacters, which folds white space runs to one space and drops them beside
 * paragraph and heading tags.
 */
#include "platform/markup/markdown_document.h"

#include <md4c-html.h>
#include <md4c.h>

#include <cstring>
#include <string_view>

namespace corvel::markup {
namespace {

constexpr unsigned kDialect = MD_DIALECT_GITHUB;

// md_html hands its output over in pieces; each is appended to the QByteArray passed as userdata.
void collect(const MD_CHAR* text, MD_SIZE size, void* userdata) {
  static_cast<QByteArray*>(userdata)->append(text, static_cast<qsizetype>(size));
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// "<p>", "</p>", "<h1>" … "</h6>" with or without the slash.
bool isTextBlockTag(std::string_view tag, bool closing) {
  const std::string_view open = closing ? "</" : "<";
  if (!tag.starts_with(open)) return false;
  tag.remove_prefix(open.size());
  if (tag == "p>") return true;
  return tag.size() == 3 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6' && tag[2] == '>';
}

// Five bytes hold the longest closing tag sought, "</h6>"; for "</p>x" the '>' is at 3 and "</p>"
// is tested.
bool startsTextBlockClose(std::string_view rest) {
  if (!rest.starts_with("</")) return false;
  const std::size_t gt = rest.substr(0, 5).find('>');
  return gt != std::string_view::npos && isTextBlockTag(rest.substr(0, gt + 1), true);
}

// The characters of an HTML text as shown: white space as sameShownHtml() counts it.
class ShownCharacters {
 public:
  explicit ShownCharacters(const QByteArray& html) : p_(html.constData()), end_(p_ + html.size()) {}

  // The next character, or -1 at the end.
  int next() {
    while (p_ < end_ && isSpace(*p_)) {
      const char* run = p_;
      while (p_ < end_ && isSpace(*p_)) ++p_;
      // A run counts as one space unless it starts or ends the text, follows an opening p or
      // heading tag, or precedes a closing one; so "<p> a </p>" reads as "<p>a</p>".
      const bool shown = run != begin_ && p_ < end_ && !afterTextBlockOpen_ &&
                         !startsTextBlockClose(std::string_view(p_, end_ - p_));
      if (shown) {
        afterTextBlockOpen_ = false;
        return ' ';
      }
    }
    if (p_ == end_) return -1;
    const char c = *p_++;
    if (c == '<') tag_ = p_ - 1;
    // tag_ keeps the start of the last '<', so on '>' the bytes from it can be checked; any other
    // character clears the flag.
    afterTextBlockOpen_ = c == '>' && tag_ && isTextBlockTag(std::string_view(tag_, p_ - tag_), false);
    return static_cast<unsigned char>(c);
  }

 private:
  const char* p_;
  const char* end_;
  // Initialised from p_, so it must stay declared after p_.
  const char* begin_ = p_;
  const char* tag_ = nullptr;
  bool afterTextBlockOpen_ = false;
};

struct Counter {
  MarkdownConstructs found;
  static MarkdownConstructs& of(void* userdata) { return static_cast<Counter*>(userdata)->found; }

  static int enterBlock(MD_BLOCKTYPE type, void* detail, void* userdata) {
    MarkdownConstructs& c = of(userdata);
    switch (type) {
      case MD_BLOCK_QUOTE: ++c.quotes; break;
      case MD_BLOCK_LI: ++c.listItems; break;
      case MD_BLOCK_CODE: ++c.codeBlocks; break;
      case MD_BLOCK_HR:
      case MD_BLOCK_HTML:
      case MD_BLOCK_TABLE: ++c.otherMarkup; break;
      case MD_BLOCK_H:
        // Headings of levels 1 to 3 count as nothing; 4 to 6 as other markup.
        if (static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level > 3) ++c.otherMarkup;
        break;
      default: break;
    }
    return 0;
  }
  static int leaveBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
  static int enterSpan(MD_SPANTYPE type, void*, void* userdata) {
    MarkdownConstructs& c = of(userdata);
    switch (type) {
      case MD_SPAN_A: ++c.links; break;
      case MD_SPAN_IMG: ++c.images; break;
      case MD_SPAN_CODE: ++c.codeSpans; break;
      case MD_SPAN_DEL: ++c.otherMarkup; break;
      default: break;
    }
    return 0;
  }
  static int leaveSpan(MD_SPANTYPE, void*, void*) { return 0; }
  static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
    if (type == MD_TEXT_BR) {
      ++of(userdata).otherMarkup;
    } else if (type == MD_TEXT_HTML) {
      // The editor writes bold and italic as these tags itself.
      const std::string_view tag(text, size);
      // Exact match only: a tag with attributes, such as "<em class=x>", counts as other markup.
      if (tag != "<strong>" && tag != "</strong>" && tag != "<em>" && tag != "</em>") ++of(userdata).otherMarkup;
    }
    return 0;
  }
};

}  // namespace

QByteArray markdownDocumentToHtml(const QByteArray& markdown) {
  QByteArray out;
  // Room for the HTML to grow by a quarter: 400 bytes of markdown reserve 516.
  out.reserve(markdown.size() + markdown.size() / 4 + 16);
  md_html(markdown.constData(), static_cast<MD_SIZE>(markdown.size()), collect, &out, kDialect,
          MD_HTML_FLAG_SKIP_UTF8_BOM);
  return out;
}

bool sameShownHtml(const QByteArray& a, const QByteArray& b) {
  if (a == b) return true;
  ShownCharacters x(a), y(b);
  for (;;) {
    const int c = x.next();
    // When one text ends first, -1 meets a character and they differ; both at -1 means equal.
    if (c != y.next()) return false;
    if (c < 0) return true;
  }
}

MarkdownConstructs markdownConstructs(const QByteArray& markdown) {
  Counter counter;
  MD_PARSER parser{};
  parser.flags = kDialect;
  parser.enter_block = &Counter::enterBlock;
  parser.leave_block = &Counter::leaveBlock;
  parser.enter_span = &Counter::enterSpan;
  parser.leave_span = &Counter::leaveSpan;
  parser.text = &Counter::text;
  QByteArray text = markdown;
  // The byte-order mark is dropped as markdownDocumentToHtml skips it, so both read the same text.
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  md_parse(text.constData(), static_cast<MD_SIZE>(text.size()), &parser, &counter);
  return counter.found;
}

}  // namespace corvel::markup
