#pragma once
// The read view's text cut into blocks that are laid out one at a time, and the running
// heights of those blocks. A paragraph is one block unless it is very long; then it is cut
// into pieces of bounded length, so no layout ever takes the whole of a huge paragraph. The
// pieces of a paragraph still wrap as one text: the read view carries the last line of each
// piece over into the next.

#include <QString>

#include <vector>

namespace corvel {

struct ReadBlock {
  int start = 0;   // position of the first unit in the text
  int length = 0;  // units of the block, without the paragraph break that may follow
  bool endsParagraph = false;  // a paragraph break (one unit) follows the block
  float emWidth = 0;  // the block's text laid on one line, in units of the font size (estimate)
  int piece = 0;      // its index among the blocks of its paragraph
  int end() const { return start + length; }
  // Where the next block starts.
  int next() const { return end() + (endsParagraph ? 1 : 0); }
};

inline constexpr int kMaxReadBlockChars = 2000;

// The blocks that cover `text` in order; never empty (an empty text gives one empty block).
// A paragraph ends at "\n", or at a "\r" not followed by "\n"; the "\r" of "\r\n" stays in
// its block. A paragraph longer than `maxChars` is cut after a space or a sentence mark near
// the limit when there is one, never inside a surrogate pair.
std::vector<ReadBlock> splitReadBlocks(const QString& text, int maxChars = kMaxReadBlockChars);

// The index of the block that holds `position` (a paragraph break belongs to the block it
// ends); positions past the end give the last block.
int readBlockAt(const std::vector<ReadBlock>& blocks, int position);

// Heights of a row of blocks with their running sums (a Fenwick tree): a change, a block's
// top and the block at a height each take logarithmic time.
class BlockHeights {
 public:
  void reset(const std::vector<double>& heights);
  void set(int index, double height);
  double height(int index) const { return heights_[static_cast<size_t>(index)]; }
  // Sum of the heights of the blocks before `index`.
  double top(int index) const;
  double total() const { return total_; }
  // The block that covers `y` (0 at the first block's top), clamped to the blocks.
  int blockAt(double y) const;
  int size() const { return static_cast<int>(heights_.size()); }

 private:
  std::vector<double> heights_;
  std::vector<double> tree_;  // 1-based
  double total_ = 0;
  int highBit_ = 0;
};

}  // namespace corvel
