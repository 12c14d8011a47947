#include "platform/markup/markdown_document.h"

#include <md4c-html.h>
#include <md4c.h>

#include <cstring>
#include <string_view>

namespace corvel::markup {
namespace {

constexpr unsigned kDialect = MD_DIALECT_GITHUB;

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

bool endsWithTextBlockOpen(const QByteArray& out) {
  const qsizetype lt = out.lastIndexOf('<');
  return lt >= 0 && isTextBlockTag(std::string_view(out.constData() + lt, out.size() - lt), false);
}

bool startsTextBlockClose(std::string_view rest) {
  const std::size_t gt = rest.find('>');
  return gt != std::string_view::npos && gt < 5 && isTextBlockTag(rest.substr(0, gt + 1), true);
}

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
      if (tag != "<strong>" && tag != "</strong>" && tag != "<em>" && tag != "</em>") ++of(userdata).otherMarkup;
    }
    return 0;
  }
};

}  // namespace

QByteArray markdownDocumentToHtml(const QByteArray& markdown) {
  QByteArray out;
  out.reserve(markdown.size() + markdown.size() / 4 + 16);
  md_html(markdown.constData(), static_cast<MD_SIZE>(markdown.size()), collect, &out, kDialect,
          MD_HTML_FLAG_SKIP_UTF8_BOM);
  return out;
}

QByteArray shownHtml(const QByteArray& html) {
  QByteArray out;
  out.reserve(html.size());
  const char* p = html.constData();
  const char* end = p + html.size();
  while (p < end) {
    if (!isSpace(*p)) {
      out.append(*p++);
      continue;
    }
    while (p < end && isSpace(*p)) ++p;
    if (out.isEmpty() || p == end || endsWithTextBlockOpen(out) ||
        startsTextBlockClose(std::string_view(p, end - p)))
      continue;
    out.append(' ');
  }
  return out;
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
  if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
  md_parse(text.constData(), static_cast<MD_SIZE>(text.size()), &parser, &counter);
  return counter.found;
}

}  // namespace corvel::markup
