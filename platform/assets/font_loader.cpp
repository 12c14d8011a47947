#include "platform/assets/font_loader.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include "platform/assets/assets.h"

namespace corvel::assets {

QString notoFontAsset(const QString& style) {
  return QStringLiteral("assets/fonts/NotoSansSC-") + style + QStringLiteral(".ttf.gz");
}

QString loadNotoSansSC(bool setAsDefault) {
  static bool loaded = false;
  static QString family;
  if (!loaded) {
    // The italic files carry upright faces, so Regular and Bold are all Qt needs; Qt
    // synthesises the slant.
    for (const char* style : {"Regular", "Bold"}) {
      const QByteArray ttf = gunzip(read(notoFontAsset(QString::fromLatin1(style))));
      const int id = QFontDatabase::addApplicationFontFromData(ttf);
      if (id < 0) throw AssetException(std::string("font face not accepted: ") + style);
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (!families.isEmpty()) family = families.first();
    }
    loaded = true;
  }
  if (setAsDefault) {
    QFont f(family);
    f.setPointSizeF(QGuiApplication::font().pointSizeF());
    QGuiApplication::setFont(f);
  }
  return family;
}

}  // namespace corvel::assets
