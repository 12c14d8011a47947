#include "platform/testing/test_support.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace corvel::testing_support {
namespace {
QString fromEnv(const char* name, const char* fallback) {
  QString v = qEnvironmentVariable(name);
  return v.isEmpty() ? QString::fromUtf8(fallback) : v;
}
}  // namespace

QString assetDir() { return fromEnv("CORVEL_ASSET_DIR", CORVEL_DEFAULT_ASSET_DIR); }
QString bundleDir() { return fromEnv("CORVEL_BUNDLE_DIR", CORVEL_DEFAULT_BUNDLE_DIR); }
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
    throw std::runtime_error("test fixture not written: " + path.toStdString());
  }
}

QString sourceDir() { return fromEnv("CORVEL_SOURCE_DIR", CORVEL_DEFAULT_SOURCE_DIR); }

}  // namespace corvel::testing_support
