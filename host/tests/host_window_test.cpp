// The host window on a real X server (run under Xvfb): the window manager's close request
// reaches the module's close-request listener, also while a modal dialog of the module blocks
// the window (Qt itself drops the close event of a blocked window).
#include "host/engine_host_window.h"
#include "platform/testing/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace corvel::host {
namespace {

using testing_support::spinUntil;
constexpr int kWaitMs = 20000;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

// What a window manager sends when the user presses the window's close button.
void sendCloseRequest(WId window) {
  xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = xcb_window_t(window);
  event.type = atom(c, "WM_PROTOCOLS");
  event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c);
}

int closeRequests() { return qApp->property("closeRequests").toInt(); }

TEST(EngineHostWindow, CloseRequestsReachTheModuleWhileADialogIsOpen) {
  ASSERT_NE(qGuiApp->nativeInterface<QNativeInterface::QX11Application>(), nullptr) << "needs the xcb platform";
  engine::HostProject project = engine::makeHostProject(L"data", {});
  project.applicationModule = QStringLiteral(CORVEL_CLOSE_PROBE_MODULE).toStdWString();
  EngineHostWindow window(project);
  ASSERT_TRUE(window.openTopWindow(QStringLiteral("close-probe"), QPoint(10, 10), QSize(480, 320)));
  spinUntil([&] { return window.isVisible() && qApp->property("probeReady").toBool(); });
  auto* root = window.findChild<QWidget*>(QStringLiteral("ProbeRoot"));
  ASSERT_NE(root, nullptr);

  struct Case {
    const char* name;
    bool modalDialog;
  };
  for (const Case& c : {Case{"nothing open", false}, Case{"a modal dialog of the module open", true}}) {
    SCOPED_TRACE(c.name);
    const int before = closeRequests();
    QPointer<QDialog> dialog;
    if (c.modalDialog) {
      // As the highlight palette: a child of the module's view, opened window-modal.
      dialog = new QDialog(root);
      dialog->setModal(true);
      dialog->open();
      spinUntil([&] { return dialog->isVisible() && QGuiApplication::modalWindow() != nullptr; });
    }
    sendCloseRequest(window.winId());
    spinUntil([&] { return closeRequests() == before + 1; });
    EXPECT_TRUE(window.isVisible());
    delete dialog.data();
  }
}

}  // namespace
}  // namespace corvel::host

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
