#include "platform/assets/assets.h"

#include <QFontDatabase>
#include <QRawFont>

#include <gtest/gtest.h>

#include "platform/assets/font_loader.h"

namespace corvel::assets {
namespace {

TEST(Assets, ReadsTheBundledDictionary) {
  const QByteArray bytes = read("packages/brindle/assets/dicts/cedict_ts.u8");
  EXPECT_GT(bytes.size(), 1'000'000);
  EXPECT_TRUE(bytes.startsWith("#"));
}

TEST(Assets, MissingAssetNamesThePath) {
  try {
    read("no/such/file.txt");
    FAIL() << "expected an error";
  } catch (const AssetException& e) {
    EXPECT_NE(std::string(e.what()).find("no/such/file.txt"), std::string::npos);
  }
}

TEST(Assets, MappedAssetHasTheFileBytes) {
  const QString dict = QStringLiteral("packages/brindle/assets/dicts/cedict_ts.u8");
  const auto mapped = MappedAsset::open(dict);
  EXPECT_EQ(mapped->bytes(), QByteArrayView(read(dict)));
  EXPECT_THROW(MappedAsset::open(QStringLiteral("no/such/file.txt")), AssetException);
}

TEST(Gunzip, DamagedStreamsFail) {
  const QByteArray good = read(notoFontAsset("Regular"));
  EXPECT_THROW(gunzip(good.left(good.size() / 2)), AssetException);
  EXPECT_THROW(gunzip(QByteArray("not gzip at all")), AssetException);
  EXPECT_THROW(gunzip(QByteArray()), AssetException);
}

TEST(Fonts, FacesAreDecompressedOncePerProcess) {
  prefetchNotoSansSC();
  const QByteArray first = notoFontData("Bold");
  const QByteArray again = notoFontData("Bold");
  EXPECT_EQ(first.constData(), again.constData());  // the same bytes, not a second copy
  EXPECT_EQ(first, gunzip(read(notoFontAsset("Bold"))));
  EXPECT_THROW(notoFontData("NoSuchStyle"), AssetException);
}

TEST(Fonts, NotoSansScCoversChinese) {
  const QString family = loadNotoSansSC(false);
  EXPECT_EQ(family, QString::fromLatin1(kNotoFamily));
  QFont font(family);
  QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Any);
  ASSERT_TRUE(raw.isValid());
  EXPECT_TRUE(raw.supportsCharacter(QChar(0x4E2D)));  // 中
  EXPECT_TRUE(raw.supportsCharacter(QChar(0x570B)));  // 國
}

}  // namespace
}  // namespace corvel::assets
