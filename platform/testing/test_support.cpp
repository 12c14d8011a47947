#include "platform/testing/test_support.h"

#include <QDir>

namespace corvel::testing_support {
namespace {
QString fromEnv(const char* name, const char* fallback) {
  QString v = qEnvironmentVariable(name);
  return v.isEmpty() ? QString::fromUtf8(fallback) : v;
}
}  // namespace

QString assetDir() { return fromEnv("CORVEL_ASSET_DIR", CORVEL_DEFAULT_ASSET_DIR); }
QString bundleDir() { return fromEnv("CORVEL_BUNDLE_DIR", CORVEL_DEFAULT_BUNDLE_DIR); }
QString sourceDir() { return fromEnv("CORVEL_SOURCE_DIR", CORVEL_DEFAULT_SOURCE_DIR); }

}  // namespace corvel::testing_support
