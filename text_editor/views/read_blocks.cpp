#include "text_editor/views/read_blocks.h"

#include <algorithm>

namespace corvel {
namespace {

// Wide characters (CJK, Hangul, full-width forms) take about one em, the rest about half.
float unitWidth(char16_t u) {
  if (u < 0x1100) return 0.55f;
  if (u >= 0xDC00 && u < 0xE000) return 0.0f;  // the second half of a pair
  return 1.0f;
}

bool goodCut(char16_t u) {
  return u == u' ' || u == u'\t' || u == 0x3002 || u == 0xFF0C || u == 0xFF01 || u == 0xFF1F || u == 0xFF1B ||
         u == u'.' || u == u',' || u == u';' || u == u'!' || u == u'?';
}

}  // namespace

std::vector<ReadBlock> splitReadBlocks(const QString& text, int maxChars) {
  std::vector<ReadBlock> blocks;
  const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
  const int size = static_cast<int>(text.size());
  maxChars = std::max(maxChars, 16);
  int start = 0;
  int piece = 0;
  float width = 0;
  auto push = [&](int end, bool breaks) {
    blocks.push_back({start, end - start, breaks, width, piece});
    start = end + (breaks ? 1 : 0);
    piece = breaks ? 0 : piece + 1;
    width = 0;
  };
  for (int i = 0; i < size; ++i) {
    const char16_t u = data[i];
    if (u == u'\n' || (u == u'\r' && (i + 1 >= size || data[i + 1] != u'\n'))) {
      push(i, true);
      continue;
    }
    if (i - start >= maxChars) {
      // Cut after a space or sentence mark in the last eighth, else right here.
      int cut = i;
      for (int k = i - 1; k > i - maxChars / 8; --k) {
        if (goodCut(data[k])) {
          cut = k + 1;
          break;
        }
      }
      if (cut < size && cut > start && QChar::isLowSurrogate(data[cut])) --cut;
      float cutWidth = 0;
      for (int k = cut; k < i; ++k) cutWidth += unitWidth(data[k]);
      width -= cutWidth;
      push(cut, false);
      width = cutWidth;
    }
    width += unitWidth(u);
  }
  blocks.push_back({start, size - start, false, width, piece});
  return blocks;
}

int readBlockAt(const std::vector<ReadBlock>& blocks, int position) {
  // The first block whose next start lies after the position.
  auto it = std::upper_bound(blocks.begin(), blocks.end(), position,
                             [](int pos, const ReadBlock& b) { return pos < b.next(); });
  if (it == blocks.end()) return static_cast<int>(blocks.size()) - 1;
  return static_cast<int>(it - blocks.begin());
}

void BlockHeights::reset(const std::vector<double>& heights) {
  heights_ = heights;
  const size_t n = heights_.size();
  tree_.assign(n + 1, 0.0);
  total_ = 0;
  for (size_t i = 1; i <= n; ++i) {
    tree_[i] += heights_[i - 1];
    total_ += heights_[i - 1];
    const size_t parent = i + (i & (~i + 1));
    if (parent <= n) tree_[parent] += tree_[i];
  }
  highBit_ = 1;
  while (static_cast<size_t>(highBit_) * 2 <= n) highBit_ *= 2;
}

void BlockHeights::set(int index, double height) {
  const double delta = height - heights_[static_cast<size_t>(index)];
  if (delta == 0) return;
  heights_[static_cast<size_t>(index)] = height;
  total_ += delta;
  for (size_t i = static_cast<size_t>(index) + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

double BlockHeights::top(int index) const {
  double sum = 0;
  for (size_t i = static_cast<size_t>(std::clamp(index, 0, size())); i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return sum;
}

int BlockHeights::blockAt(double y) const {
  if (heights_.empty()) return 0;
  // The largest count of leading blocks whose heights sum to at most y.
  size_t pos = 0;
  double rest = y;
  for (size_t step = static_cast<size_t>(highBit_); step > 0; step /= 2) {
    if (pos + step < tree_.size() && tree_[pos + step] <= rest) {
      pos += step;
      rest -= tree_[pos];
    }
  }
  return std::clamp(static_cast<int>(pos), 0, size() - 1);
}

}  // namespace corvel
