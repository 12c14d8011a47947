#include "text_editor/views/read_blocks.h"

#include <gtest/gtest.h>

#include <random>

namespace corvel {
namespace {

struct Span {
  int start, length;
  bool breaks;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const QString& text, int maxChars = kMaxReadBlockChars) {
  std::vector<Span> out;
  for (const ReadBlock& b : splitReadBlocks(text, maxChars)) out.push_back({b.start, b.length, b.endsParagraph});
  return out;
}

TEST(SplitReadBlocks, ParagraphBreaks) {
  struct Case {
    QString text;
    std::vector<Span> blocks;
  };
  const std::vector<Case> cases = {
      {"", {{0, 0, false}}},
      {"abc", {{0, 3, false}}},
      {"ab\ncd", {{0, 2, true}, {3, 2, false}}},
      {"ab\n", {{0, 2, true}, {3, 0, false}}},
      {"\n\n", {{0, 0, true}, {1, 0, true}, {2, 0, false}}},
      // The CR of CR LF stays in its block (one break); a lone CR breaks.
      {"ab\r\ncd", {{0, 3, true}, {4, 2, false}}},
      {"ab\rcd", {{0, 2, true}, {3, 2, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(c.text), c.blocks) << c.text.toStdString();
}

TEST(SplitReadBlocks, LongParagraphsAreCutNearTheLimit) {
  // Cut after a space in the last eighth of the limit when there is one.
  QString words;
  while (words.size() < 100) words += "abcdefghi ";
  const auto cut = splitReadBlocks(words, 64);
  ASSERT_GT(cut.size(), 1u);
  for (size_t i = 0; i + 1 < cut.size(); ++i) {
    EXPECT_FALSE(cut[i].endsParagraph);
    EXPECT_LE(cut[i].length, 64);
    EXPECT_EQ(words[cut[i].end() - 1], u' ');
    EXPECT_EQ(cut[i].next(), cut[i + 1].start);
  }
  EXPECT_EQ(cut.back().end(), words.size());
  // No space: a hard cut, never between the halves of a surrogate pair.
  QString pairs;
  while (pairs.size() < 200) pairs += QString::fromUtf8("\xF0\xA0\x80\x80");  // U+20000
  for (const ReadBlock& b : splitReadBlocks(pairs, 33)) {
    EXPECT_FALSE(pairs[b.start].isLowSurrogate()) << b.start;
    EXPECT_LE(b.length, 33);
  }
}

TEST(SplitReadBlocks, WidthsAndTheBlockOfAPosition) {
  const QString text = QString::fromUtf8("中文\nab\n");
  const auto blocks = splitReadBlocks(text);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_FLOAT_EQ(blocks[0].emWidth, 2.0f);
  EXPECT_LT(blocks[1].emWidth, 1.5f);
  // A break belongs to the block it ends; past the end is the last block.
  const std::vector<std::pair<int, int>> at = {{0, 0}, {2, 0}, {3, 1}, {5, 1}, {6, 2}, {99, 2}};
  for (auto [pos, block] : at) EXPECT_EQ(readBlockAt(blocks, pos), block) << pos;
}

TEST(BlockHeights, SumsAndLookupsMatchAPlainWalk) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> h(1.0, 80.0);
  std::vector<double> heights(1000);
  for (double& x : heights) x = h(rng);
  BlockHeights tree;
  tree.reset(heights);
  for (int round = 0; round < 200; ++round) {
    const int i = static_cast<int>(rng() % heights.size());
    heights[static_cast<size_t>(i)] = h(rng);
    tree.set(i, heights[static_cast<size_t>(i)]);
  }
  double sum = 0;
  for (int i = 0; i < static_cast<int>(heights.size()); ++i) {
    ASSERT_NEAR(tree.top(i), sum, 1e-6) << i;
    EXPECT_EQ(tree.blockAt(sum + heights[static_cast<size_t>(i)] / 2), i);
    sum += heights[static_cast<size_t>(i)];
  }
  EXPECT_NEAR(tree.total(), sum, 1e-6);
  EXPECT_EQ(tree.blockAt(-5), 0);
  EXPECT_EQ(tree.blockAt(sum + 100), 999);
}

}  // namespace
}  // namespace corvel
