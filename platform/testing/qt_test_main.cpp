// Test entry for tests that need a Qt application: offscreen platform, the bundled
// Noto Sans SC as the application font so layout is the same on every machine.
#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "platform/testing/test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  corvel::assets::setRoot(corvel::testing_support::assetDir());
  if (!qEnvironmentVariableIsSet("CORVEL_TEST_SYSTEM_FONT")) {
    try {
      corvel::assets::loadNotoSansSC(true);
    } catch (const std::exception& e) {
      fprintf(stderr, "warning: bundled fonts not loaded: %s\n", e.what());
    }
  }
  return RUN_ALL_TESTS();
}
