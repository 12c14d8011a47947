#include "host/engine_host_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>

namespace corvel::host {

EngineHostWindow::EngineHostWindow(engine::HostProject project) : projectCopy_(std::move(project)) {}

EngineHostWindow::~EngineHostWindow() {
  // The engine goes before the window that holds its view.
  viewController_.reset();
}

double EngineHostWindow::scaleAt(QPoint point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

bool EngineHostWindow::openTopWindow(const QString& title, QPoint origin, QSize size) {
  const double scale = scaleAt(origin);
  setWindowTitle(title);
  // Truncated toward zero, like the window system's integer placement.
  move(static_cast<int>(origin.x() * scale), static_cast<int>(origin.y() * scale));
  resize(static_cast<int>(size.width() * scale), static_cast<int>(size.height() * scale));

  QString error;
  auto controller = engine::ViewController::create(projectCopy_, width(), height(), &error);
  if (!controller) {
    std::fputs("Failed to create view controller.\n", stderr);
    if (!error.isEmpty()) std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return false;
  }
  viewController_ = std::move(controller);
  windowManager_ = registerNativePlugins(*viewController_, this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(viewController_->view());
  viewController_->view()->setFocus();

  // Visible only once the module has drawn its first frame.
  viewController_->onNextFrame([this] { showNormal(); });
  viewController_->forceRedraw();
  viewController_->run();
  return true;
}

void EngineHostWindow::closeEvent(QCloseEvent* event) {
  if (windowManager_ && !windowManager_->handleCloseRequest()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace corvel::host
