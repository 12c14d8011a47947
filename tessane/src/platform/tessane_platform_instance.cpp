#include <QCoreApplication>

#include "tessane/src/ocr/ocr_worker_handler.h"
#include "tessane/src/platform/tessane_default_platform.h"

namespace tessane {
TessanePlatform& TessanePlatform::instance() {
  // Never destroyed: late callers at exit must still find the object. When the application
  // quits, the worker is told to end at its next step, without holding up the quit (the window
  // closes and the event loop returns at once); its thread is joined as the application object
  // goes, after the window.
  static TessaneDefaultPlatform* platform = [] {
    auto* p = new TessaneDefaultPlatform(ModelAssetStore("tessane.model_assets"),
                                         &makeOcrWorkerHandler);
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, p, [p] { p->worker().stop(); });
      qAddPostRoutine([] {
        OcrBackgroundWorker& worker = static_cast<TessaneDefaultPlatform&>(instance()).worker();
        worker.stop();
        worker.join();
      });
    }
    return p;
  }();
  return *platform;
}

}  // namespace tessane
