#pragma once
// The hosts' side of the embedding contract in C++: the project a host starts, and the view
// controller that owns the engine and its view and releases both exactly once.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/embedding.h"

namespace corvel::engine {

// Paths are relative to the executable's folder; arguments are UTF-8.
struct HostProject {
  std::wstring assetFolder;
  std::wstring icuDataFile;
  std::wstring applicationModule;
  std::string entryPoint;  // empty: the module's default entry
  std::vector<std::string> arguments;
};

inline HostProject makeHostProject(const std::wstring& dataFolder, std::vector<std::string> arguments) {
#ifdef _WIN32
  const std::wstring separator = L"\\";
#else
  const std::wstring separator = L"/";
#endif
  HostProject p;
  p.assetFolder = dataFolder + separator + L"assets";
  p.icuDataFile = dataFolder + separator + L"icudtl.dat";
  p.applicationModule = dataFolder + separator + L"app.so";
  p.arguments = std::move(arguments);
  return p;
}

class EngineViewController {
 public:
  // Starts the engine from the project and a view of the size on it. On failure the controller
  // has no view (and says so on standard error).
  EngineViewController(int width, int height, const HostProject& project) {
    std::vector<const char*> argv;
    for (const auto& a : project.arguments) argv.push_back(a.c_str());
    CorvelEngineProject p{};
    p.assetFolder = project.assetFolder.c_str();
    p.icuDataFile = project.icuDataFile.c_str();
    p.applicationModule = project.applicationModule.c_str();
    p.entryPoint = project.entryPoint.c_str();
    p.entryArgumentCount = static_cast<int>(argv.size());
    p.entryArguments = argv.data();
    if (CorvelEngine* engine = corvelEngineCreate(&p)) controller_ = corvelViewControllerCreate(width, height, engine);
    if (!controller_) {
      std::fputs("Failed to create view controller.\n", stderr);
      std::fflush(stderr);
    }
  }
  ~EngineViewController() {
    if (controller_) corvelViewControllerDestroy(controller_);
  }
  EngineViewController(const EngineViewController&) = delete;
  EngineViewController& operator=(const EngineViewController&) = delete;

  CorvelEngine* engine() const { return controller_ ? corvelViewControllerGetEngine(controller_) : nullptr; }
  CorvelView* view() const { return controller_ ? corvelViewControllerGetView(controller_) : nullptr; }
  CorvelNativeWindow nativeWindow() const {
    CorvelView* v = view();
    return v ? corvelViewGetNativeWindow(v) : nullptr;
  }

  // The result when the engine or a plug-in handled the message.
  std::optional<intptr_t> handleTopLevelMessage(CorvelNativeWindow window, uint32_t message, uintptr_t wparam,
                                                intptr_t lparam) {
    if (!controller_) return std::nullopt;
    const CorvelWindowMessage m{window, message, wparam, lparam};
    intptr_t result = 0;
    if (!corvelViewControllerHandleTopLevelMessage(controller_, &m, &result)) return std::nullopt;
    return result;
  }

  // Runs fn once, when the engine has drawn its next frame.
  void onNextFrame(std::function<void()> fn) {
    CorvelEngine* e = engine();
    if (!e) return;
    nextFrame_ = std::move(fn);
    corvelEngineSetNextFrameCallback(
        e,
        [](void* self) {
          auto fn = std::move(static_cast<EngineViewController*>(self)->nextFrame_);
          if (fn) fn();
        },
        this);
  }

  void forceRedraw() {
    if (controller_) corvelViewControllerForceRedraw(controller_);
  }
  void reloadSystemFonts() {
    if (CorvelEngine* e = engine()) corvelEngineReloadSystemFonts(e);
  }
  CorvelPluginRegistrar* registrar(const char* pluginName) const {
    CorvelEngine* e = engine();
    return e ? corvelEngineGetPluginRegistrar(e, pluginName) : nullptr;
  }

 private:
  CorvelViewController* controller_ = nullptr;
  std::function<void()> nextFrame_;
};

}  // namespace corvel::engine
