#include "host/native_plugins.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <functional>
#include <memory>

#include "platform/dialogs/file_dialogs.h"
#include "platform/engine/engine_host.h"

namespace corvel::host {
namespace {

// The top-level window the plug-in's view sits in, looked up when needed: the host makes the
// view its child only after the plug-ins are registered.
class ViewWindow {
 public:
  explicit ViewWindow(CorvelPluginRegistrar* registrar)
      : view_(engine::viewWidget(corvelPluginRegistrarGetView(registrar))) {}
  QWidget* window() const { return view_ ? view_->window() : nullptr; }

 private:
  QPointer<QWidget> view_;
};

// The dialogs open over the window that holds the view.
class FileDialogsPlugin : public engine::FileDialogPlugin {
 public:
  explicit FileDialogsPlugin(CorvelPluginRegistrar* registrar)
      : dialogs_(std::make_shared<dialogs::QtFileDialogs>(
            [window = std::make_shared<ViewWindow>(registrar)] { return window->window(); })) {}
  std::shared_ptr<dialogs::FileDialogs> fileDialogs() override { return dialogs_; }

 private:
  std::shared_ptr<dialogs::FileDialogs> dialogs_;
};

class ScreenInfo : public engine::ScreenInfoPlugin {
 public:
  explicit ScreenInfo(CorvelPluginRegistrar* registrar) : window_(registrar) {}
  double devicePixelRatio() const override { return screen()->devicePixelRatio(); }
  double logicalDotsPerInch() const override { return screen()->logicalDotsPerInch(); }

 private:
  QScreen* screen() const {
    QWidget* w = window_.window();
    QScreen* s = w ? w->screen() : nullptr;
    return s ? s : QGuiApplication::primaryScreen();
  }
  ViewWindow window_;
};

class UrlLauncher : public engine::UrlLaunchPlugin {
 public:
  bool launchUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

class WindowManager : public engine::WindowManagerPlugin {
 public:
  explicit WindowManager(CorvelPluginRegistrar* registrar) : window_(registrar) {}

  QFuture<void> waitUntilReadyToShow() override { return QtFuture::makeReadyFuture(); }
  QFuture<void> setPreventClose(bool prevent) override {
    preventClose_ = prevent;
    return QtFuture::makeReadyFuture();
  }
  bool isPreventClose() const override { return preventClose_; }
  void setCloseRequestListener(std::function<void()> listener) override { listener_ = std::move(listener); }

  void close() override {
    QPointer<QWidget> w = window_.window();
    if (!w) return;
    // Closing from inside a close-request listener must not re-enter the close event.
    QTimer::singleShot(0, w.data(), [w] {
      if (w) w->close();
    });
  }

  // A close request: handled (the window stays) while interception is on.
  static bool handleTopLevelMessage(const CorvelWindowMessage* message, intptr_t* result, void* self) {
    if (message->message != CORVEL_MESSAGE_CLOSE) return false;
    auto* wm = static_cast<WindowManager*>(self);
    if (!wm->preventClose_) return false;
    if (wm->listener_) QTimer::singleShot(0, [listener = wm->listener_] { listener(); });
    *result = 0;
    return true;
  }

 private:
  ViewWindow window_;
  bool preventClose_ = false;
  std::function<void()> listener_;
};

}  // namespace

void registerFileDialogsPlugin(CorvelPluginRegistrar* registrar) {
  engine::setRegistrarPlugin(registrar, std::make_unique<FileDialogsPlugin>(registrar));
}

void registerScreenInfoPlugin(CorvelPluginRegistrar* registrar) {
  engine::setRegistrarPlugin(registrar, std::make_unique<ScreenInfo>(registrar));
}

void registerUrlLauncherPlugin(CorvelPluginRegistrar* registrar) {
  engine::setRegistrarPlugin(registrar, std::make_unique<UrlLauncher>());
}

void registerWindowManagerPlugin(CorvelPluginRegistrar* registrar) {
  auto wm = std::make_unique<WindowManager>(registrar);
  corvelPluginRegistrarAddTopLevelMessageDelegate(registrar, &WindowManager::handleTopLevelMessage, wm.get());
  engine::setRegistrarPlugin(registrar, std::move(wm));
}

}  // namespace corvel::host
