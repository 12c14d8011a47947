#pragma once
// What the application module sees of the UI engine: the view it draws into, the asset
// folder, and the native plug-ins the host registered by name. The host implements it; the
// module receives a pointer in its entry.

#include <QFuture>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/engine/embedding.h"

namespace corvel::dialogs {
class FileDialogs;
}

namespace corvel::engine {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

inline constexpr const char* kFileDialogPlugin = CORVEL_PLUGIN_FILE_DIALOGS;
inline constexpr const char* kScreenInfoPlugin = CORVEL_PLUGIN_SCREEN_INFO;
inline constexpr const char* kUrlLaunchPlugin = CORVEL_PLUGIN_URL_LAUNCHER;
inline constexpr const char* kWindowManagerPlugin = CORVEL_PLUGIN_WINDOW_MANAGER;

class FileDialogPlugin : public Plugin {
 public:
  virtual std::shared_ptr<dialogs::FileDialogs> fileDialogs() = 0;
};

class ScreenInfoPlugin : public Plugin {
 public:
  virtual double devicePixelRatio() const = 0;
  virtual double logicalDotsPerInch() const = 0;
};

class UrlLaunchPlugin : public Plugin {
 public:
  virtual bool launchUrl(const QUrl& url) = 0;
};

// Close interception: while on, a close request of the window leaves it open and goes to
// the listener; the module then decides and calls close().
class WindowManagerPlugin : public Plugin {
 public:
  virtual QFuture<void> waitUntilReadyToShow() = 0;
  virtual QFuture<void> setPreventClose(bool prevent) = 0;
  virtual bool isPreventClose() const = 0;
  virtual void setCloseRequestListener(std::function<void()> listener) = 0;
  virtual void close() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // Absolute path of the asset folder (the bundle's data/assets).
  virtual QString assetFolder() const = 0;
  // Hands the root view to the engine, which owns it and shows it in its view.
  virtual void setRootView(QWidget* root) = 0;
  virtual QWidget* view() const = 0;
  // The plug-in registered under a name, or null.
  virtual Plugin* plugin(const QString& registrarName) const = 0;
  // Ends the engine's event loop with an exit code.
  virtual void exit(int code) = 0;

  template <class P>
  P* pluginAs(const char* registrarName) const {
    return dynamic_cast<P*>(plugin(QString::fromLatin1(registrarName)));
  }
};

// The module's exported entry, run once on the UI thread after the engine started.
using ModuleEntry = void (*)(Engine* engine, int argc, const char* const* argv);
inline constexpr const char* kModuleEntrySymbol = "corvel_module_main";

// The engine of this process, as the module's entry received it (null before / in tests).
Engine* currentEngine();
void setCurrentEngine(Engine* engine);

}  // namespace corvel::engine
