#include "host/engine_host_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "host/native_plugins.h"
#include "platform/engine/engine_host.h"

namespace corvel::host {

EngineHostWindow::EngineHostWindow(engine::HostProject project) : projectCopy_(std::move(project)) {}

EngineHostWindow::~EngineHostWindow() {
  // The engine goes before the window that holds its view.
  viewController_.reset();
}

double EngineHostWindow::scaleAt(QPoint point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return corvelGetDpiForMonitor(screen) / 96.0;
}

bool EngineHostWindow::openTopWindow(const QString& title, QPoint origin, QSize size) {
  const double scale = scaleAt(origin);
  setWindowTitle(title);
  // Truncated toward zero, like the window system's integer placement.
  move(static_cast<int>(origin.x() * scale), static_cast<int>(origin.y() * scale));
  resize(static_cast<int>(size.width() * scale), static_cast<int>(size.height() * scale));

  viewController_ = std::make_unique<engine::EngineViewController>(width(), height(), projectCopy_);
  QWidget* view = engine::viewWidget(viewController_->view());
  if (!viewController_->engine() || !view) return false;
  registerNativePlugins();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  view->setFocus();

  // Visible only once the module has drawn its first frame.
  viewController_->onNextFrame([this] { showNormal(); });
  viewController_->forceRedraw();
  return true;
}

void EngineHostWindow::registerNativePlugins() {
  registerFileDialogsPlugin(viewController_->registrar(engine::kFileDialogPlugin));
  registerScreenInfoPlugin(viewController_->registrar(engine::kScreenInfoPlugin));
  registerUrlLauncherPlugin(viewController_->registrar(engine::kUrlLaunchPlugin));
  registerWindowManagerPlugin(viewController_->registrar(engine::kWindowManagerPlugin));
}

void EngineHostWindow::closeEvent(QCloseEvent* event) {
  if (viewController_ && viewController_->handleTopLevelMessage(this, CORVEL_MESSAGE_CLOSE, 0, 0)) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace corvel::host
