#pragma once
// The host side of the UI engine: the project it starts, the view controller that owns the
// engine and its view, and the registry of native plug-ins by name.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/engine/engine_api.h"

namespace corvel::engine {

// Paths are relative to the executable's folder.
struct HostProject {
  QString assetFolder;        // "data/assets"
  QString icuDataFile;        // "data/icudtl.dat" (Qt carries its own ICU; kept for the layout)
  QString applicationModule;  // "data/app.so"
  QString entryPoint;         // empty: the module's default entry
  QStringList arguments;      // the program's arguments without its name
};

HostProject makeHostProject(const QString& dataFolder, const QStringList& arguments);

class EngineImpl;

// Owns the engine and its view. create() fails (null, with a reason) when the module cannot
// be opened or has no entry.
class ViewController {
 public:
  static std::unique_ptr<ViewController> create(const HostProject& project, int width, int height,
                                                QString* error);
  ~ViewController();

  QWidget* view() const;
  Engine* engine() const;

  // A registrar: plug-ins register themselves under their name.
  void registerPlugin(const QString& registrarName, std::unique_ptr<Plugin> plugin);
  // Runs the callback once, when the engine has drawn its next frame.
  void onNextFrame(std::function<void()> callback);
  // Makes a frame pending even when the module drew its first one already.
  void forceRedraw();
  // Starts the module's entry.
  void run();

 private:
  ViewController() = default;
  std::unique_ptr<EngineImpl> engine_;
};

}  // namespace corvel::engine
