#include "platform/markup/markdown_inline.h"

#include <md4c-html.h>

#include <QByteArray>

namespace corvel::markup {
namespace {

constexpr unsigned kParserFlags = MD_FLAG_NOHTMLBLOCKS | MD_FLAG_NOINDENTEDCODEBLOCKS;

void collect(const MD_CHAR* text, MD_SIZE size, void* userdata) {
  static_cast<QByteArray*>(userdata)->append(text, static_cast<qsizetype>(size));
}

QByteArray render(const QByteArray& input) {
  QByteArray out;
  out.reserve(input.size() + 16);
  md_html(input.constData(), static_cast<MD_SIZE>(input.size()), collect, &out, kParserFlags, 0);
  return out;
}

// The rendering is one paragraph exactly when the line was read as inline text only. One
// line holds one block at most, so a "<p>" further on is raw inline HTML of the line itself.
bool singleParagraph(const QByteArray& html) { return html.startsWith("<p>") && html.endsWith("</p>\n"); }

bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

QString reference(QChar c) { return QStringLiteral("&#%1;").arg(int(c.unicode())); }

}  // namespace

QString markdownInlineToHtml(const QString& line) {
  if (line.isEmpty()) return QString();

  // The block parser sees a line terminator as the end of a line; stand-ins keep the whole
  // text one line so no block syntax can start after it. They are private-use characters
  // the text does not hold, and only lines with a terminator need them.
  const bool hasTerminator = line.contains(u'\r') || line.contains(u'\n');
  auto freeStandIn = [&line](char16_t from) {
    char16_t c = from;
    while (line.contains(QChar(c))) ++c;
    return QChar(c);
  };
  const QChar crStandIn = hasTerminator ? freeStandIn(0xE000) : QChar();
  const QChar lfStandIn = hasTerminator ? freeStandIn(crStandIn.unicode() + 1) : QChar();
  QString text = line;
  if (hasTerminator) {
    text.replace(u'\r', crStandIn);
    text.replace(u'\n', lfStandIn);
  }

  // A paragraph drops its leading and trailing spaces and tabs: written as character
  // references they stay text, and a line that starts with a reference starts no block.
  qsizetype lead = 0;
  while (lead < text.size() && isSpaceOrTab(text[lead])) ++lead;
  qsizetype trail = text.size();
  while (trail > lead && isSpaceOrTab(text[trail - 1])) --trail;
  QString prepared;
  prepared.reserve(text.size() + 16);
  for (qsizetype i = 0; i < lead; ++i) prepared += reference(text[i]);
  prepared += QStringView(text).mid(lead, trail - lead);
  for (qsizetype i = trail; i < text.size(); ++i) prepared += reference(text[i]);

  QByteArray html = render(prepared.toUtf8());
  if (!singleParagraph(html) && lead == 0 && !prepared.isEmpty()) {
    // The line opens a block (list item, quote, heading, fence, rule, link definition): the
    // marker is escaped so it reads as the text it is.
    QString escaped = prepared;
    qsizetype digits = 0;
    while (digits < escaped.size() && escaped[digits].isDigit() && escaped[digits].unicode() < 128) ++digits;
    if (digits > 0) {
      if (digits < escaped.size() && (escaped[digits] == u'.' || escaped[digits] == u')'))
        escaped.insert(digits, u'\\');
    } else if (escaped[0].unicode() < 128 && escaped[0].isPunct()) {
      escaped.insert(0, u'\\');
    } else if (escaped[0].unicode() < 128 && escaped[0].isSymbol()) {
      escaped.insert(0, u'\\');
    }
    html = render(escaped.toUtf8());
  }
  if (!singleParagraph(html)) {
    // Still a block: the line is shown as the text it is.
    return line.toHtmlEscaped();
  }
  QString result = QString::fromUtf8(html.constData() + 3, html.size() - 3 - 5);
  if (hasTerminator) {
    result.replace(crStandIn, u'\r');
    result.replace(lfStandIn, u'\n');
  }
  return result;
}

}  // namespace corvel::markup
