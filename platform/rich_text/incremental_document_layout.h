#pragma once
// The editor's document layout: blocks stacked in the root frame, placed as the text
// document's own layout places them (same line breaking, pitches, margins, hit testing and
// painting), but kept as a tree of block heights, so a change lays out only its own blocks
// and moves nothing below it: every key costs the same at any length. The stock layout
// walks every block after the change on every key.
//
// It lays out what the editor's documents hold: blocks of formatted text, with block margins,
// indents, alignment and line heights. List marks, rulers, pagination and child frames
// (tables, floats) are not among them.
//
// Blocks not yet laid out count with an estimated height; they are laid out in steps on a
// timer, and at once as far as a paint, a hit test or a block's rectangle reaches, so what is
// shown and everything above it is always exact.

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>
#include <QTextBlock>

#include <array>
#include <set>
#include <vector>

struct QFixed;

namespace corvel::rich_text {

class IncrementalDocumentLayout : public QAbstractTextDocumentLayout {
  Q_OBJECT
  // Read and set by the text edit under this name.
  Q_PROPERTY(int cursorWidth READ cursorWidth WRITE setCursorWidth)

 public:
  explicit IncrementalDocumentLayout(QTextDocument* document);
  ~IncrementalDocumentLayout() override;

  void draw(QPainter* painter, const PaintContext& context) override;
  int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
  int pageCount() const override;
  // With blocks still to lay out, their estimated heights count.
  QSizeF documentSize() const override;
  QRectF frameBoundingRect(QTextFrame* frame) const override;
  QRectF blockBoundingRect(const QTextBlock& block) const override;

  int cursorWidth() const { return cursorWidth_; }
  void setCursorWidth(int width) { cursorWidth_ = width; }

  // Whether every block has been laid out; completeLayout lays out the rest now.
  bool isComplete() const;
  void completeLayout();

 protected:
  void documentChanged(int from, int charsRemoved, int charsAdded) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // Lengths in 1/64 pixel, as the text layout keeps them.
  struct Entry {
    int gap = 0;     // space above the block's first line: its margin against the previous block
    int height = 0;  // from the first line's top to the block's bottom
    // How far right of the frame's left inset the block's lines reach, where that is past the
    // line width (a line that cannot be broken); 0 for lines within it.
    int reach = 0;
    bool exact = false;
  };
  struct Insets;

  bool active() const;
  // Whether the entries are numbered as the document's blocks are: not between a change and
  // its report to the layout (a contentsChange slot, an open edit block).
  bool inStep() const;
  qreal scaling() const;
  void relayoutAll();
  Entry layOut(const QTextBlock& block);
  Entry estimate(const QTextBlock& block) const;
  QFixed gapAbove(const QTextBlock& block) const;
  QFixed gapBetween(const QTextBlockFormat& above, const QTextBlockFormat& format) const;
  void setEntry(int number, const Entry& entry);
  // A block's reach in the set of all reaches goes from old to now (0: none).
  void replaceReach(int old, int now);
  // Entries set one after another in a run, then the sums brought up to date by endRun.
  void putInRun(int number, const Entry& entry);
  void endRun();
  // Lays out, in order from the frontier, each block not yet laid out until `done(number, top)`
  // says block `number`, whose gap starts at `top`, is past what was asked for.
  template <typename Done>
  void layOutOnward(Done done) const;
  // Lay out every block not yet laid out up to block `number`, or up to the one holding y.
  void laidOutThrough(int number) const;
  void laidOutThroughY(QFixed y) const;
  void advanceFrontier() const;
  void scheduleRest();
  // Top of block `number`'s gap, in document coordinates.
  QFixed blockTop(int number) const;
  QFixed blockTextTop(int number) const;
  // The block whose gap or lines hold y (first or last outside them).
  int blockAtY(QFixed y) const;
  QFixed contentHeight() const;
  // The frame's width with every line in it, past the page if a line is.
  qreal paintedWidth() const;
  QFixed frameHeight() const;
  void placeLayout(const QTextBlock& block, int number) const;
  void drawBlock(QPainter* painter, const PaintContext& context, const QTextBlock& block, const QRectF& clip) const;
  void reportSize();

  // Sums of entry heights (gap + height, in QFixed units) over block ranges.
  void rebuildSums();
  void addToSum(std::size_t index, qint64 delta);
  qint64 sumBefore(std::size_t count) const;

  void refreshFrame();
  Insets insets() const;
  QFixed lineWidth() const;

  std::array<int, 4> insets_{};  // top, left, right, bottom of the root frame
  int lineWidth_ = 0;
  std::vector<Entry> entries_;
  std::vector<qint64> sums_;  // Fenwick tree over gap + height
  bool sumsStale_ = false;
  // The reaches of the entries that have one, for the document's width.
  std::multiset<int> reaches_;
  int runLength_ = 0;
  // Every block before it is exact.
  std::size_t frontier_ = 0;
  bool valid_ = false;
  int cursorWidth_ = 1;
  QBasicTimer stepTimer_;
  QSizeF reportedSize_;
  QBasicTimer sizeTimer_;  // tells a new width once more
  // Lines laid out so far at the current width, for estimates: characters per full line and
  // height per line.
  int seenAtWidth_ = -1;
  qint64 seenCharacters_ = 0;
  qint64 seenFullLines_ = 0;
  qint64 seenLines_ = 0;
  qreal seenHeight_ = 0;
  qreal lineSpacing_ = 20;
  qreal charWidth_ = 16;
};

}  // namespace corvel::rich_text
