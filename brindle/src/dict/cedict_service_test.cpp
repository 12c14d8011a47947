/*
 * Tests the dictionary store at three levels: `_parseCedict` puts text straight into the index,
 * `CedictIndex::append` decodes raw UTF-8 bytes with a chosen number of threads, and the
 * asynchronous `init()` reads the asset from the asset root. Parse tests build a fresh service per
 * case and compare copies of the filed records. Decode tests put the bad bytes after 60000 valid
 * 26-byte lines (1,560,000 bytes), so they land in the last part, and then check that the index
 * stays empty. `ScopedThreadStartFaults` refuses thread starts on chosen attempts so the fallback
 * to the calling thread is exercised, and the load fixture restores the asset root after each
 * test.
 */
#include "brindle/src/dict/cedict_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "platform/assets/assets.h"
#include "platform/testing/test_support.h"
#include "platform/threads/thread_start.h"

namespace brindle {
using namespace Qt::StringLiterals;
namespace {

using Defs = std::vector<QString>;
using Cls = std::vector<CedictClassifierEntry>;

// Dereferences each pointer that `entriesFor` returns into a copy, so `EXPECT_EQ` compares entry
// contents (traditional, simplified, pinyin, definitions, measure words) rather than record
// addresses.
std::vector<CedictEntry> entriesUnder(const CedictService& s, const QString& headword) {
  std::vector<CedictEntry> out;
  for (const auto* e : s.entriesFor(headword)) out.push_back(*e);
  return out;
}

// One input text, the headword to look up, and the entries expected under it in order; an empty
// `expected` means the line must be skipped whole rather than half filed.
struct ParseCase {
  const char* name;
  QString text;
  QString headword;
  std::vector<CedictEntry> expected;
};

TEST(CedictParse, LinesAsTheFileWritesThem) {
  // Only a piece that begins with "CL:" becomes measure words, so "(CL:本[ben3])" inside a
  // definition stays text. A leading space after ", " is kept: " 部[bu4]" gives " 部" on both sides,
  // while " 頭|头" keeps it only on the traditional half. "匹" (no bracket) and "]x[" (the "]" comes
  // before the "[") are dropped.
  const std::vector<ParseCase> cases = {
      {"simple", u"中國 中国 [Zhong1 guo2] /China/"_s, u"中国"_s,
       {{u"中國"_s, u"中国"_s, u"Zhong1 guo2"_s, Defs{u"China"_s}, {}}}},
      {"traditional key", u"中國 中国 [Zhong1 guo2] /China/"_s, u"中國"_s,
       {{u"中國"_s, u"中国"_s, u"Zhong1 guo2"_s, Defs{u"China"_s}, {}}}},
      {"comment and empty lines", u"# c\n\n#中 中 [x] /y/\n"_s, u"中"_s, {}},
      {"u: kept", u"女 女 [nu:3] /female/"_s, u"女"_s,
       {{u"女"_s, u"女"_s, u"nu:3"_s, Defs{u"female"_s}, {}}}},
      {"CR LF line ends", u"# c\r\n人 人 [ren2] /person/people/\r\n\r\n"_s, u"人"_s,
       {{u"人"_s, u"人"_s, u"ren2"_s, Defs{u"person"_s, u"people"_s}, {}}}},
      {"several CL pieces, no definitions", u"本 本 [ben3] /CL:本[ben3],冊|册[ce4]/CL:個|个[ge4]/"_s,
       u"本"_s,
       {{u"本"_s, u"本"_s, u"ben3"_s, Defs{},
         Cls{{u"本"_s, u"本"_s, u"ben3"_s}, {u"冊"_s, u"册"_s, u"ce4"_s},
             {u"個"_s, u"个"_s, u"ge4"_s}}}}},
      {"inline (CL:...) is a definition", u"書 书 [shu1] /book (CL:本[ben3])/"_s, u"书"_s,
       {{u"書"_s, u"书"_s, u"shu1"_s, Defs{u"book (CL:本[ben3])"_s}, {}}}},
      {"space after comma stays", u"車 车 [che1] /car/CL:輛|辆[liang4], 部[bu4]/"_s, u"车"_s,
       {{u"車"_s, u"车"_s, u"che1"_s, Defs{u"car"_s},
         Cls{{u"輛"_s, u"辆"_s, u"liang4"_s}, {u" 部"_s, u" 部"_s, u"bu4"_s}}}}},
      {"malformed measure words skipped", u"馬 马 [ma3] /horse/CL:匹, ]x[, 頭|头[tou2]/"_s, u"马"_s,
       {{u"馬"_s, u"马"_s, u"ma3"_s, Defs{u"horse"_s}, Cls{{u" 頭"_s, u"头"_s, u"tou2"_s}}}}},
      {"stray text ignored", u"好 好 [hao3] x /good/ tail"_s, u"好"_s,
       {{u"好"_s, u"好"_s, u"hao3"_s, Defs{u"good"_s}, {}}}},
      {"no slash after bracket", u"好 好 [hao3] good"_s, u"好"_s, {}},
      {"single slash", u"好 好 [hao3] /good"_s, u"好"_s, {}},
      {"no bracket after second space", u"好 好 hao3] /good/"_s, u"好"_s, {}},
      {"one space only", u"好好/good/"_s, u"好好/good/"_s, {}},
      {"byte order mark skipped", u"\uFEFF人 人 [ren2] /person/"_s, u"人"_s,
       {{u"人"_s, u"人"_s, u"ren2"_s, Defs{u"person"_s}, {}}}},
      {"headword outside the BMP", u"𠀀 𠀀 [qiu1] /hill/"_s, u"𠀀"_s,
       {{u"𠀀"_s, u"𠀀"_s, u"qiu1"_s, Defs{u"hill"_s}, {}}}},
  };
  // A new service for each case, so entries filed by an earlier case cannot show up under a later
  // headword.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CedictService s;
    s._parseCedict(c.text);
    EXPECT_EQ(entriesUnder(s, c.headword), c.expected);
  }
}

TEST(CedictParse, FilingUnderBothHeadwordsInFileOrder) {
  CedictService s;
  s._parseCedict(
      u"人 人 [ren2] /person/\n"
      u"乾 干 [gan1] /dry/\n"
      u"干 干 [gan1] /to concern/\n"
      u"幹 干 [gan4] /to do/\n"
      u"干 干 [gan4] /shield/\n"_s);
  // Five lines give five records, even though 人 has identical headwords and is filed under one key
  // only.
  EXPECT_EQ(s.entryCount(), 5);
  // Same headwords: filed once.
  EXPECT_EQ(s.entriesFor(u"人"_s).size(), 1u);
  // 干 is the simplified form of four lines: all of them, in file order.
  const auto gan = entriesUnder(s, u"干"_s);
  ASSERT_EQ(gan.size(), 4u);
  EXPECT_EQ(gan[0].definitions, Defs{u"dry"_s});
  EXPECT_EQ(gan[1].definitions, Defs{u"to concern"_s});
  EXPECT_EQ(gan[2].definitions, Defs{u"to do"_s});
  EXPECT_EQ(gan[3].definitions, Defs{u"shield"_s});
  // The same record stands under both headwords.
  EXPECT_EQ(s.entriesFor(u"乾"_s).front(), s.entriesFor(u"干"_s).front());
}

// The first text has no trailing newline; its line must still end there, so the second text's line
// becomes its own record instead of being joined to it.
TEST(CedictParse, TextsAppendedKeepTheirLinesApart) {
  CedictService s;
  s._parseCedict(u"人 人 [ren2] /person/"_s);
  s._parseCedict(u"人 人 [ren2] /people/\n"_s);
  const auto ren = entriesUnder(s, u"人"_s);
  ASSERT_EQ(ren.size(), 2u);
  EXPECT_EQ(ren[0].definitions, Defs{u"person"_s});
  EXPECT_EQ(ren[1].definitions, Defs{u"people"_s});
}

TEST(CedictParse, CrLfGivesTheSameEntriesAsLf) {
  const QString lf = u"中國 中国 [Zhong1 guo2] /China/CL:個|个[ge4]/\n一 一 [yi1] /one/\n"_s;
  QString crlf = lf;
  // Every LF becomes CRLF, and `b` also gets an extra blank CRLF line at the end; both must give
  // identical records and the same count.
  crlf.replace(u"\n"_s, u"\r\n"_s);
  CedictService a, b;
  a._parseCedict(lf);
  b._parseCedict(crlf + u"\r\n"_s);
  for (const auto& key : {u"中国"_s, u"中國"_s, u"一"_s}) {
    EXPECT_EQ(entriesUnder(a, key), entriesUnder(b, key));
  }
  EXPECT_EQ(a.entryCount(), b.entryCount());
}

TEST(CedictDecode, MalformedUtf8IsAnErrorAndFilesNothing) {
  const QByteArray line("\xE4\xB8\xAD \xE4\xB8\xAD [zhong1] /middle/\n");
  const std::vector<QByteArray> bad = {
      QByteArray("\xE4\xB8 [a] /b/\n", 9),  // a character cut short
      QByteArray("\xC0\xAF"),              // overlong
      QByteArray("\xED\xA0\x80"),          // a surrogate half
      QByteArray("\xF4\x90\x80\x80"),      // past U+10FFFF
      QByteArray("\xFF\xFE bad\n"),
  };
  // Each bad sequence is tried with one reader thread and with four, and both must throw and leave
  // the index empty, so filing is all or nothing.
  for (const QByteArray& bytes : bad) {
    for (const int threads : {1, 4}) {
      // Large enough to be read in parts (over 1 MiB), with the bad bytes in the last one.
      CedictIndex index;
      EXPECT_THROW(index.append(line.repeated(60000) + bytes, threads), CedictDecodeException)
          << bytes.toHex().toStdString();
      EXPECT_EQ(index.entryCount(), 0);
      EXPECT_TRUE(index.find(u"中"_s).empty());
    }
  }
  // A valid four-byte character in the last part is accepted: 60000 lines of 中 plus one line of 𠀀
  // make 60001 entries.
  CedictIndex index;
  index.append(line.repeated(60000) + "\xF0\xA0\x80\x80 \xF0\xA0\x80\x80 [qiu1] /hill/\n", 4);
  EXPECT_EQ(index.entryCount(), 60001);
  EXPECT_EQ(index.find(u"中"_s).size(), 60000u);
  EXPECT_EQ(index.find(u"𠀀"_s).size(), 1u);
}

// The parts whose reader thread cannot start are read on the calling thread: the same entries,
// the same decoding errors, nothing ends the program.
TEST(CedictDecode, FewerThreadsThanAskedForReadEveryPart) {
  const QByteArray line("\xE4\xB8\xAD \xE4\xB8\xAD [zhong1] /middle/\n");
  const QByteArray text = line.repeated(60000) + "\xE5\x9C\x8B \xE5\x9B\xBD [guo2] /country/\n";
  // The predicate gets the 1-based number of the start attempt and returns true to refuse it: "one
  // thread" lets only the first start through, "two threads" the first two, "no thread" none.
  const std::vector<std::pair<const char*, std::function<bool(int)>>> refusals = {
      {"no thread", [](int) { return true; }},
      {"one thread", [](int n) { return n > 1; }},
      {"two threads", [](int n) { return n > 2; }},
  };
  for (const auto& [name, refuse] : refusals) {
    SCOPED_TRACE(name);
    int starts = 0;
    // The counter rises on every attempt, refused or not, so `starts` counts requests;
    // `EXPECT_GE(starts, 1)` checks that append asked for at least one thread.
    const corvel::threads::ScopedThreadStartFaults faults([&, &refuse = refuse] { return refuse(++starts); });
    CedictIndex index;
    index.append(text, 4);
    EXPECT_EQ(index.entryCount(), 60001);
    EXPECT_EQ(index.find(u"中"_s).size(), 60000u);
    EXPECT_EQ(index.find(u"國"_s).size(), 1u);
    EXPECT_EQ(index.find(u"国"_s).size(), 1u);
    EXPECT_GE(starts, 1);
    // With the same refusals in force, bad bytes at the end still throw and still leave this
    // second index empty.
    CedictIndex bad;
    EXPECT_THROW(bad.append(text + "\xFF\xFE bad\n", 4), CedictDecodeException);
    EXPECT_EQ(bad.entryCount(), 0);
  }
}

// The tests change the global asset root; `TearDown` points it back at the test asset directory so
// later tests find the bundled file.
class CedictLoad : public ::testing::Test {
 protected:
  void TearDown() override { corvel::assets::setRoot(corvel::testing_support::assetDir()); }
};

// An empty temporary directory as root means the asset is missing: `waitForFinished` rethrows the
// `AssetException` stored in the future, and nothing is filed.
TEST_F(CedictLoad, MissingOrUndecodableFileFailsInit) {
  QTemporaryDir dir;
  corvel::assets::setRoot(dir.path());
  {
    CedictService s;
    auto f = s.init();
    corvel::testing_support::waitFor(f);
    EXPECT_THROW(f.waitForFinished(), corvel::assets::AssetException);
    EXPECT_EQ(s.entryCount(), 0);
  }
  // Then a file that exists at the asset path but holds bytes that are not UTF-8, so reading
  // succeeds and decoding fails.
  QDir(dir.path()).mkpath(u"packages/brindle/assets/dicts"_s);
  QFile file(dir.path() + u"/"_s + QString::fromUtf8(kCedictAssetPath));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\xFF\xFE bad\n");
  file.close();
  CedictService s;
  auto f = s.init();
  corvel::testing_support::waitFor(f);
  EXPECT_THROW(f.waitForFinished(), CedictDecodeException);
  EXPECT_EQ(s.entryCount(), 0);
}

TEST_F(CedictLoad, RealFileFromTheBundle) {
  // A machine with no thread to spare beyond the loading one reads it all the same, on that
  // thread alone.
  int starts = 0;
  // Every start after the first is refused, and `EXPECT_GT(starts, 1)` below proves later parts
  // asked and were turned down, yet more than 100000 entries are still filed.
  const corvel::threads::ScopedThreadStartFaults onlyTheLoader([&] { return ++starts > 1; });
  CedictService s;
  auto f = s.init();
  corvel::testing_support::waitFor(f);
  f.waitForFinished();
  EXPECT_GT(s.entryCount(), 100000);
  const auto simplified = s.entriesFor(u"中国"_s);
  const auto traditional = s.entriesFor(u"中國"_s);
  ASSERT_FALSE(simplified.empty());
  // Vectors of pointers compare equal only when both headwords lead to the same record objects.
  EXPECT_EQ(simplified, traditional);  // the very same records
  EXPECT_EQ(simplified.front()->pinyin, u"Zhong1 guo2"_s);
  EXPECT_GT(starts, 1) << "the parts asked for threads of their own";
}

// With no thread at all the load fails with that cause instead of never ending; a later load,
// with threads again, reads the file.
TEST_F(CedictLoad, WithoutAThreadTheLoadFailsWithTheCause) {
  {
    // Refusing every start leaves no thread for the load itself; the future must carry
    // `std::system_error` with `resource_unavailable_try_again` instead of never completing.
    const corvel::threads::ScopedThreadStartFaults noThread([] { return true; });
    CedictService s;
    auto f = s.init();
    corvel::testing_support::waitFor(f);
    try {
      f.waitForFinished();
      FAIL() << "the load did not fail";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_EQ(s.entryCount(), 0);
  }
  // A new service created after the refusing scope has ended loads normally, so the failed load
  // left nothing behind that blocks a later one.
  CedictService s;
  auto f = s.init();
  corvel::testing_support::waitFor(f);
  f.waitForFinished();
  EXPECT_GT(s.entryCount(), 100000);
}

}  // namespace
}  // namespace brindle
