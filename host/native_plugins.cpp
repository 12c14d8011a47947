#include "host/native_plugins.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "platform/dialogs/file_dialogs.h"

namespace corvel::host {
namespace {

class FileDialogsPlugin : public engine::FileDialogPlugin {
 public:
  std::shared_ptr<dialogs::FileDialogs> fileDialogs() override { return dialogs_; }

 private:
  std::shared_ptr<dialogs::FileDialogs> dialogs_ = std::make_shared<dialogs::QtFileDialogs>();
};

class ScreenInfo : public engine::ScreenInfoPlugin {
 public:
  explicit ScreenInfo(QWidget* window) : window_(window) {}
  double devicePixelRatio() const override { return screen()->devicePixelRatio(); }
  double logicalDotsPerInch() const override { return screen()->logicalDotsPerInch(); }

 private:
  QScreen* screen() const {
    QScreen* s = window_ ? window_->screen() : nullptr;
    return s ? s : QGuiApplication::primaryScreen();
  }
  QPointer<QWidget> window_;
};

class UrlLauncher : public engine::UrlLaunchPlugin {
 public:
  bool launchUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

}  // namespace

QFuture<void> WindowManager::waitUntilReadyToShow() { return QtFuture::makeReadyFuture(); }

QFuture<void> WindowManager::setPreventClose(bool prevent) {
  preventClose_ = prevent;
  return QtFuture::makeReadyFuture();
}

void WindowManager::close() {
  if (!window_) return;
  // Closing from inside a close-request listener must not re-enter the event.
  QTimer::singleShot(0, window_.data(), [w = window_] {
    if (w) w->close();
  });
}

bool WindowManager::handleCloseRequest() {
  if (!preventClose_) return true;
  if (listener_) {
    auto listener = listener_;
    QTimer::singleShot(0, [listener] { listener(); });
  }
  return false;
}

WindowManager* registerNativePlugins(engine::ViewController& controller, QWidget* window) {
  controller.registerPlugin(QString::fromLatin1(engine::kFileDialogPlugin),
                            std::make_unique<FileDialogsPlugin>());
  controller.registerPlugin(QString::fromLatin1(engine::kScreenInfoPlugin),
                            std::make_unique<ScreenInfo>(window));
  controller.registerPlugin(QString::fromLatin1(engine::kUrlLaunchPlugin), std::make_unique<UrlLauncher>());
  auto wm = std::make_unique<WindowManager>(window);
  WindowManager* raw = wm.get();
  controller.registerPlugin(QString::fromLatin1(engine::kWindowManagerPlugin), std::move(wm));
  return raw;
}

}  // namespace corvel::host
