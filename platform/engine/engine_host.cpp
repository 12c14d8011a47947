/*
 * Loads the application module as a shared library and hosts it in a Qt widget view behind the C
 * embedding functions. corvelEngineCreate opens the module and finds its entry, and
 * corvelViewControllerCreate takes the engine, builds the view and queues the entry so that
 * plug-ins registered meanwhile are found. scheduleFrame coalesces renders and fires the one-shot
 * next-frame callback. Teardown drops the view before PluginHub::shutDown frees the plug-ins.
 */
#include "platform/engine/engine_host.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/plugin_hub.h"

using corvel::engine::ModuleEntry;
using corvel::engine::Plugin;

struct CorvelView : QWidget {};

// One per plug-in name, made by the hub on first request; engine is reset on each request so the
// registrar functions reach the view and hub, and destroyed/destroyedData are what
// PluginHub::shutDown calls.
struct CorvelPluginRegistrar {
  CorvelEngine* engine = nullptr;
  std::unique_ptr<Plugin> plugin;
  CorvelCallback destroyed = nullptr;
  void* destroyedData = nullptr;
};

// The engine as the module sees it.
struct CorvelEngine final : corvel::engine::Engine {
  QString assetFolder() const override { return assetFolder_; }

  // Deletes the previous root before adopting the new one, which becomes a child of view_ and is
  // owned by it from then on; a frame is then scheduled to render it.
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
    const CorvelPluginRegistrar* registrar = plugins_.find(name.toStdString());
    return registrar ? registrar->plugin.get() : nullptr;
  }

  void exit(int code) override { QCoreApplication::exit(code); }

  void scheduleFrame() {
    // Coalesces requests: while a frame is queued further calls add nothing, and without a root
    // there is nothing to render.
    if (!root_ || framePending_) return;
    framePending_ = true;
    // The zero-delay timer runs on the next event loop pass; with view_ as its context, Qt drops
    // it if the view is destroyed first.
    QTimer::singleShot(0, view_.get(), [this] {
      framePending_ = false;
      if (!root_) return;
      // Render the tree once: the first frame exists before the window is shown.
      view_->layout()->activate();
      (void)root_->grab();
      // The callback is taken out before it runs, so it fires for one frame only and must be set
      // again for the next.
      auto callback = std::exchange(nextFrame_, {nullptr, nullptr});
      if (callback.first) callback.first(callback.second);
    });
  }

  void runEntry() {
    std::vector<const char*> argv;
    // argv points into arguments_ and ends with a null entry as a C argv does; argc counts only
    // the strings, so 2 arguments give argc 2 in three slots.
    for (const auto& a : arguments_) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    entry_(this, static_cast<int>(arguments_.size()), argv.data());
  }

  // The view and the module's widgets go first: plug-ins may be used by them until then.
  void shutDown() {
    // root_ is only cleared, not deleted: view_ owns it as a child widget and deletes it on reset.
    root_ = nullptr;
    view_.reset();
    plugins_.shutDown();
  }

  QString assetFolder_;
  std::unique_ptr<CorvelView> view_;
  QWidget* root_ = nullptr;  // owned by view_
  corvel::engine::PluginHub<CorvelPluginRegistrar> plugins_;
  std::pair<CorvelCallback, void*> nextFrame_{nullptr, nullptr};
  bool framePending_ = false;
  ModuleEntry entry_ = nullptr;
  std::vector<std::string> arguments_;
};

struct CorvelViewController {
  std::unique_ptr<CorvelEngine> engine;
};

namespace corvel::engine {

void setRegistrarPlugin(CorvelPluginRegistrar* registrar, std::unique_ptr<Plugin> plugin) {
  registrar->plugin = std::move(plugin);
}

QWidget* viewWidget(CorvelView* view) { return view; }

}  // namespace corvel::engine

namespace {

QString fromWide(const wchar_t* text) { return text ? QString::fromWCharArray(text) : QString(); }

}  // namespace

extern "C" {

CorvelEngine* corvelEngineCreate(const CorvelEngineProject* project) {
  const QDir base(QCoreApplication::applicationDirPath());
  // The module path is resolved against the executable's folder; RTLD_NOW binds every symbol at
  // load, so unresolved ones fail here.
  const QString modulePath = base.absoluteFilePath(fromWide(project->applicationModule));
  void* module = dlopen(QFile::encodeName(modulePath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "%s\n", dlerror());
    return nullptr;
  }
  const std::string symbol = project->entryPoint && *project->entryPoint ? project->entryPoint
                                                                         : corvel::engine::kModuleEntrySymbol;
  auto entry = reinterpret_cast<ModuleEntry>(dlsym(module, symbol.c_str()));
  if (!entry) {
    std::fprintf(stderr, "the module has no entry %s\n", symbol.c_str());
    // The module stays loaded: Qt may hold its meta-objects already.
    return nullptr;
  }
  auto engine = std::make_unique<CorvelEngine>();
  engine->assetFolder_ = base.absoluteFilePath(fromWide(project->assetFolder));
  engine->entry_ = entry;
  for (int i = 0; i < project->entryArgumentCount; ++i) engine->arguments_.emplace_back(project->entryArguments[i]);
  // The caller owns the engine: it ends in corvelEngineDestroy, or with the controller once
  // corvelViewControllerCreate took it.
  return engine.release();
}

bool corvelEngineDestroy(CorvelEngine* engine) {
  if (!engine) return false;
  engine->shutDown();
  delete engine;
  return true;
}

void corvelEngineSetNextFrameCallback(CorvelEngine* engine, CorvelCallback callback, void* userData) {
  engine->nextFrame_ = {callback, userData};
}

void corvelEngineReloadSystemFonts(CorvelEngine* engine) {
  // Qt keeps the system's font set itself; what is left is laying the views out with it again.
  if (!engine->view_) return;
  const auto widgets = engine->view_->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    QEvent change(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(w, &change);
  }
  engine->scheduleFrame();
}

CorvelPluginRegistrar* corvelEngineGetPluginRegistrar(CorvelEngine* engine, const char* pluginName) {
  CorvelPluginRegistrar* registrar = engine->plugins_.registrar(pluginName);
  registrar->engine = engine;
  return registrar;
}

CorvelViewController* corvelViewControllerCreate(int width, int height, CorvelEngine* engine) {
  if (!engine) return nullptr;
  auto controller = std::make_unique<CorvelViewController>();
  // The controller owns the engine from here on, so corvelViewControllerDestroy, not
  // corvelEngineDestroy, ends it.
  controller->engine.reset(engine);
  engine->view_ = std::make_unique<CorvelView>();
  engine->view_->setObjectName(QStringLiteral("EngineView"));
  // The layout is owned by the view; with no margins or spacing, the root set by setRootView fills
  // the view.
  auto* layout = new QVBoxLayout(engine->view_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  engine->view_->resize(width, height);
  // The module's entry looks its plug-ins up, so it runs after the host registered them.
  QTimer::singleShot(0, engine->view_.get(), [engine] { engine->runEntry(); });
  return controller.release();
}

void corvelViewControllerDestroy(CorvelViewController* controller) {
  if (!controller) return;
  // shutDown must come first: deleting the engine alone would destroy its members in reverse
  // order, plugins_ before view_, and no destruction handler would run.
  controller->engine->shutDown();
  delete controller;
}

CorvelEngine* corvelViewControllerGetEngine(CorvelViewController* controller) { return controller->engine.get(); }

CorvelView* corvelViewControllerGetView(CorvelViewController* controller) { return controller->engine->view_.get(); }

void corvelViewControllerForceRedraw(CorvelViewController* controller) { controller->engine->scheduleFrame(); }

bool corvelViewControllerHandleTopLevelMessage(CorvelViewController* controller, const CorvelWindowMessage* message,
                                               intptr_t* result) {
  return controller->engine->plugins_.handle(message, result);
}

CorvelNativeWindow corvelViewGetNativeWindow(CorvelView* view) { return static_cast<QWidget*>(view); }

unsigned corvelGetDpiForMonitor(CorvelMonitor monitor) {
  // The monitor handle is taken as a QScreen; null means the primary screen, and with no screen at
  // all 96 is returned. The DPI is rounded, e.g. 143.6 gives 144.
  auto* screen = monitor ? static_cast<QScreen*>(monitor) : QGuiApplication::primaryScreen();
  return screen ? static_cast<unsigned>(std::lround(screen->logicalDotsPerInch())) : 96;
}

void corvelResyncOutputStreams(void) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The iostreams write through stdio; a failed write before the reopening must not stick.
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

CorvelView* corvelPluginRegistrarGetView(CorvelPluginRegistrar* registrar) { return registrar->engine->view_.get(); }

void corvelPluginRegistrarAddTopLevelMessageDelegate(CorvelPluginRegistrar* registrar,
                                                     CorvelTopLevelMessageDelegate delegate, void* userData) {
  registrar->engine->plugins_.addDelegate(delegate, userData);
}

void corvelPluginRegistrarSetDestructionHandler(CorvelPluginRegistrar* registrar, CorvelCallback handler,
                                                void* userData) {
  // Called once by PluginHub::shutDown, after the view is gone and no delegate can be reached.
  registrar->destroyed = handler;
  registrar->destroyedData = userData;
}

}  // extern "C"
