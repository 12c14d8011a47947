#pragma once
// Read access to the application's packaged assets. Asset paths are relative to the engine's
// asset folder (the bundle's data/assets), e.g. "packages/brindle/assets/dicts/cedict_ts.u8".

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <memory>
#include <stdexcept>

namespace corvel::assets {

class AssetException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void setRoot(const QString& absoluteFolder);
QString root();

// Absolute file path of an asset (whether or not it exists).
QString path(const QString& assetPath);
bool exists(const QString& assetPath);

// All bytes of an asset; AssetException when it is missing or unreadable.
QByteArray read(const QString& assetPath);

// An asset's bytes mapped read-only into memory for as long as the object lives: nothing is
// copied, and pages the system already caches are shared rather than allocated afresh.
class MappedAsset {
 public:
  // AssetException when it is missing or cannot be mapped.
  static std::shared_ptr<const MappedAsset> open(const QString& assetPath);
  QByteArrayView bytes() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  MappedAsset() = default;
  QFile file_;
  const uchar* data_ = nullptr;
  qint64 size_ = 0;
};

// Decompresses a gzip stream; AssetException on a damaged stream.
QByteArray gunzip(const QByteArray& compressed);

}  // namespace corvel::assets
