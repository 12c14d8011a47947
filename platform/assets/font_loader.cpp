#include "platform/assets/font_loader.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <future>
#include <map>
#include <mutex>

#include "platform/assets/assets.h"
#include "platform/threads/thread_start.h"

namespace corvel::assets {
namespace {

// The italic files carry upright faces, so Regular and Bold are all Qt needs; Qt synthesises
// the slant.
constexpr const char* kDatabaseStyles[] = {"Regular", "Bold"};

std::shared_future<QByteArray> decompression(const QString& style) {
  static std::mutex mutex;
  static std::map<QString, std::shared_future<QByteArray>> faces;
  std::lock_guard lock(mutex);
  auto& face = faces[style];
  if (!face.valid()) {
    // Only faster on a thread of its own: without one the face is read when first asked for.
    face = threads::runAlongside([asset = notoFontAsset(style)] { return gunzip(read(asset)); }).share();
  }
  return face;
}

}  // namespace

QString notoFontAsset(const QString& style) {
  return QStringLiteral("assets/fonts/NotoSansSC-") + style + QStringLiteral(".ttf.gz");
}

void prefetchNotoSansSC() {
  for (const char* style : kDatabaseStyles) decompression(QString::fromLatin1(style));
}

QByteArray notoFontData(const QString& style) { return decompression(style).get(); }

QString loadNotoSansSC(bool setAsDefault) {
  static bool loaded = false;
  static QString family;
  if (!loaded) {
    prefetchNotoSansSC();  // both faces at once, when nobody started them earlier
    for (const char* style : kDatabaseStyles) {
      const int id = QFontDatabase::addApplicationFontFromData(notoFontData(QString::fromLatin1(style)));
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
