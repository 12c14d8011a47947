#pragma once
// The one top-level window: starts the engine's view controller on the host project, registers
// the native plug-ins, holds the engine's view and shows itself at the engine's first frame.
// Every message goes to the engine first.

#include <memory>

#include "platform/engine/embedding_client.h"
#include "win32_window.h"

namespace corvel::host {

class EngineHostWindow : public Win32Window {
 public:
  explicit EngineHostWindow(const engine::HostProject& project);
  ~EngineHostWindow() override;

 protected:
  LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool afterCreate() override;
  void beforeDestroy() override;

 private:
  void registerNativePlugins();

  engine::HostProject projectCopy_;
  std::unique_ptr<engine::EngineViewController> viewController_;
};

}  // namespace corvel::host
