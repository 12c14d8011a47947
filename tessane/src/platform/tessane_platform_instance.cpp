#include <QCoreApplication>

#include "tessane/src/ocr/ocr_worker_handler.h"
#include "tessane/src/platform/tessane_default_platform.h"

namespace tessane {

TessanePlatform& TessanePlatform::instance() {
  // Never destroyed: the worker thread is ended when the application quits, and late callers
  // at exit must still find the object.
  static TessaneDefaultPlatform* platform = [] {
    auto* p = new TessaneDefaultPlatform(ModelAssetStore("tessane.model_assets"),
                                         &makeOcrWorkerHandler);
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, p, [p] { p->worker().stop(); });
    }
    return p;
  }();
  return *platform;
}

}  // namespace tessane
