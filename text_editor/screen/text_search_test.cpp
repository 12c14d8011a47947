#include "text_editor/screen/text_search.h"

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace corvel {
namespace {

using R = TextSearchResult;

TEST(FindTextMatches, Table) {
  struct Case {
    const char* name;
    QString text;
    QString query;
    std::vector<R> expected;
  } cases[] = {
      {"overlapping", "aaaa", "aa", {{0, 2}, {1, 3}, {2, 4}}},
      {"capitals find small letters", "Hello hello", "HELLO", {{0, 5}, {6, 11}}},
      {"small letters find capitals", "ABC abc", "b", {{1, 2}, {5, 6}}},
      {"empty query", "abc", "", {}},
      {"empty text", "", "a", {}},
      {"no match", "abc", "x", {}},
      {"chinese", QString::fromUtf8("中文中文中"), QString::fromUtf8("中文中"), {{0, 3}, {2, 5}}},
      {"query longer than text", "ab", "abc", {}},
      // U+0130 lower-cases to two units; the offsets after it stay those of the text.
      {"dotted capital I before", QString::fromUtf8("İstanbul istanbul"), "stan", {{1, 5}, {10, 14}}},
      {"dotted capital I matched", QString::fromUtf8("xİx"), QString::fromUtf8("İ"), {{1, 2}}},
      {"plain i in a dotted I", QString::fromUtf8("İ"), "i", {{0, 1}}},
      {"query ending at the text's end", QString::fromUtf8("aİ"), QString::fromUtf8("aİ"), {{0, 2}}},
      {"surrogate pairs", QString::fromUtf8("𠀀a𠀀A"), "a", {{2, 3}, {5, 6}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findTextMatches(c.text, c.query), c.expected) << c.name;
  }
}

TEST(FindTextMatches, NoMatchEndsPastTheText) {
  const QString texts[] = {QString::fromUtf8("İİİ"), QString::fromUtf8("aİbİ"), "plain"};
  const QString queries[] = {"i", QString::fromUtf8("i̇"), QString::fromUtf8("̇"), QString::fromUtf8("İ"), "b"};
  for (const auto& t : texts) {
    for (const auto& q : queries) {
      for (const auto& m : findTextMatches(t, q)) {
        EXPECT_GE(m.start, 0);
        EXPECT_LT(m.start, m.end);
        EXPECT_LE(m.end, t.size()) << t.toStdString() << " / " << q.toStdString();
      }
    }
  }
}

TEST(FindTextMatches, OneCharacterOverALongChineseText) {
  QString text;
  const QString line = QString::fromUtf8("我们在学习中文。他说的话很有意思，我也想去看看。\n");
  while (text.size() < 100000) text += line;
  const qint64 start = testing_support::threadCpuMs();
  const auto matches = findTextMatches(text, QString::fromUtf8("我"));
  EXPECT_EQ(matches.size(), static_cast<size_t>(2 * (text.size() / line.size())));
  EXPECT_LT(testing_support::threadCpuMs() - start, 500);
}

}  // namespace
}  // namespace corvel
