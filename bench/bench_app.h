#pragma once
// What the benchmarks with a window do around their QApplication, as the program itself does
// at start. Each benchmark target defines CORVEL_DEFAULT_ASSET_DIR (its build's asset folder).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include "brindle/brindle.h"
#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"

namespace corvel::bench {

// Before the QApplication: without a display the benchmark runs offscreen.
inline void runOffscreenWithoutDisplay() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
}

// After it: the packaged assets (CORVEL_ASSET_DIR overrides the build's folder) and the text faces.
inline void loadPackagedAssets() {
  assets::setRoot(qEnvironmentVariable("CORVEL_ASSET_DIR", QStringLiteral(CORVEL_DEFAULT_ASSET_DIR)));
  assets::loadNotoSansSC(true);
}

// The popup dictionary, started and waited for.
inline void startDictionary() {
  auto started = brindle::ensureBrindleInitialized();
  while (!started.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Milliseconds on the timer.
inline double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// The events that what just happened set off, and those they set off in turn.
inline void drain() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

}  // namespace corvel::bench
