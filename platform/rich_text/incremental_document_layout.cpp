#include "platform/rich_text/incremental_document_layout.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimerEvent>
#include <QtGui/private/qfixed_p.h>
#include <QtGui/private/qfont_p.h>
#include <QtGui/private/qguiapplication_p.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace corvel::rich_text {

namespace {

// Laying out the rest in steps leaves the event loop this often.
constexpr qint64 kStepNanoseconds = 6'000'000;
// What a new page size lays out at once before the first paint asks.
constexpr int kFirstStepPixels = 2000;
// What a change lays out at once of its blocks.
constexpr int kBlocksAtOnce = 256;

struct LineMetrics {
  QFixed adjustment, height, bottom;
};

// How the stock layout spaces a line of a block with the block's line height.
LineMetrics lineMetrics(const QTextBlockFormat& format, const QTextLine& line, qreal scaling) {
  LineMetrics m;
  const qreal raw = std::ceil(line.ascent() + line.descent() + line.leading());
  m.height = QFixed::fromReal(format.lineHeight(raw, scaling));
  m.bottom = QFixed::fromReal(format.lineHeight(line.height(), scaling));
  const int type = format.lineHeightType();
  if (type == QTextBlockFormat::FixedHeight)
    m.adjustment = QFixed::fromReal(line.ascent() + std::max<qreal>(line.leading(), 0)) - ((m.height * 4) / 5);
  else if (type == QTextBlockFormat::MinimumHeight)
    m.adjustment = QFixed::fromReal(line.height()) - m.height;
  return m;
}

QFixed fx(int raw) { return QFixed::fromFixed(raw); }

}  // namespace

struct IncrementalDocumentLayout::Insets {
  QFixed top, left, right, bottom;
};

IncrementalDocumentLayout::IncrementalDocumentLayout(QTextDocument* document)
    : QAbstractTextDocumentLayout(document) {}

IncrementalDocumentLayout::~IncrementalDocumentLayout() = default;

bool IncrementalDocumentLayout::active() const { return !document()->pageSize().isNull(); }

bool IncrementalDocumentLayout::inStep() const {
  return entries_.size() == static_cast<std::size_t>(document()->blockCount());
}

qreal IncrementalDocumentLayout::scaling() const {
  const QPaintDevice* device = paintDevice();
  return device && device->logicalDpiY() != qt_defaultDpi() ? qreal(device->logicalDpiY()) / qt_defaultDpi() : 1;
}

void IncrementalDocumentLayout::refreshFrame() {
  const QTextFrameFormat f = document()->rootFrame()->frameFormat();
  const qreal s = scaling();
  const QFixed border = QFixed::fromReal(f.border() * s).round();
  const QFixed padding = QFixed::fromReal(f.padding() * s).round();
  insets_ = {(QFixed::fromReal(f.topMargin() * s).round() + border + padding).value(),
             (QFixed::fromReal(f.leftMargin() * s).round() + border + padding).value(),
             (QFixed::fromReal(f.rightMargin() * s).round() + border + padding).value(),
             (QFixed::fromReal(f.bottomMargin() * s).round() + border + padding).value()};
  const qreal page = document()->pageSize().width();
  lineWidth_ = page <= 0 ? INT_MAX / 4 : (QFixed::fromReal(page) - fx(insets_[1]) - fx(insets_[2])).value();
}

IncrementalDocumentLayout::Insets IncrementalDocumentLayout::insets() const {
  return {fx(insets_[0]), fx(insets_[1]), fx(insets_[2]), fx(insets_[3])};
}

QFixed IncrementalDocumentLayout::lineWidth() const { return fx(lineWidth_); }

QFixed IncrementalDocumentLayout::contentHeight() const { return fx(static_cast<int>(sumBefore(entries_.size()))); }

QFixed IncrementalDocumentLayout::blockTextTop(int number) const {
  return blockTop(number) + fx(entries_[static_cast<std::size_t>(number)].gap);
}

QFixed IncrementalDocumentLayout::frameHeight() const {
  const Insets in = insets();
  return in.top + contentHeight() + in.bottom;
}

// ---- sums of heights

void IncrementalDocumentLayout::rebuildSums() {
  const std::size_t n = entries_.size();
  sums_.assign(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    const Entry& e = entries_[i - 1];
    sums_[i] += static_cast<qint64>(e.gap) + e.height;
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= n) sums_[parent] += sums_[i];
  }
}

void IncrementalDocumentLayout::addToSum(std::size_t index, qint64 delta) {
  if (delta == 0) return;
  for (std::size_t i = index + 1; i < sums_.size(); i += i & (~i + 1)) sums_[i] += delta;
}

qint64 IncrementalDocumentLayout::sumBefore(std::size_t count) const {
  qint64 s = 0;
  for (std::size_t i = std::min(count, entries_.size()); i > 0; i -= i & (~i + 1)) s += sums_[i];
  return s;
}

void IncrementalDocumentLayout::setEntry(int number, const Entry& entry) {
  Entry& e = entries_[static_cast<std::size_t>(number)];
  const qint64 delta = (static_cast<qint64>(entry.gap) + entry.height) - (static_cast<qint64>(e.gap) + e.height);
  replaceReach(e.reach, entry.reach);
  e = entry;
  addToSum(static_cast<std::size_t>(number), delta);
}

void IncrementalDocumentLayout::putInRun(int number, const Entry& entry) {
  // A long run is summed in one pass once it is done.
  if (!sumsStale_ && ++runLength_ <= 64) {
    setEntry(number, entry);
    return;
  }
  Entry& e = entries_[static_cast<std::size_t>(number)];
  replaceReach(e.reach, entry.reach);
  e = entry;
  sumsStale_ = true;
}

void IncrementalDocumentLayout::replaceReach(int old, int now) {
  if (old == now) return;
  if (old > 0) reaches_.erase(reaches_.find(old));
  if (now > 0) reaches_.insert(now);
}

void IncrementalDocumentLayout::endRun() {
  if (sumsStale_) rebuildSums();
  sumsStale_ = false;
  runLength_ = 0;
}

QFixed IncrementalDocumentLayout::blockTop(int number) const {
  return insets().top + QFixed::fromFixed(static_cast<int>(sumBefore(static_cast<std::size_t>(number))));
}

int IncrementalDocumentLayout::blockAtY(QFixed y) const {
  const qint64 target = static_cast<qint64>((y - insets().top).value());
  if (entries_.empty()) return -1;
  if (target < 0) return 0;
  // Largest count whose sum stays at or under the target: the block at that index holds y.
  std::size_t pos = 0;
  qint64 rest = target;
  std::size_t step = 1;
  while (step * 2 < sums_.size()) step *= 2;
  for (; step > 0; step /= 2) {
    if (pos + step < sums_.size() && sums_[pos + step] <= rest) {
      pos += step;
      rest -= sums_[pos];
    }
  }
  return static_cast<int>(std::min(pos, entries_.size() - 1));
}

// ---- laying out blocks

QFixed IncrementalDocumentLayout::gapAbove(const QTextBlock& block) const {
  const QTextBlock previous = block.previous();
  if (!previous.isValid() || !block.isVisible()) return 0;
  const QTextBlockFormat above = previous.blockFormat();
  return gapBetween(above, block.blockFormat());
}

QFixed IncrementalDocumentLayout::gapBetween(const QTextBlockFormat& above, const QTextBlockFormat& format) const {
  const qreal margin = std::max(format.topMargin(), above.bottomMargin());
  return QFixed::fromReal(margin > 0 ? margin * scaling() : margin);
}

IncrementalDocumentLayout::Entry IncrementalDocumentLayout::layOut(const QTextBlock& block) {
  Entry entry;
  entry.exact = true;
  if (!block.isVisible()) return entry;
  entry.gap = gapAbove(block).value();
  QTextDocument* doc = document();
  QTextLayout* tl = block.layout();
  const QTextBlockFormat format = block.blockFormat();
  const Qt::LayoutDirection dir = block.textDirection();
  const QTextOption defaults = doc->defaultTextOption();

  QFixed extraMargin;
  if (defaults.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators) {
    const QFontMetricsF fm(block.charFormat().font());
    extraMargin = QFixed::fromReal(fm.horizontalAdvance(QChar(0x21B5)));
  }
  QFixed indent;
  const qreal scale = scaling();
  if (const qreal levels = format.indent(); levels != 0) indent = QFixed::fromReal(levels * scale * doc->indentWidth());
  const QFixed totalLeft = QFixed::fromReal(format.leftMargin()) + (dir == Qt::RightToLeft ? extraMargin : indent);
  const QFixed totalRight = QFixed::fromReal(format.rightMargin()) + (dir == Qt::RightToLeft ? indent : extraMargin);

  QTextOption option = defaults;
  option.setTextDirection(dir);
  option.setTabs(format.tabPositions());
  Qt::Alignment align = defaults.alignment();
  if (format.hasProperty(QTextFormat::BlockAlignment)) align = format.alignment();
  option.setAlignment(QGuiApplicationPrivate::visualAlignment(dir, align));
  if (format.nonBreakableLines() || doc->pageSize().width() < 0) option.setWrapMode(QTextOption::ManualWrap);
  tl->setTextOption(option);
  const bool wordOrAnywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

  const Insets in = insets();
  const QFixed frameLeft = in.left;
  const QFixed frameRight = in.left + lineWidth();
  const QFixed l = std::max(frameLeft, frameLeft + totalLeft);
  const QFixed r = std::min(frameRight, frameRight - totalRight);

  QFixed y;
  QFixed bottom;
  QFixed reach;
  bool firstLine = true;
  tl->beginLayout();
  for (;;) {
    QTextLine line = tl->createLine();
    if (!line.isValid()) break;
    line.setLeadingIncluded(true);
    QFixed left = l;
    QFixed right = r;
    if (firstLine) {
      const QFixed textIndent = QFixed::fromReal(format.textIndent());
      if (dir == Qt::LeftToRight) left += textIndent;
      else right -= textIndent;
      firstLine = false;
    }
    line.setLineWidth((right - left).toReal());
    if (QFixed::fromReal(line.naturalTextWidth()) > right - left) {
      // A word wider than the line: broken anywhere, as the stock layout does.
      line.setLineWidth((right - left).toReal());
      if (QFixed::fromReal(line.naturalTextWidth()) > right - left) {
        if (wordOrAnywhere) {
          option.setWrapMode(QTextOption::WrapAnywhere);
          tl->setTextOption(option);
        }
        line.setLineWidth(std::max<qreal>(line.naturalTextWidth(), (right - left).toReal()));
        if (wordOrAnywhere) {
          option.setWrapMode(QTextOption::WordWrap);
          tl->setTextOption(option);
        }
      }
    }
    const LineMetrics m = lineMetrics(format, line, scale);
    line.setPosition(QPointF((left - frameLeft).toReal(), (y - m.adjustment).toReal()));
    reach = std::max(reach, QFixed::fromReal(line.x() + line.naturalTextWidth()) + totalRight);
    bottom = y + m.bottom;
    y += m.height;
  }
  tl->endLayout();
  entry.height = std::max(y, bottom).value();
  if (reach > lineWidth()) entry.reach = reach.value();

  const int lines = tl->lineCount();
  if (lines >= 2) {
    seenFullLines_ += lines - 1;
    seenCharacters_ += tl->lineAt(lines - 1).textStart();
  }
  seenLines_ += lines;
  seenHeight_ += QFixed::fromFixed(entry.height).toReal();
  return entry;
}

// From the length alone, at the pitch and characters per line seen so far: no format is read,
// so estimating every block of a long text costs little.
IncrementalDocumentLayout::Entry IncrementalDocumentLayout::estimate(const QTextBlock& block) const {
  Entry entry;
  if (!block.isVisible()) return entry;
  const qreal perLine = seenFullLines_ >= 16 ? qreal(seenCharacters_) / qreal(seenFullLines_)
                                             : lineWidth().toReal() / std::max<qreal>(charWidth_, 1);
  const qreal pitch = seenLines_ >= 16 ? qreal(seenHeight_) / qreal(seenLines_) : lineSpacing_;
  const qint64 characters = block.length() - 1;
  const qreal lines = std::max<qreal>(1, std::ceil(qreal(characters) / std::max<qreal>(perLine, 1)));
  entry.height = QFixed::fromReal(lines * pitch).value();
  return entry;
}

void IncrementalDocumentLayout::relayoutAll() {
  QTextDocument* doc = document();
  valid_ = true;
  // What was seen at another width says nothing of line lengths at this one.
  if (lineWidth_ != seenAtWidth_) {
    seenAtWidth_ = lineWidth_;
    seenFullLines_ = seenCharacters_ = seenLines_ = 0;
    seenHeight_ = 0;
  }
  const QFontMetricsF fm(doc->defaultFont());
  lineSpacing_ = fm.lineSpacing();
  charWidth_ = fm.horizontalAdvance(QChar(0x4E2D));
  entries_.assign(static_cast<std::size_t>(doc->blockCount()), Entry{});
  reaches_.clear();
  int number = 0;
  for (QTextBlock b = doc->begin(); b.isValid() && number < static_cast<int>(entries_.size()); b = b.next(), ++number) {
    b.clearLayout();
    entries_[static_cast<std::size_t>(number)] = estimate(b);
  }
  rebuildSums();
  frontier_ = 0;
  laidOutThroughY(insets().top + QFixed(kFirstStepPixels));
  scheduleRest();
  emit update(QRectF(0, 0, qreal(INT_MAX), qreal(INT_MAX)));
  reportSize();
}

void IncrementalDocumentLayout::advanceFrontier() const {
  auto* self = const_cast<IncrementalDocumentLayout*>(this);
  while (self->frontier_ < entries_.size() && entries_[frontier_].exact) ++self->frontier_;
}

template <typename Done>
void IncrementalDocumentLayout::layOutOnward(Done done) const {
  // Blocks laid out against an old numbering would keep their heights at the wrong entries.
  if (!valid_ || frontier_ >= entries_.size() || !inStep()) return;
  auto* self = const_cast<IncrementalDocumentLayout*>(this);
  QFixed top = blockTop(static_cast<int>(frontier_));
  QTextBlock b = document()->findBlockByNumber(static_cast<int>(frontier_));
  for (std::size_t k = frontier_; k < entries_.size() && b.isValid() && !done(static_cast<int>(k), top);
       ++k, b = b.next()) {
    if (!entries_[k].exact) self->putInRun(static_cast<int>(k), self->layOut(b));
    top += fx(entries_[k].gap) + fx(entries_[k].height);
  }
  self->endRun();
  advanceFrontier();
}

void IncrementalDocumentLayout::laidOutThrough(int number) const {
  if (number < static_cast<int>(frontier_)) return;
  layOutOnward([number](int k, QFixed) { return k > number; });
}

void IncrementalDocumentLayout::laidOutThroughY(QFixed y) const {
  layOutOnward([y](int, QFixed top) { return top > y; });
}

void IncrementalDocumentLayout::scheduleRest() {
  if (valid_ && frontier_ < entries_.size()) {
    if (!stepTimer_.isActive()) stepTimer_.start(0, this);
  } else {
    stepTimer_.stop();
  }
}

void IncrementalDocumentLayout::timerEvent(QTimerEvent* event) {
  if (event->timerId() == sizeTimer_.timerId()) {
    sizeTimer_.stop();
    if (valid_) {
      reportedSize_ = documentSize();
      emit documentSizeChanged(reportedSize_);
    }
    return;
  }
  if (event->timerId() != stepTimer_.timerId()) {
    QAbstractTextDocumentLayout::timerEvent(event);
    return;
  }
  // A change not yet reported starts the steps again once it is.
  if (!valid_ || !active() || !inStep()) {
    stepTimer_.stop();
    return;
  }
  QElapsedTimer clock;
  clock.start();
  layOutOnward([&clock](int, QFixed) { return clock.nsecsElapsed() > kStepNanoseconds; });
  scheduleRest();
  reportSize();
}

bool IncrementalDocumentLayout::isComplete() const { return valid_ && frontier_ >= entries_.size(); }

void IncrementalDocumentLayout::completeLayout() {
  if (!valid_) return;
  laidOutThrough(static_cast<int>(entries_.size()) - 1);
  scheduleRest();
  reportSize();
}

void IncrementalDocumentLayout::reportSize() {
  const QSizeF size = documentSize();
  if (size == reportedSize_) return;
  // A text edit does not listen while it sets the page width itself (on a resize), and then
  // keeps its old horizontal range: a new width, which may bring or take the horizontal scroll
  // bar, is told once more when that is over.
  if (size.width() != reportedSize_.width()) sizeTimer_.start(0, this);
  reportedSize_ = size;
  emit documentSizeChanged(size);
}

// ---- changes

void IncrementalDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
  QTextDocument* doc = document();
  if (!active()) {
    valid_ = false;
    entries_.clear();
    reaches_.clear();
    sums_.clear();
    frontier_ = 0;
    stepTimer_.stop();
    return;
  }
  refreshFrame();
  const int blocks = doc->blockCount();
  if (!valid_ || (charsRemoved == 0 && charsAdded == doc->characterCount())) {
    relayoutAll();
    return;
  }
  const QTextBlock firstBlock = doc->findBlock(from);
  QTextBlock lastBlock = doc->findBlock(from + charsAdded);
  if (!lastBlock.isValid()) lastBlock = doc->lastBlock();
  const int first = firstBlock.blockNumber();
  const int last = lastBlock.blockNumber();
  const int delta = blocks - static_cast<int>(entries_.size());
  // The changed stretch holds `fresh` blocks now and held `stale` before; those around it are
  // the same blocks as before.
  const int fresh = last - first + 1;
  const int stale = fresh - delta;
  if (first < 0 || fresh < 1 || stale < 0 || first + stale > static_cast<int>(entries_.size())) {
    relayoutAll();
    return;
  }
  const QFixed top = blockTop(first);
  const int after = first + stale;  // first block after the stretch, old numbering
  const qint64 oldStretch = sumBefore(static_cast<std::size_t>(std::min<int>(after + 1, static_cast<int>(entries_.size())))) -
                            sumBefore(static_cast<std::size_t>(first));

  if (delta != 0) {
    const auto at = entries_.begin() + first;
    for (auto e = at; e != at + stale; ++e) replaceReach(e->reach, 0);
    entries_.erase(at, at + stale);
    entries_.insert(entries_.begin() + first, static_cast<std::size_t>(fresh), Entry{});
  }
  // Changed blocks that were laid out are laid out again now, so the laid-out stretch from the
  // top stays whole; changed blocks below it wait for their turn with a new estimate, and so do
  // those of a long stretch (a restyle of every block) past the first screenfuls.
  const bool inLaidOut = static_cast<int>(frontier_) > first;
  bool estimated = false;
  if (const int frontier = static_cast<int>(frontier_); frontier > first)
    frontier_ = static_cast<std::size_t>(frontier >= after ? frontier + delta : first);

  // New or removed blocks renumber all below: the sums are built again after the run.
  if (delta != 0) sumsStale_ = true;
  int k = first;
  for (QTextBlock b = firstBlock; b.isValid() && k <= last; b = b.next(), ++k) {
    b.clearLayout();
    if (inLaidOut && k - first < kBlocksAtOnce) {
      putInRun(k, layOut(b));
    } else {
      putInRun(k, estimate(b));
      estimated = true;
    }
  }
  if (estimated) frontier_ = std::min(frontier_, static_cast<std::size_t>(std::min(last, first + kBlocksAtOnce)));
  // The block below may meet a changed margin.
  if (const QTextBlock below = lastBlock.next(); below.isValid()) {
    Entry next = entries_[static_cast<std::size_t>(last + 1)];
    next.gap = gapAbove(below).value();
    putInRun(last + 1, next);
  }
  endRun();
  advanceFrontier();

  const qint64 newStretch = sumBefore(static_cast<std::size_t>(std::min<int>(last + 2, static_cast<int>(entries_.size())))) -
                            sumBefore(static_cast<std::size_t>(first));
  if (newStretch == oldStretch && delta == 0 && !estimated) {
    emit update(QRectF(0, top.toReal(), qreal(INT_MAX), QFixed::fromFixed(static_cast<int>(newStretch)).toReal()));
  } else {
    emit update(QRectF(0, top.toReal(), qreal(INT_MAX), qreal(INT_MAX)));
  }
  scheduleRest();
  // While the rest is still to lay out, its steps tell the size: restyling every block one by
  // one would otherwise have the view fit its scroll bars once per block.
  if (isComplete()) reportSize();
}

// ---- queries

QSizeF IncrementalDocumentLayout::documentSize() const {
  if (!valid_) return {};
  // As wide as the widest line, where one cannot be broken to fit; one past the page by less
  // than a pixel (a glyph's overhang) keeps the page's width, as it would only bring a scroll
  // bar that shows nothing more.
  const qreal page = std::max<qreal>(document()->pageSize().width(), 0);
  const qreal widest = paintedWidth();
  return {widest >= page + 1 ? widest : page, frameHeight().toReal()};
}

qreal IncrementalDocumentLayout::paintedWidth() const {
  const qreal page = std::max<qreal>(document()->pageSize().width(), 0);
  if (reaches_.empty()) return page;
  const Insets in = insets();
  return std::max(page, (fx(*reaches_.rbegin()) + in.left + in.right).toReal());
}

int IncrementalDocumentLayout::pageCount() const { return 1; }

QRectF IncrementalDocumentLayout::frameBoundingRect(QTextFrame* frame) const {
  if (!valid_ || frame != document()->rootFrame()) return {};
  return QRectF(QPointF(0, 0), documentSize());
}

void IncrementalDocumentLayout::placeLayout(const QTextBlock& block, int number) const {
  block.layout()->setPosition(QPointF(insets().left.toReal(), blockTextTop(number).toReal()));
}

QRectF IncrementalDocumentLayout::blockBoundingRect(const QTextBlock& block) const {
  if (!valid_ || !block.isValid() || !block.isVisible() || block.document() != document()) return {};
  const int number = block.blockNumber();
  if (number < 0 || number >= static_cast<int>(entries_.size())) return {};
  laidOutThrough(number);
  placeLayout(block, number);
  const QTextLayout* tl = block.layout();
  QRectF rect = tl->boundingRect();
  rect.moveTopLeft(tl->position());
  return rect;
}

int IncrementalDocumentLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
  if (!valid_ || entries_.empty()) return accuracy == Qt::ExactHit ? -1 : 0;
  const QFixed y = QFixed::fromReal(point.y());
  laidOutThroughY(y + QFixed(kFirstStepPixels));
  const int number = blockAtY(y);
  const QTextFrame* root = document()->rootFrame();
  int lastPosition = root->lastPosition();
  QTextBlock block = document()->findBlockByNumber(number);
  if (!block.isValid()) return accuracy == Qt::ExactHit ? -1 : lastPosition;

  // A block's lines may reach past its share of the height (a pitch below the font's own
  // spacing): the first block whose lines hold y takes the hit, as the stock layout has it.
  auto textRect = [this](const QTextBlock& b, int n) {
    placeLayout(b, n);
    QRectF r = b.layout()->boundingRect();
    r.translate(b.layout()->position());
    return r;
  };
  bool inside = false;
  int picked = number;
  for (int n = std::max(0, number - 1); n <= number + 1 && n < static_cast<int>(entries_.size()); ++n) {
    const QTextBlock b = n == number ? block : document()->findBlockByNumber(n);
    if (!b.isValid() || !b.isVisible()) continue;
    const QRectF r = textRect(b, n);
    if (point.y() >= r.top() - b.blockFormat().topMargin() && point.y() <= r.bottom()) {
      block = b;
      picked = n;
      inside = true;
      break;
    }
  }
  const QTextLayout* tl = block.layout();
  // Text being composed counts only for a point among its block's lines.
  if (inside && !tl->preeditAreaText().isEmpty())
    lastPosition += static_cast<int>(tl->preeditAreaText().size());

  bool exact = false;
  int position = block.position();
  if (!inside) {
    // Between blocks: the start of the one below.
    if (point.y() > textRect(block, picked).bottom()) position += block.length();
  } else {
    const QPointF pos = point - tl->position();
    int off = 0;
    for (int i = 0; i < tl->lineCount(); ++i) {
      const QTextLine line = tl->lineAt(i);
      const QRectF lr = line.naturalTextRect();
      if (lr.top() > pos.y()) {
        off = std::min(off, line.textStart());
      } else if (lr.bottom() <= pos.y()) {
        off = std::max(off, line.textStart() + line.textLength());
      } else {
        if (lr.left() <= pos.x() && lr.right() >= pos.x()) exact = true;
        off = line.xToCursor(pos.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                               : QTextLine::CursorBetweenCharacters);
        break;
      }
    }
    position += off;
  }
  if (accuracy == Qt::ExactHit && !exact) return -1;
  return std::clamp(position, 0, lastPosition);
}

// ---- painting

void IncrementalDocumentLayout::draw(QPainter* painter, const PaintContext& context) {
  if (!valid_ || entries_.empty()) return;
  const QFixed bottom = context.clip.isValid() ? QFixed::fromReal(context.clip.bottom()) : QFixed::fromFixed(INT_MAX);
  if (context.clip.isValid()) laidOutThroughY(bottom);
  else laidOutThrough(static_cast<int>(entries_.size()) - 1);

  const Insets in = insets();
  const QRectF frameClip(in.left.toReal(), 0, paintedWidth() - in.left.toReal() - in.right.toReal(),
                         frameHeight().toReal());
  const QRectF clip = context.clip.isValid() ? (context.clip & frameClip) : frameClip;

  // Lines may reach a little past their block's share of the height (a pitch below the font's
  // own spacing): the blocks next to the stretch are offered too, and each draws only if its
  // lines meet the clip.
  const int first = context.clip.isValid() ? std::max(0, blockAtY(QFixed::fromReal(context.clip.top())) - 1) : 0;
  QFixed top = blockTop(first);
  int number = first;
  bool pastBottom = false;
  // The count of entries lags the document's blocks only inside a change.
  const int count = static_cast<int>(entries_.size());
  for (QTextBlock b = document()->findBlockByNumber(first); b.isValid() && !pastBottom && number < count;
       b = b.next(), ++number) {
    pastBottom = top > bottom;
    if (pastBottom) laidOutThrough(number);
    const Entry& e = entries_[static_cast<std::size_t>(number)];
    if (b.isVisible()) {
      placeLayout(b, number);
      drawBlock(painter, context, b, clip);
    }
    top += fx(e.gap) + fx(e.height);
  }
}

void IncrementalDocumentLayout::drawBlock(QPainter* painter, const PaintContext& context, const QTextBlock& block,
                                          const QRectF& clip) const {
  const QTextLayout* tl = block.layout();
  QRectF r = tl->boundingRect();
  r.translate(tl->position());
  if (context.clip.isValid() && (r.bottom() < context.clip.y() || r.top() > context.clip.bottom())) return;

  const QTextBlockFormat format = block.blockFormat();
  if (const QBrush bg = format.background(); bg != Qt::NoBrush) {
    painter->save();
    painter->setBrushOrigin(r.topLeft());
    painter->fillRect(r, bg);
    painter->restore();
  }

  QList<QTextLayout::FormatRange> selections;
  const int blpos = block.position();
  const int bllen = block.length();
  for (const Selection& range : context.selections) {
    const int selStart = range.cursor.selectionStart() - blpos;
    const int selEnd = range.cursor.selectionEnd() - blpos;
    if (selStart < bllen && selEnd > 0 && selEnd > selStart) {
      selections.append({selStart, selEnd - selStart, range.format});
    } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection) &&
               block.contains(range.cursor.position())) {
      // A full-width selection needs only a position to name its line.
      const QTextLine l = tl->lineForTextPosition(range.cursor.position() - blpos);
      QTextLayout::FormatRange o{l.textStart(), l.textLength(), range.format};
      if (o.start + o.length == bllen - 1) ++o.length;  // with the line's end
      selections.append(o);
    }
  }

  const QPen oldPen = painter->pen();
  painter->setPen(context.palette.color(QPalette::Text));
  tl->draw(painter, QPointF(), selections, clip);
  if ((context.cursorPosition >= blpos && context.cursorPosition < blpos + bllen) ||
      (context.cursorPosition < -1 && !tl->preeditAreaText().isEmpty())) {
    int cpos = context.cursorPosition;
    if (cpos < -1) cpos = tl->preeditAreaPosition() - (cpos + 2);
    else cpos -= blpos;
    tl->drawCursor(painter, QPointF(), cpos, cursorWidth_);
  }
  painter->setPen(oldPen);
}

}  // namespace corvel::rich_text
