#include "brindle/src/tappable_popup_text/rich_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>

namespace brindle {

QTextCharFormat charFormatFor(const TextStyle& style, const QTextCharFormat& base) {
  QTextCharFormat f = base;
  if (style.color) f.setForeground(QColor::fromRgba(*style.color));
  if (style.fontSize) f.setProperty(QTextFormat::FontPixelSize, int(std::lround(*style.fontSize)));
  if (style.fontWeight) f.setFontWeight(*style.fontWeight);
  if (style.italic) f.setFontItalic(*style.italic);
  return f;
}

namespace {
void collectRuns(const TextSpan& span, const TextStyle& inherited, std::vector<TextRun>& out) {
  const TextStyle style = span.style.inheriting(inherited);
  if (!span.text.isEmpty()) out.push_back({span.text, charFormatFor(style), std::nullopt});
  for (const auto& child : span.children) collectRuns(child, style, out);
}

QTextBlockFormat blockFormatFor(const TextStyle& style) {
  QTextBlockFormat b;
  if (style.lineHeight) {
    b.setLineHeight(*style.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
  }
  return b;
}
}  // namespace

std::vector<TextRun> runsFromSpan(const TextSpan& span, const TextStyle& inherited) {
  std::vector<TextRun> runs;
  collectRuns(span, inherited, runs);
  const TextStyle root = span.style.inheriting(inherited);
  if (!runs.empty() && root.lineHeight) runs.front().blockFormat = blockFormatFor(root);
  return runs;
}

RichTextView::RichTextView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setAcceptRichText(false);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setCursorWidth(0);  // a reader shows no caret
  setFrameShape(QFrame::NoFrame);
  document()->setDocumentMargin(0);
  setLineWrapMode(QTextEdit::WidgetWidth);
}

void RichTextView::setRuns(const std::vector<TextRun>& runs) {
  QTextDocument* doc = document();
  // New content keeps the reader's place; the view's own cursor goes to the start.
  const int vScroll = verticalScrollBar()->value(), hScroll = horizontalScrollBar()->value();
  doc->clear();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  QString joined;
  bool first = true;
  for (const TextRun& run : runs) {
    if (run.blockFormat) cursor.setBlockFormat(*run.blockFormat);
    if (first) {
      cursor.setBlockCharFormat(run.format);
      first = false;
    }
    // Paragraph breaks are inserted one by one so that every unit keeps one position. The CR
    // of a CR LF pair stays in the text as a zero-width space: one break, not two.
    QString segment;
    auto flush = [&] {
      if (!segment.isEmpty()) cursor.insertText(segment, run.format);
      segment.clear();
    };
    for (qsizetype i = 0; i < run.text.size(); ++i) {
      const QChar ch = run.text[i];
      if (ch == u'\r' && i + 1 < run.text.size() && run.text[i + 1] == u'\n') {
        segment.append(QChar(0x200B));
      } else if (ch == u'\n' || ch == u'\r') {
        flush();
        cursor.insertBlock(run.blockFormat ? *run.blockFormat : cursor.blockFormat(), run.format);
      } else {
        segment.append(ch);
      }
    }
    flush();
    joined += run.text;
  }
  cursor.endEditBlock();
  setTextCursor(QTextCursor(doc));
  verticalScrollBar()->setValue(vScroll);
  horizontalScrollBar()->setValue(hScroll);
  // The runs' text unit for unit, paragraph breaks as U+2029, like the document's.
  joined.replace(u'\n', QChar(QChar::ParagraphSeparator));
  Q_ASSERT(doc->characterCount() - 1 == joined.size());
  plainText_ = std::move(joined);

  {
    std::unique_ptr<QTextDocument> probe(doc->clone());
    probe->setTextWidth(-1);
    naturalWidth_ = int(std::ceil(probe->idealWidth()));
  }
  if (fitsContent_) updateGeometry();
  emit contentChanged();
}

void RichTextView::setSpan(const TextSpan& span) { setRuns(runsFromSpan(span)); }

void RichTextView::setStyledText(const QString& text, const TextStyle& style) {
  TextSpan span;
  span.text = text;
  span.style = style;
  setSpan(span);
}

void RichTextView::setFitsContent(bool fits) {
  fitsContent_ = fits;
  setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QSizePolicy p = sizePolicy();
  p.setHeightForWidth(fits);
  // Not Fixed: a layout caps a fixed widget at its one-line hint and ignores heightForWidth.
  p.setVerticalPolicy(fits ? QSizePolicy::Preferred : QSizePolicy::Expanding);
  setSizePolicy(p);
  updateGeometry();
}

int RichTextView::naturalWidth() const { return naturalWidth_; }

int RichTextView::heightForWidth(int width) const {
  std::unique_ptr<QTextDocument> probe(document()->clone());
  probe->setTextWidth(std::max(1, width));
  return int(std::ceil(probe->size().height()));
}

QSize RichTextView::sizeHint() const {
  if (!fitsContent_) return QTextEdit::sizeHint();
  return {naturalWidth_, heightForWidth(naturalWidth_)};
}

QSize RichTextView::minimumSizeHint() const {
  if (!fitsContent_) return QTextEdit::minimumSizeHint();
  return {0, 0};
}

void RichTextView::setHighlightRanges(const std::vector<Range>& ranges, const QColor& color) {
  QList<QTextEdit::ExtraSelection> selections;
  const int max = int(plainText_.size());
  for (const Range& r : ranges) {
    const int start = std::clamp(r.start, 0, max);
    const int end = std::clamp(r.start + r.length, 0, max);
    if (start >= end) continue;
    QTextEdit::ExtraSelection sel;
    sel.cursor = QTextCursor(document());
    sel.cursor.setPosition(start);
    sel.cursor.setPosition(end, QTextCursor::KeepAnchor);
    sel.format.setBackground(color);
    selections.push_back(sel);
  }
  setExtraSelections(selections);
}

void RichTextView::revealPosition(int position) {
  QTextCursor c(document());
  c.setPosition(std::clamp(position, 0, int(plainText_.size())));
  const QRect r = cursorRect(c);  // viewport coordinates
  if (r.top() >= 0 && r.bottom() < viewport()->height()) return;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->value() + r.center().y() - viewport()->height() / 2);
}

}  // namespace brindle
