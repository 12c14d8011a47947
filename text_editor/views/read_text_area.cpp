/*
 * Shows a read-only text of any length in a vertical scroll area, laying out only the blocks near
 * the view. setContent splits the text into blocks with splitReadBlocks and puts an estimated
 * height for each into heights_. prepare then lays out blocks around the anchor (a block plus an
 * offset) through ensureLaid and layBlock, which replace estimates with measured heights.
 * syncScrollBar maps the anchor onto the scroll bar, and evictFarLayouts drops far layouts once a
 * unit budget is exceeded. A long paragraph's blocks are wrapped as one text, each block relaying
 * the previous block's last line from a start recorded in layoutStarts_. Pointer events drive
 * selection, and taps look up a word and show an overlay popup with an underline.
 */
#include "text_editor/views/read_text_area.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "brindle/brindle.h"
#include "brindle/src/brindle_services.h"
#include "brindle/src/tappable_popup_text/tappable_text.h"
#include "brindle/src/tappable_popup_text/tapped_character.h"
#include "brindle/src/text_processing/word_segmentation_service.h"
#include "platform/translations/toolkit_texts.h"

namespace corvel {
namespace {

// Laid-out text kept around the view; beyond it the layouts farthest away are dropped.
constexpr qint64 kMaxLaidChars = 300000;
// Eviction starts only above kMaxLaidChars and then drops layouts down to this level, so the
// 100000-unit gap keeps it from running on every prepare.
constexpr qint64 kKeptLaidChars = 200000;
// A paragraph's blocks wrap as one text in runs of this many blocks: reaching a block lays out
// the blocks before it in its run, so the run bounds that work for a huge paragraph.
constexpr int kCarriedBlocks = 64;

// Covers LF, CR, U+2028 and U+2029; lookupSlice uses it so that breaks do not count toward the
// lookup window.
bool isLineBreak(QChar ch) {
  const char16_t u = ch.unicode();
  return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

}  // namespace

// Starts from the block list of an empty text, so blocks_, laid_, layoutStarts_ and heights_
// already hold one slot per block; every index-based member relies on these sizes agreeing.
ReadTextArea::ReadTextArea(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("ReadTextArea"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  // Fires for every value change, including the ones syncScrollBar makes while re-anchoring.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (onScrolled) onScrolled(v);
  });
  blocks_ = splitReadBlocks(QString());
  laid_.resize(blocks_.size());
  resetLayoutStarts();
  resetHeights();
}

ReadTextArea::~ReadTextArea() {
  // Takes the overlay entry down with the view.
  if (popupEntry_) popupEntry_->remove();
}

// --- Content ---------------------------------------------------------------------------

void ReadTextArea::setContent(const QString& text, std::vector<ReadTextRun> runs, double strutHeight) {
  // The place is read before text_ is replaced, because topTextPosition reads the old blocks,
  // heights and layouts.
  const bool keepPlace = !text_.isEmpty() && verticalScrollBar()->value() > 0;
  const int place = keepPlace ? topTextPosition() : 0;
  hidePopup();
  text_ = text;
  runs_ = std::move(runs);
  strut_ = strutHeight;
  blocks_ = splitReadBlocks(text_);
  // Destroys every old layout; laidOut_ and laidChars_ are reset to match the empty slots.
  laid_.clear();
  laid_.resize(blocks_.size());
  laidOut_.clear();
  laidChars_ = 0;
  // Recording the current width keeps prepare from treating the new content as a resize and
  // wrapping it again.
  laidWidth_ = textWidth();
  resetLayoutStarts();
  resetHeights();
  const int length = static_cast<int>(text_.size());
  // Keeps the selection inside the new text, so selectedText and the paint overlays stay in range.
  selAnchor_ = std::min(selAnchor_, length);
  selCursor_ = std::min(selCursor_, length);
  if (keepPlace) {
    scrollToTextPosition(std::min(place, length));
  } else {
    anchorBlock_ = 0;
    // Block 0's content top is kMargin, so an offset of -kMargin gives scroll value 0 with the top
    // margin in view.
    anchorOffset_ = -kMargin;
    atEnd_ = false;
    prepare();
  }
  viewport()->update();
}

void ReadTextArea::setRunFormats(const std::vector<QTextCharFormat>& formats) {
  // Only the first min(formats, runs) runs are changed; any further runs keep their old formats.
  const size_t n = std::min(formats.size(), runs_.size());
  for (size_t i = 0; i < n; ++i) runs_[i].format = formats[i];
  // Colours only: the heights stay, the layouts are made again when drawn.
  for (int i : laidOut_) laid_[static_cast<size_t>(i)].reset();
  laidOut_.clear();
  laidChars_ = 0;
  viewport()->update();
}

void ReadTextArea::setMarks(std::vector<ReadTextMark> marks) {
  marks_ = std::move(marks);
  viewport()->update();
}

// At least 1, so estimateHeight never divides by zero and a layout never gets a width of zero or
// less.
double ReadTextArea::textWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

// Expects runs_ sorted by start. upper_bound finds the first run starting after position, and the
// one before it holds position; for starts 0, 10 and 25, position 12 gives 1 and position 25 gives
// 2. A position before the first start gives 0, and there is -1 only with no runs.
int ReadTextArea::runAt(int position) const {
  if (runs_.empty()) return -1;
  auto it = std::upper_bound(runs_.begin(), runs_.end(), position,
                             [](int pos, const ReadTextRun& r) { return pos < r.start; });
  return std::max(0, static_cast<int>(it - runs_.begin()) - 1);
}

// Counts lines as ceil(emWidth × fontSize / width) using the run at the block's start. For emWidth
// 100, size 18 and width 600, that is 3 lines of max(strut, lineHeight) = 27, which gives 81.
// Without runs, the size is strut / 1.5.
double ReadTextArea::estimateHeight(int block) const {
  const ReadBlock& b = blocks_[static_cast<size_t>(block)];
  const int r = runAt(b.start);
  const double size = r >= 0 ? runs_[static_cast<size_t>(r)].fontSize : strut_ / 1.5;
  const double pitch = std::max(strut_, r >= 0 ? runs_[static_cast<size_t>(r)].lineHeight : strut_);
  const double lines = std::max(1.0, std::ceil(b.emWidth * size / textWidth()));
  return lines * pitch;
}

// Replaces every height with an estimate, so it is called only where all layouts are dropped as
// well.
void ReadTextArea::resetHeights() {
  std::vector<double> h(blocks_.size());
  for (size_t i = 0; i < blocks_.size(); ++i) h[i] = estimateHeight(static_cast<int>(i));
  heights_.reset(h);
}

// Also false when the next block's piece is a multiple of kCarriedBlocks; that block then starts a
// fresh layout run, which bounds how far layoutStart must walk back.
bool ReadTextArea::continues(int block) const {
  const size_t next = static_cast<size_t>(block) + 1;
  return next < blocks_.size() && !blocks_[next - 1].endsParagraph && blocks_[next].piece % kCarriedBlocks != 0;
}

// A block that starts a run gets its own start; the others stay -1 until the block before them is
// laid out at this width.
void ReadTextArea::resetLayoutStarts() {
  layoutStarts_.assign(blocks_.size(), -1);
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (i == 0 || !continues(static_cast<int>(i) - 1)) layoutStarts_[i] = blocks_[i].start;
  }
}

// Walks back to the nearest known start (a run's first block always has one), then lays out
// forward. Each layBlock records the next block's start and its own measured height. Only the
// layout of block - 1 is kept; the others are discarded.
int ReadTextArea::layoutStart(int block) {
  if (layoutStarts_[static_cast<size_t>(block)] >= 0) return layoutStarts_[static_cast<size_t>(block)];
  // The first block of a run is always known; each block's layout gives the next one's start.
  int j = block - 1;
  while (layoutStarts_[static_cast<size_t>(j)] < 0) --j;
  for (; j < block; ++j) {
    // The successor's start is already known, so this block need not be laid out again.
    if (layoutStarts_[static_cast<size_t>(j) + 1] >= 0) continue;
    // layoutStarts_[j] is known here: either it was the start found by the walk back, or it was
    // set by the previous iteration's layBlock.
    std::unique_ptr<Laid> laid = layBlock(j, layoutStarts_[static_cast<size_t>(j)]);
    // The block just above is usually drawn next; the others only pass their line on.
    if (j == block - 1) {
      laidChars_ += laid->units;
      laidOut_.push_back(j);
      laid_[static_cast<size_t>(j)] = std::move(laid);
    }
  }
  return layoutStarts_[static_cast<size_t>(block)];
}

// readBlockAt goes by text alone, but a carried last line is shown by the next block. For example,
// if block 3's last line starts at 1950 and is carried, layoutStart(4) is 1950, and position 1960
// steps on to block 4.
int ReadTextArea::shownBlockAt(int position) {
  int block = readBlockAt(blocks_, std::max(0, position));
  while (continues(block) && position >= layoutStart(block + 1)) ++block;
  return block;
}

// The returned reference points into laid_, and stays valid until evictFarLayouts or a reset frees
// that slot.
ReadTextArea::Laid& ReadTextArea::ensureLaid(int block) {
  auto& slot = laid_[static_cast<size_t>(block)];
  if (slot) return *slot;
  const int from = layoutStart(block);
  slot = layBlock(block, from);
  laidChars_ += slot->units;
  laidOut_.push_back(block);
  return *slot;
}

std::unique_ptr<ReadTextArea::Laid> ReadTextArea::layBlock(int block, int from) {
  const ReadBlock& b = blocks_[static_cast<size_t>(block)];
  // Runs from `from`, which may lie inside the previous block when its last line is carried, to
  // the block end without the break. A CR is swapped for U+200B, which keeps one unit per text
  // position while adding no break.
  QString t = text_.mid(from, b.end() - from);
  // The CR of a CR LF pair stays in place, drawn as nothing.
  for (QChar& c : t) {
    if (c == u'\r') c = QChar(0x200B);
  }
  const int first = runAt(from);
  auto laid = std::make_unique<Laid>();
  laid->from = from;
  // One more than the laid length, so even an empty block counts toward the budget.
  laid->units = b.end() - from + 1;
  const QFont base = first >= 0 ? runs_[static_cast<size_t>(first)].format.font() : font();
  laid->layout = std::make_unique<QTextLayout>(t, base, viewport());
  QList<QTextLayout::FormatRange> ranges;
  const int runCount = static_cast<int>(runs_.size());
  // Clips each run overlapping [from, end) to that span, relative to from. For from 100, a run
  // 90–130 and a block end of 150, the range is start 0, length 30.
  for (int r = first; r >= 0 && r < runCount && runs_[static_cast<size_t>(r)].start < b.end(); ++r) {
    const ReadTextRun& run = runs_[static_cast<size_t>(r)];
    const int s = std::max(run.start, from), e = std::min(run.end, b.end());
    if (e > s) ranges.push_back({s - from, e - s, run.format});
  }
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  // Wraps at word boundaries, and cuts anywhere only when a word is wider than the line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  laid->layout->setTextOption(option);
  laid->layout->setFormats(ranges);
  laid->layout->setCacheEnabled(true);
  laid->layout->beginLayout();
  const double width = textWidth();
  double y = 0;
  // Lines are placed by hand so that each one gets the pitch of its tallest run, at least the
  // strut, the same pitch estimateHeight assumes.
  for (;;) {
    QTextLine line = laid->layout->createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // The pitch of the tallest run on the line, at least the strut's; the extra leading
    // goes half above and half below the glyphs.
    double pitch = strut_;
    const int lineFrom = from + line.textStart();
    // With at least one unit, an empty line still matches the run that starts at its position.
    const int to = lineFrom + std::max(1, line.textLength());
    for (int r = runAt(lineFrom); r >= 0 && r < runCount && runs_[static_cast<size_t>(r)].start < to; ++r) {
      pitch = std::max(pitch, runs_[static_cast<size_t>(r)].lineHeight);
    }
    laid->tops.push_back(y);
    line.setPosition(QPointF(0, y + (pitch - line.height()) / 2));
    y += pitch;
  }
  laid->layout->endLayout();
  // The block's bottom goes last, so tops holds one entry more than the shown lines.
  laid->tops.push_back(y);
  if (continues(block)) {
    // The cut is no line end: the last line, which may have room for more, is laid out again
    // with the text that follows, as the first line of the next block. A line that holds more
    // than a block's worth (spaces that never wrap) ends at the cut.
    const QTextLine last = laid->layout->lineAt(laid->layout->lineCount() - 1);
    const int lastStart = from + last.textStart();
    // A last line longer than a whole block cannot be carried, so the next block then starts at
    // its own start.
    const bool carry = b.end() - lastStart <= kMaxReadBlockChars;
    // Dropping the bottom makes the carried line's top the block's bottom, and leaves one shown
    // line fewer than the layout holds.
    if (carry) laid->tops.pop_back();
    layoutStarts_[static_cast<size_t>(block) + 1] = carry ? lastStart : blocks_[static_cast<size_t>(block) + 1].start;
  }
  // The measured height replaces the estimate; blocks above the anchor may change size without
  // moving the text in view, because the anchor is block-relative.
  heights_.set(block, laid->tops.back());
  return laid;
}

// --- Scrolling -------------------------------------------------------------------------

void ReadTextArea::anchorToValue(int value) {
  // The offset may be negative; scroll value 0 gives block 0 with offset -20.
  anchorBlock_ = heights_.blockAt(value - kMargin);
  anchorOffset_ = value - contentTop(anchorBlock_);
}

// Up to three passes, because at the end syncScrollBar re-anchors to the new maximum, which can
// land on blocks whose neighbours are not laid out yet. It stops once the view is not pinned to
// the end or the anchor holds still.
void ReadTextArea::prepare() {
  if (blocks_.empty()) return;
  if (laidWidth_ != textWidth()) {
    // A new width: every block wraps anew; the line at the top stays at the top.
    const int place = topTextPosition();
    const bool top = verticalScrollBar()->value() == 0;
    for (int i : laidOut_) laid_[static_cast<size_t>(i)].reset();
    laidOut_.clear();
    laidChars_ = 0;
    laidWidth_ = textWidth();
    resetLayoutStarts();
    resetHeights();
    if (top) {
      anchorBlock_ = 0;
      anchorOffset_ = -kMargin;
    } else {
      const int block = shownBlockAt(place);
      const Laid& laid = ensureLaid(block);
      const QTextLine line = laid.layout->lineForTextPosition(
          std::clamp(place - laid.from, 0, blocks_[static_cast<size_t>(block)].end() - laid.from));
      anchorBlock_ = block;
      // The line holding the old top position becomes the top of the view again.
      anchorOffset_ = line.isValid() ? laid.tops[static_cast<size_t>(line.lineNumber())] : 0.0;
    }
  }
  const int n = static_cast<int>(blocks_.size());
  for (int pass = 0; pass < 3; ++pass) {
    const double view = std::max(1, viewport()->height());
    // Two views' worth below the top and one above, so that what scrolls in next is real.
    double covered = -anchorOffset_;
    for (int i = anchorBlock_; i < n && covered < 2 * view; ++i) {
      ensureLaid(i);
      covered += heights_.height(i);
    }
    double above = 0;
    for (int i = anchorBlock_ - 1; i >= 0 && above < view; --i) {
      ensureLaid(i);
      above += heights_.height(i);
    }
    const int before = anchorBlock_;
    syncScrollBar();
    // syncScrollBar may move the anchor when pinned to the end, so another pass lays out around
    // the new anchor.
    if (!atEnd_ || anchorBlock_ == before) break;
  }
  evictFarLayouts();
}

void ReadTextArea::syncScrollBar() {
  QScrollBar* bar = verticalScrollBar();
  const int view = viewport()->height();
  // Never below zero; for a document 1040 high and a view 600 high, the maximum is 440.
  const int maximum = std::max(0, static_cast<int>(std::ceil(documentHeight() - view)));
  // When pinned to the end, blocks near the end that grow as they are measured keep the view at
  // the bottom.
  const int wanted = atEnd_ ? maximum
                            : std::clamp(static_cast<int>(std::lround(contentTop(anchorBlock_) + anchorOffset_)), 0,
                                         maximum);
  // Tells scrollContentsBy that this setValue is no user scroll, so it neither re-anchors nor
  // clears atEnd_.
  adjusting_ = true;
  bar->setRange(0, maximum);
  // One strut less than the view, so a line stays in sight across a page step.
  bar->setPageStep(std::max(1, view - static_cast<int>(strut_)));
  bar->setSingleStep(std::max(1, static_cast<int>(std::lround(strut_ * 2))));
  bar->setValue(wanted);
  adjusting_ = false;
  // Clamped at either end: the anchor follows what is really shown.
  if (atEnd_ || wanted != static_cast<int>(std::lround(contentTop(anchorBlock_) + anchorOffset_))) {
    anchorToValue(wanted);
  }
}

void ReadTextArea::evictFarLayouts() {
  // Sorted by distance from the anchor, so the farthest layouts are popped first, and at least one
  // is always kept. Dropped blocks keep their measured heights and layout starts.
  if (laidChars_ <= kMaxLaidChars) return;
  std::sort(laidOut_.begin(), laidOut_.end(),
            [this](int a, int b) { return std::abs(a - anchorBlock_) < std::abs(b - anchorBlock_); });
  while (laidChars_ > kKeptLaidChars && laidOut_.size() > 1) {
    const int far = laidOut_.back();
    laidOut_.pop_back();
    laidChars_ -= laid_[static_cast<size_t>(far)]->units;
    laid_[static_cast<size_t>(far)].reset();
  }
}

// A user or scroll bar move re-anchors, and it sets atEnd_ only when there is room to scroll and
// the value is at the maximum.
void ReadTextArea::scrollContentsBy(int, int) {
  if (!adjusting_) {
    const QScrollBar* bar = verticalScrollBar();
    anchorToValue(bar->value());
    atEnd_ = bar->maximum() > 0 && bar->value() >= bar->maximum();
  }
  viewport()->update();
}

double ReadTextArea::scrollOffset() const { return verticalScrollBar()->value(); }

double ReadTextArea::maxScrollOffset() const {
  // The maximum is right only once prepare has measured the blocks near the anchor.
  const_cast<ReadTextArea*>(this)->prepare();
  return verticalScrollBar()->maximum();
}

void ReadTextArea::setScrollOffset(double offset) {
  // The first prepare sets a current maximum for the clamp; the second lays out around the new
  // place, which can change heights again.
  prepare();
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(static_cast<int>(std::lround(std::clamp(offset, 0.0, static_cast<double>(bar->maximum())))));
  prepare();
  viewport()->update();
}

int ReadTextArea::lineIndexAt(const Laid& laid, double y) const {
  const auto it = std::upper_bound(laid.tops.begin(), laid.tops.end() - 1, y);
  const int index = static_cast<int>(it - laid.tops.begin()) - 1;
  return std::clamp(index, 0, std::max(0, laid.shownLines() - 1));
}

int ReadTextArea::topTextPosition() {
  const int value = verticalScrollBar()->value();
  // Finds the block at the view top, then the line in that block under the scroll value.
  const int block = heights_.blockAt(value - kMargin);
  const Laid& laid = ensureLaid(block);
  const QTextLine line = laid.layout->lineAt(lineIndexAt(laid, value - contentTop(block)));
  return laid.from + (line.isValid() ? line.textStart() : 0);
}

double ReadTextArea::lineTopOf(int position) {
  const int block = shownBlockAt(position);
  const ReadBlock& b = blocks_[static_cast<size_t>(block)];
  const Laid& laid = ensureLaid(block);
  const QTextLine line = laid.layout->lineForTextPosition(std::clamp(position - laid.from, 0, b.end() - laid.from));
  return contentTop(block) + (line.isValid() ? laid.tops[static_cast<size_t>(line.lineNumber())] : 0.0);
}

// The anchor is set to the line's offset inside its block, so the line comes to the top of the
// view.
void ReadTextArea::scrollToTextPosition(int position) {
  const int block = shownBlockAt(position);
  const double top = lineTopOf(position) - contentTop(block);
  anchorBlock_ = block;
  // The first line keeps the margin above it in view.
  anchorOffset_ = block == 0 && top == 0 ? -kMargin : top;
  atEnd_ = false;
  prepare();
  viewport()->update();
}

std::vector<double> ReadTextArea::lineTops(int block) {
  const Laid& laid = ensureLaid(block);
  // Leaves out the bottom entry, so only line tops are returned.
  return {laid.tops.begin(), laid.tops.end() - 1};
}

void ReadTextArea::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // prepare sees the new width through laidWidth_ and rewraps everything.
  prepare();
}

// --- Layout queries --------------------------------------------------------------------

std::optional<int> ReadTextArea::positionAt(QPointF p, bool) {
  if (blocks_.empty()) return std::nullopt;
  // The point is in content coordinates; the x position is measured from the left margin.
  const int block = heights_.blockAt(p.y() - kMargin);
  const Laid& laid = ensureLaid(block);
  const QTextLine line = laid.layout->lineAt(lineIndexAt(laid, p.y() - contentTop(block)));
  if (!line.isValid()) return laid.from;
  return laid.from + line.xToCursor(p.x() - kMargin, QTextLine::CursorBetweenCharacters);
}

std::optional<QRectF> ReadTextArea::charRectAt(int index) {
  if (index < 0 || index >= text_.size()) return std::nullopt;
  const int block = shownBlockAt(index);
  const ReadBlock& b = blocks_[static_cast<size_t>(block)];
  if (index >= b.end()) return std::nullopt;  // the paragraph break has no box
  const Laid& laid = ensureLaid(block);
  const int rel = index - laid.from;
  const QTextLine line = laid.layout->lineForTextPosition(rel);
  if (!line.isValid()) return std::nullopt;
  // One box for a whole pair.
  const int next = std::min(rel + brindle::characterEnd(text_, index) - index,
                            line.textStart() + line.textLength());
  const double x1 = line.cursorToX(rel), x2 = line.cursorToX(next);
  return QRectF(kMargin + std::min(x1, x2), contentTop(block) + line.y(), std::abs(x2 - x1), line.height());
}

std::optional<QRectF> ReadTextArea::globalCharRectAt(int index) {
  const auto box = charRectAt(index);
  if (!box) return std::nullopt;
  // Moved into viewport coordinates, then mapped to the window, where the popup is placed.
  const QRectF inViewport = box->translated(0, -scrollOffset());
  return QRectF(viewport()->mapTo(window(), inViewport.topLeft()), inViewport.size());
}

std::optional<int> ReadTextArea::resolveTappedCharIndex(QPointF p) {
  const auto caret = positionAt(p, false);
  if (!caret) return std::nullopt;
  return brindle::tappedCharacter(text_, *caret, p,
                                  [this](int index) { return charRectAt(index); });
}

std::vector<QRectF> ReadTextArea::rangeRects(int start, int end) {
  std::vector<QRectF> rects;
  const int length = static_cast<int>(text_.size());
  start = std::clamp(start, 0, length);
  end = std::clamp(end, 0, length);
  if (start >= end) return rects;
  // Walks blocks from the one showing start until a layout begins at or past end. A carried line
  // is not among a block's shown lines, so its rectangle comes only from the next block.
  for (int block = shownBlockAt(start); block < static_cast<int>(blocks_.size()); ++block) {
    const Laid& laid = ensureLaid(block);
    if (laid.from >= end) break;
    for (int i = 0; i < laid.shownLines(); ++i) {
      const QTextLine line = laid.layout->lineAt(i);
      const int lineStart = laid.from + line.textStart();
      const int a = std::max(start, lineStart), z = std::min(end, lineStart + line.textLength());
      if (a >= z) continue;
      const double x1 = line.cursorToX(a - laid.from), x2 = line.cursorToX(z - laid.from);
      rects.emplace_back(kMargin + std::min(x1, x2), contentTop(block) + line.y(), std::abs(x2 - x1), line.height());
    }
  }
  return rects;
}

// --- Painting --------------------------------------------------------------------------

void ReadTextArea::paintEvent(QPaintEvent*) {
  // prepare makes sure the blocks in view are laid out and the scroll value is current before
  // drawing.
  prepare();
  QPainter painter(viewport());
  const double value = scrollOffset();
  const double view = viewport()->height();
  const auto [selStart, selEnd] = selection();
  const int n = static_cast<int>(blocks_.size());
  // Starts at the block under the view's top and stops at the first block whose top is below the
  // view.
  for (int block = heights_.blockAt(value - kMargin); block < n; ++block) {
    const double top = contentTop(block) - value;
    if (top > view) break;
    const ReadBlock& b = blocks_[static_cast<size_t>(block)];
    const Laid& laid = ensureLaid(block);
    if (laid.shownLines() == 0) continue;  // its one line is the next block's first
    const int from = laid.from;
    QList<QTextLayout::FormatRange> overlays;
    // The binary search assumes marks_ is ordered, with ends rising along with starts.
    auto mark = std::lower_bound(marks_.begin(), marks_.end(), from,
                                 [](const ReadTextMark& m, int pos) { return m.end <= pos; });
    for (; mark != marks_.end() && mark->start < b.end(); ++mark) {
      const int s = std::max(mark->start, from), e = std::min(mark->end, b.end());
      if (e <= s) continue;
      QTextCharFormat f;
      f.setBackground(mark->color);
      overlays.push_back({s - from, e - s, f});
    }
    if (selStart < selEnd && selStart < b.end() && selEnd > from) {
      const int s = std::max(selStart, from), e = std::min(selEnd, b.end());
      QTextCharFormat f;
      f.setBackground(palette().highlight());
      f.setForeground(palette().highlightedText());
      overlays.push_back({s - from, e - s, f});
    }
    // A carried last line is drawn by the next block.
    const bool carried = laid.shownLines() < laid.layout->lineCount();
    if (carried) {
      painter.save();
      // Clipped to the block's shown height, so a carried line is drawn only once, by the next
      // block.
      painter.setClipRect(QRectF(0, top, viewport()->width(), laid.tops.back()));
    }
    laid.layout->draw(&painter, QPointF(kMargin, top), overlays);
    if (carried) painter.restore();
  }
  if (underline_) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(brindle::kUnderlineColor), brindle::kUnderlineWidth));
    // The underline stores a start and a length; each line's rectangle gets a line along its
    // bottom.
    for (const QRectF& r : rangeRects(underline_->first, underline_->first + underline_->second)) {
      const QRectF shown = r.translated(0, -value);
      painter.drawLine(shown.bottomLeft(), shown.bottomRight());
    }
  }
}

// --- Pointer, keys, selection ----------------------------------------------------------

std::pair<int, int> ReadTextArea::selection() const {
  return {std::min(selAnchor_, selCursor_), std::max(selAnchor_, selCursor_)};
}

QString ReadTextArea::selectedText() const {
  const auto [a, b] = selection();
  return text_.mid(a, b - a);
}

void ReadTextArea::selectAll() {
  selAnchor_ = 0;
  selCursor_ = static_cast<int>(text_.size());
  viewport()->update();
}

void ReadTextArea::copy() const {
  const QString selected = selectedText();
  if (!selected.isEmpty()) QGuiApplication::clipboard()->setText(selected);
}

bool ReadTextArea::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Accepted only with the left button alone held, inside the viewport.
      const bool accepted = e->buttons() == Qt::LeftButton && viewport()->rect().contains(e->position().toPoint());
      const auto d =
          tracker_.onDown(0, accepted, e->position(), popupOpen(), qint64(e->timestamp()));
      if (d.action == brindle::PointerTracker::Action::clearInteraction) clearInteraction();
      if (e->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        // Viewport point plus scroll offset gives the content point; empty text gives 0.
        const int at = positionAt(e->position() + QPointF(0, scrollOffset()), true).value_or(0);
        selAnchor_ = selCursor_ = at;
        selecting_ = true;
        pressAt_ = e->position();
        viewport()->update();
      }
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      tracker_.onMove(0, e->position());
      // Selecting starts only past the tap slop, so a tap never turns into a selection; past an
      // edge, the view scrolls by the overshoot.
      if (selecting_ && (e->buttons() & Qt::LeftButton) && pressAt_ &&
          QLineF(*pressAt_, e->position()).length() > brindle::PointerTracker::kTapSlop) {
        // Dragging past the view's edge scrolls on.
        if (e->position().y() < 0) scrollBy(e->position().y());
        if (e->position().y() > viewport()->height()) scrollBy(e->position().y() - viewport()->height());
        selCursor_ = positionAt(e->position() + QPointF(0, scrollOffset()), true).value_or(selCursor_);
        viewport()->update();
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      selecting_ = false;
      pressAt_.reset();
      const auto d = tracker_.onUp(0, qint64(static_cast<QMouseEvent*>(event)->timestamp()));
      // The tracker decides whether the release was a tap; only a tap looks up a word.
      if (d.action == brindle::PointerTracker::Action::tap) handleTapAt(d.position);
      return true;
    }
    default:
      break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void ReadTextArea::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->key() == Qt::Key_Home) {
    setScrollOffset(0);
  } else if (event->key() == Qt::Key_End) {
    // Set before scrolling, so syncScrollBar keeps pinning to the maximum while blocks near the
    // end get measured heights.
    atEnd_ = true;
    setScrollOffset(verticalScrollBar()->maximum());
  } else {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

void ReadTextArea::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  // The toolkit's selection menu, in its words.
  QAction* copyAction = menu.addAction(translations::toolkitCopyText(), this, [this] { copy(); });
  copyAction->setEnabled(!selectedText().isEmpty());
  menu.addAction(translations::toolkitSelectAllText(), this, [this] { selectAll(); });
  menu.exec(event->globalPos());
}

// --- Popup -----------------------------------------------------------------------------

QString ReadTextArea::lookupSlice(int index) const {
  // A lookup reads a bounded stretch after the tapped character, line breaks left out; the
  // slice holds exactly that stretch, however long the text is.
  const int length = static_cast<int>(text_.size());
  // Breaks are taken into the slice but not counted, so the slice holds up to kLookupWindow
  // non-break units.
  int end = index, units = 0;
  while (end < length && units < brindle::WordSegmentationService::kLookupWindow) {
    if (!isLineBreak(text_[end])) ++units;
    ++end;
  }
  return text_.mid(index, end - index);
}

void ReadTextArea::handleTapAt(QPointF viewportPoint) {
  if (text_.isEmpty()) return;
  // When the tracker rules out a lookup, the tap only closes the popup.
  if (!tracker_.tapMayLookUp(popupOpen())) {
    hidePopup();
    return;
  }
  const auto index = resolveTappedCharIndex(viewportPoint + QPointF(0, scrollOffset()));
  if (!index) return;
  const auto rect = globalCharRectAt(*index);
  if (!rect) return;
  std::shared_ptr<brindle::WordLookupService> service;
  try {
    // Throws BrindleStateError when the dictionary is not started.
    service = brindle::lookupService<brindle::WordLookupService>();
  } catch (const brindle::BrindleStateError&) {
    return;  // the dictionary is not started: taps only select
  }
  auto result = service->lookupWord(lookupSlice(*index), 0);
  if (!result) {
    clearInteraction();
    return;
  }
  // The result is relative to the slice; a tap at 500 with a result of 0 to 2 becomes 500 to 502.
  result->startIndex += *index;
  result->endIndex += *index;
  showTooltip(*result, *rect);
  underline_ = std::make_pair(static_cast<int>(result->startIndex),
                              static_cast<int>(result->endIndex - result->startIndex));
  viewport()->update();
}

void ReadTextArea::showTooltip(const brindle::WordLookupResult& result, const QRectF& windowRect) {
  if (popupEntry_) popupEntry_->remove();
  popupEntry_.reset();
  const brindle::TooltipRequest request{result.entries, windowRect};
  // The hide callback holds only a weak handle, filled in after insert. The QPointer check means a
  // callback that outlives the view, or a stale popup, only removes its own entry.
  auto entry = std::make_shared<std::weak_ptr<brindle::OverlayEntry>>();
  QPointer<ReadTextArea> self(this);
  brindle::HideCallback hide = [self, entry] {
    auto e = entry->lock();
    if (self && e && self->popupEntry_ == e) {
      self->hidePopup();
    } else if (e) {
      e->remove();
    }
  };
  const brindle::TooltipBuilder builder = brindle::brindleTooltipBuilder();
  // The builder runs during insert with the overlay layer, so capturing by reference stays within
  // scope.
  popupEntry_ = brindle::OverlayEntry::insert(this, [&](QWidget* layer) { return builder(request, hide, layer); });
  *entry = popupEntry_;
}

void ReadTextArea::hidePopup() {
  if (popupEntry_) popupEntry_->remove();
  popupEntry_.reset();
  // The underline goes with the popup, since it marks the word the popup shows.
  underline_.reset();
  viewport()->update();
}

void ReadTextArea::clearInteraction() {
  hidePopup();
  // Also clears the tracker's suppression, so the next tap may look up again.
  tracker_.clearSuppression();
}

}  // namespace corvel
