#pragma once
// Read access to the application's packaged assets. Asset paths are relative to the engine's
// asset folder (the bundle's data/assets), e.g. "packages/brindle/assets/dicts/cedict_ts.u8".

#include <QByteArray>
#include <QString>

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

// Decompresses a gzip stream; AssetException on a damaged stream.
QByteArray gunzip(const QByteArray& compressed);

}  // namespace corvel::assets
