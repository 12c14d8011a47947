#pragma once
// Shared by the reader's tests: synthetic pointer events and a viewer with an open document.

#include <QApplication>
#include <QMouseEvent>

#include <memory>

#include "platform/pdf/pdf_viewer.h"
#include "platform/testing/test_support.h"

namespace corvel::reader_testing {

inline void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                  const QPointingDevice* device = QPointingDevice::primaryPointingDevice()) {
  QMouseEvent e(type, pos, w->mapToGlobal(pos), w->mapToGlobal(pos), button, buttons, Qt::NoModifier, device);
  QApplication::sendEvent(w, &e);
}

inline void pump(int ms) { testing_support::pumpFor(ms); }

inline std::unique_ptr<pdf::PdfViewer> openViewer(const QByteArray& bytes, QSize size = {400, 600}) {
  auto viewer = std::make_unique<pdf::PdfViewer>();
  viewer->resize(size);
  viewer->show();
  viewer->openData(bytes, QStringLiteral("test"));
  testing_support::spinUntil([&] { return viewer->isReady() || viewer->error(); });
  return viewer;
}

}  // namespace corvel::reader_testing
