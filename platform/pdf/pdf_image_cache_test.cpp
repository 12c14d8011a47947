#include "platform/pdf/pdf_image_cache.h"

#include <gtest/gtest.h>

namespace corvel::pdf {
namespace {

QImage image(int w, int h) { return QImage(w, h, QImage::Format_ARGB32); }  // 4 bytes a pixel

TEST(PdfImageCache, KeepsTheMostRecentlyUsedWithinItsLimit) {
  PdfImageCache cache(3 * 100 * 100 * 4);
  cache.insert({1, 1000}, image(100, 100));
  cache.insert({2, 1000}, image(100, 100));
  cache.insert({3, 1000}, image(100, 100));
  EXPECT_EQ(cache.bytes(), 3 * 40000);
  ASSERT_NE(cache.find({1, 1000}), nullptr);  // page 1 becomes the most recent
  cache.insert({4, 1000}, image(100, 100));
  EXPECT_TRUE(cache.contains({1, 1000}));
  EXPECT_FALSE(cache.contains({2, 1000})) << "least recently used goes first";
  EXPECT_LE(cache.bytes(), cache.maxBytes());
  // Replacing a key does not count it twice.
  cache.insert({4, 1000}, image(50, 50));
  EXPECT_EQ(cache.bytes(), 2 * 40000 + 10000);
  // One image over the limit stays alone.
  cache.insert({5, 1000}, image(400, 400));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains({5, 1000}));
  cache.setMaxBytes(0);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0);
}

TEST(PdfImageCache, FindsTheNearestWholePageAndDropsPages) {
  PdfImageCache cache(1 << 30);
  cache.insert({2, 500}, image(10, 10));
  cache.insert({2, 2000}, image(40, 40));
  cache.insert({2, 1000, 0, 0}, image(5, 5));  // a tile: never a whole page
  cache.insert({3, 1000}, image(20, 20));
  int found = 0;
  const QImage* best = cache.bestWholePage(2, 1100, &found);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(found, 500);
  EXPECT_EQ(cache.bestWholePage(2, 1800, &found)->width(), 40);
  EXPECT_EQ(cache.bestWholePage(1, 1000, &found), nullptr);
  EXPECT_EQ(cache.largestImagePixels(), 1600);
  cache.removePage(2);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 20 * 20 * 4);
  cache.clear();
  EXPECT_EQ(cache.bytes(), 0);
}

}  // namespace
}  // namespace corvel::pdf
