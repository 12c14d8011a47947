#include "brindle/src/brindle_services.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "brindle/src/config_service.h"
#include "brindle/src/dict/cedict_service.h"
#include "brindle/src/text_processing/chinese_text_span_builder_service.h"
#include "brindle/src/text_processing/word_lookup_service.h"
#include "platform/assets/assets.h"
#include "platform/testing/test_support.h"

namespace brindle {
using namespace Qt::StringLiterals;
namespace {

using corvel::testing_support::waitFor;

class BrindleStart : public ::testing::Test {
 protected:
  void SetUp() override { resetBrindleForTesting(); }
  void TearDown() override {
    corvel::assets::setRoot(corvel::testing_support::assetDir());
    resetBrindleForTesting();
  }
};

TEST_F(BrindleStart, LookupBeforeAnyStartIsRefused) {
  try {
    lookupService<ConfigService>();
    FAIL() << "no error";
  } catch (const BrindleStateError& e) {
    EXPECT_STREQ(e.what(), kNotInitializedMessage);
  }
}

TEST_F(BrindleStart, ConcurrentCallersShareOneStartAndTheRealFile) {
  const int before = brindleStartCount();
  auto first = ensureBrindleInitialized();
  auto second = ensureBrindleInitialized();
  EXPECT_TRUE(brindleStartPending());
  // While pending, lookups go to the registry: ready services are there already.
  EXPECT_EQ(lookupService<ConfigService>()->tooltipHanziFontSize(), 16.0);
  waitFor(first);
  waitFor(second);
  first.waitForFinished();
  second.waitForFinished();
  EXPECT_EQ(brindleStartCount(), before + 1);
  EXPECT_TRUE(brindleInitialized());
  EXPECT_FALSE(brindleStartPending());

  // A later start completes at once and registers nothing again.
  const auto store = lookupService<CedictService>();
  auto third = ensureBrindleInitialized();
  EXPECT_TRUE(third.isFinished());
  EXPECT_EQ(brindleStartCount(), before + 1);
  EXPECT_EQ(lookupService<CedictService>(), store);

  const auto result = lookupService<WordLookupService>()->lookupWord(u"我去银行"_s, 2);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->entries.front()->simplified, u"银行"_s);
  bool sawSingle = false;
  for (const auto* e : result->entries) sawSingle |= e->simplified == u"银"_s;
  EXPECT_TRUE(sawSingle);
  EXPECT_EQ(result->entries.back()->simplified, u"银"_s);
  EXPECT_EQ(result->startIndex, 2);
  EXPECT_EQ(result->endIndex, 4);
  EXPECT_NE(lookupService<ChineseTextSpanBuilderService>(), nullptr);
}

TEST_F(BrindleStart, AFailedStartIsForgottenAndTheNextLoadsAgain) {
  QTemporaryDir empty;
  corvel::assets::setRoot(empty.path());
  auto a = ensureBrindleInitialized();
  auto b = ensureBrindleInitialized();
  waitFor(a);
  waitFor(b);
  EXPECT_THROW(a.waitForFinished(), corvel::assets::AssetException);
  EXPECT_THROW(b.waitForFinished(), corvel::assets::AssetException);
  EXPECT_FALSE(brindleInitialized());
  EXPECT_FALSE(brindleStartPending());
  EXPECT_THROW(lookupService<ConfigService>(), BrindleStateError);

  corvel::assets::setRoot(corvel::testing_support::assetDir());
  const int before = brindleStartCount();
  auto again = ensureBrindleInitialized();
  waitFor(again);
  again.waitForFinished();
  EXPECT_EQ(brindleStartCount(), before + 1);
  EXPECT_TRUE(brindleInitialized());
  EXPECT_GT(lookupService<CedictService>()->entryCount(), 100000);
}

}  // namespace
}  // namespace brindle
