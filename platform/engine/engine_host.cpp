#include "platform/engine/engine_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>

#include <dlfcn.h>

namespace corvel::engine {

class EngineImpl : public Engine {
 public:
  QString assetFolder() const override { return assetFolder_; }

  void setRootView(QWidget* root) override {
    delete root_;
    root_ = root;
    root->setParent(view_.get());
    view_->layout()->addWidget(root);
    root->show();
    scheduleFrame();
  }

  QWidget* view() const override { return view_.get(); }

  Plugin* plugin(const QString& name) const override {
    auto it = plugins_.find(name);
    return it == plugins_.end() ? nullptr : it->second.get();
  }

  void exit(int code) override { QCoreApplication::exit(code); }

  void scheduleFrame() {
    if (!root_ || framePending_) return;
    framePending_ = true;
    QTimer::singleShot(0, view_.get(), [this] {
      framePending_ = false;
      if (!root_) return;
      // Render the tree once: the first frame exists before the window is shown.
      view_->layout()->activate();
      (void)root_->grab();
      auto callbacks = std::move(nextFrame_);
      nextFrame_.clear();
      for (auto& cb : callbacks) cb();
    });
  }

  QString assetFolder_;
  std::unique_ptr<QWidget> view_;
  QWidget* root_ = nullptr;  // owned by view_
  std::map<QString, std::unique_ptr<Plugin>> plugins_;
  std::vector<std::function<void()>> nextFrame_;
  bool framePending_ = false;
  void* module_ = nullptr;
  ModuleEntry entry_ = nullptr;
  QStringList arguments_;
};

HostProject makeHostProject(const QString& dataFolder, const QStringList& arguments) {
  HostProject p;
  p.assetFolder = dataFolder + QStringLiteral("/assets");
  p.icuDataFile = dataFolder + QStringLiteral("/icudtl.dat");
  p.applicationModule = dataFolder + QStringLiteral("/app.so");
  p.arguments = arguments;
  return p;
}

std::unique_ptr<ViewController> ViewController::create(const HostProject& project, int width,
                                                       int height, QString* error) {
  const QDir base(QCoreApplication::applicationDirPath());
  const QString modulePath = base.absoluteFilePath(project.applicationModule);
  void* module = dlopen(QFile::encodeName(modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    if (error) *error = QString::fromLocal8Bit(dlerror());
    return nullptr;
  }
  const QByteArray symbol = project.entryPoint.isEmpty() ? QByteArray(kModuleEntrySymbol)
                                                         : project.entryPoint.toUtf8();
  auto entry = reinterpret_cast<ModuleEntry>(dlsym(module, symbol.constData()));
  if (!entry) {
    if (error) *error = QStringLiteral("the module has no entry ") + QString::fromLatin1(symbol);
    // The module stays loaded: Qt may hold its meta-objects already.
    return nullptr;
  }
  auto engine = std::make_unique<EngineImpl>();
  engine->assetFolder_ = base.absoluteFilePath(project.assetFolder);
  engine->view_ = std::make_unique<QWidget>();
  engine->view_->setObjectName(QStringLiteral("EngineView"));
  auto* layout = new QVBoxLayout(engine->view_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  engine->view_->resize(width, height);
  engine->module_ = module;
  engine->entry_ = entry;
  engine->arguments_ = project.arguments;
  std::unique_ptr<ViewController> vc(new ViewController());
  vc->engine_ = std::move(engine);
  return vc;
}

ViewController::~ViewController() {
  if (!engine_) return;
  // The view and the module's widgets go first; plug-ins may be used by them until then.
  engine_->root_ = nullptr;
  engine_->view_.reset();
  engine_->plugins_.clear();
}

QWidget* ViewController::view() const { return engine_->view_.get(); }
Engine* ViewController::engine() const { return engine_.get(); }

void ViewController::registerPlugin(const QString& name, std::unique_ptr<Plugin> plugin) {
  engine_->plugins_[name] = std::move(plugin);
}

void ViewController::onNextFrame(std::function<void()> callback) {
  engine_->nextFrame_.push_back(std::move(callback));
}

void ViewController::forceRedraw() { engine_->scheduleFrame(); }

void ViewController::run() {
  std::vector<QByteArray> utf8;
  for (const auto& a : engine_->arguments_) utf8.push_back(a.toUtf8());
  std::vector<const char*> argv;
  for (const auto& a : utf8) argv.push_back(a.constData());
  argv.push_back(nullptr);
  engine_->entry_(engine_.get(), static_cast<int>(utf8.size()), argv.data());
}

}  // namespace corvel::engine
