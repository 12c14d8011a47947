#pragma once
// A window manager for tests: records the close guard and the closes, and holds the listener a
// test calls to play a close request.

#include <QFuture>

#include <functional>

#include "platform/engine/engine_api.h"

namespace corvel::engine {

class FakeWindowManager : public WindowManagerPlugin {
 public:
  QFuture<void> waitUntilReadyToShow() override { return QtFuture::makeReadyFuture(); }
  QFuture<void> setPreventClose(bool prevent) override {
    preventClose = prevent;
    return QtFuture::makeReadyFuture();
  }
  bool isPreventClose() const override { return preventClose; }
  void setCloseRequestListener(std::function<void()> l) override { listener = std::move(l); }
  void close() override { ++closeCalls; }

  bool preventClose = true;
  std::function<void()> listener;
  int closeCalls = 0;
};

}  // namespace corvel::engine
