#include "host/engine_host_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "host/native_plugins.h"
#include "platform/engine/engine_host.h"

namespace corvel::host {
namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// WM_DELETE_WINDOW from the window manager: the user pressed the window's close button.
bool isCloseRequest(const xcb_generic_event_t* event) {
  if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) return false;
  const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
  if (message->format != 32) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  static const xcb_atom_t protocols = internAtom(x11->connection(), "WM_PROTOCOLS");
  static const xcb_atom_t deleteWindow = internAtom(x11->connection(), "WM_DELETE_WINDOW");
  return message->type == protocols && message->data.data32[0] == deleteWindow;
}

}  // namespace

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

bool EngineHostWindow::offerCloseRequest() {
  return viewController_ && viewController_->handleTopLevelMessage(this, CORVEL_MESSAGE_CLOSE, 0, 0);
}

void EngineHostWindow::closeEvent(QCloseEvent* event) {
  if (offerCloseRequest()) {
    event->ignore();
    return;
  }
  event->accept();
}

// Qt drops the close request of a window that a modal dialog blocks, so that the module would
// never hear of it. Taken here, before Qt sees it, it goes the way of every close request.
bool EngineHostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (eventType == "xcb_generic_event_t" && isCloseRequest(static_cast<xcb_generic_event_t*>(message)) &&
      offerCloseRequest()) {
    return true;
  }
  return QWidget::nativeEvent(eventType, message, result);
}

}  // namespace corvel::host
