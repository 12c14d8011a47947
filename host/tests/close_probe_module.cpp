// A module for the host window's test: a plain root view, close interception on, and every
// close request the module hears counted on the application object ("closeRequests").
#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

#include "platform/engine/engine_api.h"

extern "C" __attribute__((visibility("default"))) void corvel_module_main(corvel::engine::Engine* engine, int,
                                                                          const char* const*) {
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("ProbeRoot"));
  engine->setRootView(root);
  auto* windows = engine->pluginAs<corvel::engine::WindowManagerPlugin>(corvel::engine::kWindowManagerPlugin);
  if (!windows) return;
  windows->setCloseRequestListener([] {
    QCoreApplication* app = QCoreApplication::instance();
    app->setProperty("closeRequests", app->property("closeRequests").toInt() + 1);
  });
  windows->setPreventClose(true);
  QCoreApplication::instance()->setProperty("probeReady", true);
}
