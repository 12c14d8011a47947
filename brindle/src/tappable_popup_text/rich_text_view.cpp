#include "brindle/src/tappable_popup_text/rich_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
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
// Line pitch of a run: its line height times its own font size, in pixels.
double runPitch(const TextStyle& style) {
  const double size = style.fontSize ? *style.fontSize : QFontInfo(QGuiApplication::font()).pixelSize();
  return style.lineHeight ? *style.lineHeight * std::lround(size) : 0.0;
}

void collectRuns(const TextSpan& span, const TextStyle& inherited, std::vector<TextRun>& out, double& pitch) {
  const TextStyle style = span.style.inheriting(inherited);
  if (!span.text.isEmpty()) {
    out.push_back({span.text, charFormatFor(style), std::nullopt});
    pitch = std::max(pitch, runPitch(style));
  }
  for (const auto& child : span.children) collectRuns(child, style, out, pitch);
}
}  // namespace

QTextBlockFormat blockFormatForPitch(double pitch) {
  // A fixed height puts the baseline at four fifths of the pitch: for a pitch near the font
  // size that is where the glyphs sit in a line of their own size.
  QTextBlockFormat b;
  b.setLineHeight(pitch, QTextBlockFormat::FixedHeight);
  return b;
}

std::vector<TextRun> runsFromSpan(const TextSpan& span, const TextStyle& inherited) {
  std::vector<TextRun> runs;
  double pitch = 0;
  collectRuns(span, inherited, runs, pitch);
  if (!runs.empty() && pitch > 0) runs.front().blockFormat = blockFormatForPitch(pitch);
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
  keepInkInside(runs);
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

void RichTextView::keepInkInside(const std::vector<TextRun>& runs) {
  // A line pitch below the font's own spacing lets tall glyphs reach past the first line's
  // top and the last line's bottom; the frame gets that overhang as margins so the viewport
  // does not cut them. The lines keep their pitch.
  QTextDocument* doc = document();
  auto pitchOf = [](const QTextBlock& b) {
    const QTextBlockFormat f = b.blockFormat();
    return f.lineHeightType() == QTextBlockFormat::FixedHeight ? f.lineHeight() : -1.0;
  };
  const double firstPitch = pitchOf(doc->firstBlock()), lastPitch = pitchOf(doc->lastBlock());
  double inkAbove = 0, inkBelow = 0;
  for (const TextRun& run : runs) {
    if (run.text.isEmpty()) continue;
    const QRectF ink = QFontMetricsF(run.format.font().resolve(font())).tightBoundingRect(run.text);
    inkAbove = std::max(inkAbove, -ink.top());
    inkBelow = std::max(inkBelow, ink.bottom());
  }
  QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  frame.setTopMargin(firstPitch > 0 ? std::ceil(std::max(0.0, inkAbove - 0.8 * firstPitch)) : 0.0);
  frame.setBottomMargin(lastPitch > 0 ? std::ceil(std::max(0.0, inkBelow - 0.2 * lastPitch)) : 0.0);
  doc->rootFrame()->setFrameFormat(frame);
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
