#pragma once
// The one top-level window: starts the engine's view controller on the host project,
// registers the plug-ins, holds the engine's view and shows itself at the engine's first frame.
// Close requests go to the engine first, also while a modal dialog of the module is open.

#include <QCloseEvent>
#include <QWidget>

#include <memory>

#include "platform/engine/embedding_client.h"

namespace corvel::host {

class EngineHostWindow : public QWidget {
 public:
  explicit EngineHostWindow(engine::HostProject project);
  ~EngineHostWindow() override;

  // Creates the window hidden at origin and size (96-DPI units, scaled by the screen's DPI),
  // starts the engine in it; false when the engine or its view cannot be started.
  bool openTopWindow(const QString& title, QPoint origin, QSize size);

  // The scale of the screen nearest a point: its DPI / 96.
  static double scaleAt(QPoint point);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void registerNativePlugins();
  // True when the engine or a plug-in took the close request.
  bool offerCloseRequest();

  engine::HostProject projectCopy_;
  std::unique_ptr<engine::EngineViewController> viewController_;
};

}  // namespace corvel::host
