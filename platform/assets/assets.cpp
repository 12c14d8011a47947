#include "platform/assets/assets.h"

#include <QDir>

#include <cstdint>
#include <QFile>

#include <zlib.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvel::assets {
namespace {
QString& rootSlot() {
  static QString r;
  return r;
}
}  // namespace

void setRoot(const QString& absoluteFolder) { rootSlot() = QDir::cleanPath(absoluteFolder); }
QString root() { return rootSlot(); }

QString path(const QString& assetPath) { return rootSlot() + QLatin1Char('/') + assetPath; }

bool exists(const QString& assetPath) { return QFile::exists(path(assetPath)); }

QByteArray read(const QString& assetPath) {
  QFile f(path(assetPath));
  if (!f.open(QIODevice::ReadOnly)) {
    throw AssetException("Unable to load asset: \"" + assetPath.toStdString() + "\" (" +
                         f.errorString().toStdString() + ")");
  }
  QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    throw AssetException("Unable to read asset: \"" + assetPath.toStdString() + "\"");
  }
  return bytes;
}

std::shared_ptr<const MappedAsset> MappedAsset::open(const QString& assetPath) {
  std::shared_ptr<MappedAsset> m(new MappedAsset());
  m->file_.setFileName(path(assetPath));
  if (!m->file_.open(QIODevice::ReadOnly)) {
    throw AssetException("Unable to load asset: \"" + assetPath.toStdString() + "\" (" +
                         m->file_.errorString().toStdString() + ")");
  }
  m->size_ = m->file_.size();
  if (m->size_ == 0) return m;
  m->data_ = m->file_.map(0, m->size_);
  if (!m->data_) {
    throw AssetException("Unable to map asset: \"" + assetPath.toStdString() + "\" (" +
                         m->file_.errorString().toStdString() + ")");
  }
#if defined(MADV_POPULATE_READ)
  // One call maps the cached pages instead of one fault per page; older systems fault them in.
  const auto page = reinterpret_cast<std::uintptr_t>(m->data_) & ~std::uintptr_t(4095);
  madvise(reinterpret_cast<void*>(page), std::size_t(m->size_) + (reinterpret_cast<std::uintptr_t>(m->data_) - page),
          MADV_POPULATE_READ);
#endif
  return m;
}

QByteArray gunzip(const QByteArray& compressed) {
  z_stream zs{};
  // 16 + MAX_WBITS: expect a gzip header.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw AssetException("gzip: cannot initialise");
  QByteArray out;
  out.resize(std::max<qsizetype>(compressed.size() * 2, 4096));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.total_out >= static_cast<uLong>(out.size())) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - static_cast<qsizetype>(zs.total_out));
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated input
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  const auto produced = static_cast<qsizetype>(zs.total_out);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw AssetException("gzip: damaged or truncated stream");
  out.resize(produced);
  return out;
}

}  // namespace corvel::assets
