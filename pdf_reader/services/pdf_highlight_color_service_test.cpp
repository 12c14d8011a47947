#include "pdf_reader/services/pdf_highlight_color_service.h"

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace corvel {
namespace {

using testing_support::waitFor;

std::string errorOf(QFuture<void> f) {
  waitFor(f);
  try {
    f.waitForFinished();
  } catch (const std::exception& e) {
    return e.what();
  }
  return f.isCanceled() ? "cancelled" : "";
}

TEST(PdfHighlightColorService, ReadsTheStoredColours) {
  struct Case {
    const char* name;
    QStringList stored;
    std::vector<QRgb> expected;
  } cases[] = {
      {"numbers only, no repeats", {"4294961979", "abc", "4294961979", "4286695300"}, {0xFFFFEB3B, 0xFF81C784}},
      {"alpha 0 reads opaque", {QString::number(0x0064B5F6)}, {0xFF64B5F6}},
      {"at most eight", {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
       {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006, 0xFF000007, 0xFF000008}},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<preferences::MemoryPreferencesStore>();
    waitFor(store->setStringList(PdfHighlightColorService::kColorsKey, c.stored));
    PdfHighlightColorService service(store);
    EXPECT_EQ(service.recentColors(), c.expected) << c.name;
    EXPECT_EQ(service.selectedColor(), c.expected.front()) << c.name;
  }
  PdfHighlightColorService empty(std::make_shared<preferences::MemoryPreferencesStore>());
  EXPECT_EQ(empty.selectedColor(), 0xFFFFEB3B);
  EXPECT_TRUE(empty.recentColors().empty());
}

TEST(PdfHighlightColorService, SelectingMovesToTheFrontKeepsEightAndIsStored) {
  auto store = std::make_shared<preferences::MemoryPreferencesStore>();
  PdfHighlightColorService service(store);
  int notified = 0;
  service.addListener([&] { ++notified; });
  for (QRgb c = 1; c <= 9; ++c) ASSERT_EQ(errorOf(service.selectColor(c)), "");
  EXPECT_EQ(service.recentColors().size(), 8u);
  EXPECT_EQ(service.recentColors().back(), 0xFF000002u) << "the oldest went";
  ASSERT_EQ(errorOf(service.selectColor(0x00000005)), "");
  EXPECT_EQ(service.recentColors().front(), 0xFF000005u);
  EXPECT_EQ(service.recentColors().size(), 8u) << "moved, not repeated";
  EXPECT_EQ(notified, 10);
  EXPECT_EQ(store->getStringList(PdfHighlightColorService::kColorsKey)->front(), QString::number(0xFF000005u));

  ASSERT_EQ(errorOf(service.selectColor(std::nullopt)), "");
  EXPECT_EQ(service.selectedColor(), std::nullopt);
  EXPECT_EQ(service.recentColors().size(), 8u);
  EXPECT_EQ(store->getBool(PdfHighlightColorService::kNoneKey), true);
  // Read back by a new service, as at the next start.
  PdfHighlightColorService again(store);
  EXPECT_EQ(again.selectedColor(), std::nullopt);
  EXPECT_EQ(again.recentColors(), service.recentColors());
  ASSERT_EQ(errorOf(service.selectColor(0xFF81C784)), "");
  EXPECT_EQ(service.selectedColor(), 0xFF81C784);
}

TEST(PdfHighlightColorService, AFailedWriteStillChangesTheChoice) {
  auto store = std::make_shared<preferences::MemoryPreferencesStore>();
  store->failWrites = true;
  PdfHighlightColorService service(store);
  EXPECT_EQ(errorOf(service.selectColor(0xFF64B5F6)), "Could not persist highlight colors.");
  EXPECT_EQ(service.selectedColor(), 0xFF64B5F6);
}

}  // namespace
}  // namespace corvel
