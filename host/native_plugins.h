#pragma once
// The four native plug-ins the host registers with the engine.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/engine/engine_api.h"
#include "platform/engine/engine_host.h"

namespace corvel::host {

class WindowManager : public engine::WindowManagerPlugin {
 public:
  explicit WindowManager(QWidget* window) : window_(window) {}
  QFuture<void> waitUntilReadyToShow() override;
  QFuture<void> setPreventClose(bool prevent) override;
  bool isPreventClose() const override { return preventClose_; }
  void setCloseRequestListener(std::function<void()> listener) override { listener_ = std::move(listener); }
  void close() override;

  // From the window's close event: true when the window may close.
  bool handleCloseRequest();

 private:
  QPointer<QWidget> window_;
  bool preventClose_ = false;
  std::function<void()> listener_;
};

// Registers the plug-ins in the order: file dialogs, screen information, URL launch,
// window management.
WindowManager* registerNativePlugins(engine::ViewController& controller, QWidget* window);

}  // namespace corvel::host
