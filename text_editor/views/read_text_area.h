#pragma once
// The read view's text surface: a read-only, tappable, selectable text of any length. Only the
// blocks near the view are laid out (each with its own QTextLayout); the others carry a height
// estimate until they come near. The reading place is held as a block and an offset inside it,
// so blocks that get their real height above the view never move the text in view.

#include <QAbstractScrollArea>
#include <QColor>
#include <QTextCharFormat>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "brindle/src/popup_tooltip/overlay_entry.h"
#include "brindle/src/tappable_popup_text/pointer_tracker.h"
#include "brindle/src/text_processing/word_lookup_service.h"
#include "text_editor/views/read_blocks.h"

namespace corvel {

// A stretch of the text in one character format; `lineHeight` (pixels) is the pitch of a line
// that holds it, `fontSize` its size in pixels.
struct ReadTextRun {
  int start = 0;
  int end = 0;
  QTextCharFormat format;
  double fontSize = 18;
  double lineHeight = 27;
};

// A background mark over a range of the text (search matches).
struct ReadTextMark {
  int start = 0;
  int end = 0;
  QColor color;
};

class ReadTextArea : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int kMargin = 20;

  explicit ReadTextArea(QWidget* parent = nullptr);
  ~ReadTextArea() override;

  // Replaces the text. `runs` cover the text in order; `strutHeight` is the least line pitch.
  // The reading place stays at the same text position.
  void setContent(const QString& text, std::vector<ReadTextRun> runs, double strutHeight);
  // Replaces the character formats of the same runs (colours); the layout's geometry stays.
  void setRunFormats(const std::vector<QTextCharFormat>& formats);
  void setMarks(std::vector<ReadTextMark> marks);
  const QString& text() const { return text_; }

  double scrollOffset() const;
  double maxScrollOffset() const;
  void setScrollOffset(double offset);
  // The first position of the top line in view, and bringing a position's line to the top.
  int topTextPosition();
  void scrollToTextPosition(int position);
  // Content y (scroll offsets' coordinates) of the top of the line that holds `position`.
  double lineTopOf(int position);
  std::function<void(double)> onScrolled;
  // The viewport moves by `delta` pixels, as the scroll bar would.
  void scrollBy(double delta) { setScrollOffset(scrollOffset() + delta); }

  // Layout queries in content coordinates (the viewport's plus the scroll offsets).
  std::optional<int> resolveTappedCharIndex(QPointF contentPoint);
  std::optional<QRectF> charRectAt(int index);
  std::optional<QRectF> globalCharRectAt(int index);
  std::vector<QRectF> rangeRects(int start, int end);

  // The dictionary popup of a tap, and the underline of the word it shows.
  bool popupOpen() const { return popupEntry_ && popupEntry_->mounted(); }
  QWidget* popupWidget() const { return popupOpen() ? popupEntry_->widget() : nullptr; }
  void hidePopup();
  std::optional<std::pair<int, int>> underlinedWord() const { return underline_; }
  void handleTapAt(QPointF viewportPoint);

  // Selection (start ≤ end) and the clipboard.
  std::pair<int, int> selection() const;
  QString selectedText() const;
  void selectAll();
  void copy() const;

  int blockCount() const { return static_cast<int>(blocks_.size()); }
  int laidOutBlockCount() const { return static_cast<int>(laidOut_.size()); }
  // Line tops of a block relative to its own top (lays it out); for tests of the pitch.
  std::vector<double> lineTops(int block);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  struct Laid {
    std::unique_ptr<QTextLayout> layout;
    int from = 0;              // the text position of the layout's first unit
    int units = 0;             // units laid out, for the budget of kept layouts
    std::vector<double> tops;  // each shown line's top, then the block's bottom
    // A block that carries its last line over into the next shows one line less than it lays.
    int shownLines() const { return static_cast<int>(tops.size()) - 1; }
  };

  double textWidth() const;
  double contentTop(int block) const { return kMargin + heights_.top(block); }
  double documentHeight() const { return 2.0 * kMargin + heights_.total(); }
  int runAt(int position) const;
  double estimateHeight(int block) const;
  void resetHeights();
  Laid& ensureLaid(int block);
  std::unique_ptr<Laid> layBlock(int block, int from);
  // The paragraph goes on in the next block, which lays out this block's last line anew.
  bool continues(int block) const;
  // Where a block's layout starts: its own start, or the start of the last line of the block
  // before it (laying the paragraph's earlier blocks out first when that is not known yet).
  int layoutStart(int block);
  void resetLayoutStarts();
  // The block whose shown lines hold `position`.
  int shownBlockAt(int position);
  void prepare();
  void syncScrollBar();
  void evictFarLayouts();
  void anchorToValue(int value);
  int lineIndexAt(const Laid& laid, double y) const;
  std::optional<int> positionAt(QPointF contentPoint, bool nearest);
  QString lookupSlice(int index) const;
  void showTooltip(const brindle::WordLookupResult& result, const QRectF& windowRect);
  void clearInteraction();

  QString text_;
  std::vector<ReadTextRun> runs_;
  double strut_ = 27;
  std::vector<ReadBlock> blocks_;
  BlockHeights heights_;
  std::vector<std::unique_ptr<Laid>> laid_;
  std::vector<int> layoutStarts_;  // per block, -1 while not known at this width
  std::vector<int> laidOut_;
  qint64 laidChars_ = 0;
  double laidWidth_ = -1;
  std::vector<ReadTextMark> marks_;

  int anchorBlock_ = 0;
  double anchorOffset_ = 0;  // scroll value minus the anchor block's content top
  bool atEnd_ = false;
  bool adjusting_ = false;

  brindle::PointerTracker tracker_;
  std::shared_ptr<brindle::OverlayEntry> popupEntry_;
  std::optional<std::pair<int, int>> underline_;
  int selAnchor_ = 0;
  int selCursor_ = 0;
  bool selecting_ = false;
  std::optional<QPointF> pressAt_;
};

}  // namespace corvel
