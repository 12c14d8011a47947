#include "core/tabs/tab_service.h"

#include <gtest/gtest.h>

namespace corvel {
namespace {

struct Recorder {
  int tabsPublished = 0;
  int activeChanged = 0;
  explicit Recorder(TabService& s) {
    s.tabs.addListener([this] { ++tabsPublished; });
    s.activeIndex.addListener([this] { ++activeChanged; });
  }
};

TEST(TabService, IdentifiersCountUpAndAreNeverReused) {
  TabService s;
  auto a = s.addTab("a", DocumentType::text);
  auto b = s.addTab("b", DocumentType::pdf, QString("/x/b.pdf"));
  auto c = s.addTab("c", DocumentType::text);
  EXPECT_EQ(a->id, "tab_1");
  EXPECT_EQ(b->id, "tab_2");
  EXPECT_EQ(c->id, "tab_3");
  s.closeTab(1);
  EXPECT_EQ(s.addTab("d", DocumentType::text)->id, "tab_4");
  EXPECT_EQ(s.activeIndex.value(), 2);  // the new tab is active
  EXPECT_EQ(b->filePath, QString("/x/b.pdf"));
  EXPECT_EQ(a->textFontSize, 18.0);
  EXPECT_TRUE(a->pdfPopupDictEnabled);
  EXPECT_FALSE(a->pdfOcrEnabled.has_value());
}

TEST(TabService, CloseRules) {
  struct Case {
    int active;
    int close;
    int expectedActive;
    const char* expectedActiveTitle;
  } cases[] = {
      {2, 2, 1, "b"},   // closing the last, active tab activates its left neighbour
      {1, 1, 1, "c"},   // closing the active middle tab activates its right neighbour
      {2, 0, 1, "c"},   // closing a tab left of the active one keeps the same tab active
      {0, 2, 0, "a"},   // closing right of the active one changes nothing
      {1, 5, 1, "b"},   // out of range: ignored
      {1, -1, 1, "b"},  // negative: ignored
  };
  for (const auto& c : cases) {
    TabService s;
    for (const char* t : {"a", "b", "c"}) s.addTab(t, DocumentType::text);
    s.setActiveTab(c.active);
    s.closeTab(c.close);
    EXPECT_EQ(s.activeIndex.value(), c.expectedActive) << "close " << c.close;
    EXPECT_EQ(s.currentTabs()[s.activeIndex.value()]->title, c.expectedActiveTitle);
  }
}

TEST(TabService, ClosingTheOnlyTabLeavesNoActiveIndex) {
  TabService s;
  s.addTab("a", DocumentType::text);
  s.closeTab(0);
  EXPECT_EQ(s.activeIndex.value(), -1);
  EXPECT_TRUE(s.currentTabs().empty());
}

TEST(TabService, PublishingRules) {
  TabService s;
  auto a = s.addTab("a", DocumentType::text);
  Recorder r(s);
  s.setModified(a->id, false);  // unchanged: nothing published
  EXPECT_EQ(r.tabsPublished, 0);
  s.setModified(a->id, true);
  EXPECT_EQ(r.tabsPublished, 1);
  s.setTitle(a->id, "a");  // always publishes
  EXPECT_EQ(r.tabsPublished, 2);
  const TabList before = s.tabs.value();
  s.notifyTabStateChanged();
  EXPECT_EQ(r.tabsPublished, 3);
  EXPECT_NE(before.get(), s.tabs.value().get());  // a new list object
  EXPECT_EQ((*before)[0], (*s.tabs.value())[0]);  // holding the same records
  s.setActiveTab(0);  // already active: nobody told
  s.setActiveTab(7);  // out of range: ignored
  EXPECT_EQ(r.activeChanged, 0);
}

TEST(TabService, FindingAClosedTabFails) {
  TabService s;
  auto a = s.addTab("a", DocumentType::text);
  s.closeTab(0);
  EXPECT_THROW(s.findTab(a->id), TabNotFoundException);
  EXPECT_THROW(s.setTitle(a->id, "x"), TabNotFoundException);
  EXPECT_THROW(s.setModified(a->id, true), TabNotFoundException);
  EXPECT_EQ(s.tryFindTab(a->id), nullptr);
}

TEST(DocumentTypeNames, RoundTrip) {
  EXPECT_EQ(documentTypeName(DocumentType::text), "text");
  EXPECT_EQ(documentTypeName(DocumentType::pdf), "pdf");
  EXPECT_EQ(documentTypeFromName("pdf"), DocumentType::pdf);
  EXPECT_EQ(documentTypeFromName("PDF"), DocumentType::text);
  EXPECT_EQ(documentTypeFromName(""), DocumentType::text);
}

}  // namespace
}  // namespace corvel
