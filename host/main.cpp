// corvel_chinese_reader: runs the UI engine on the application module in one window.

#include <QApplication>
#include <QDir>

#include "host/engine_host_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvel_chinese_reader"));
  QApplication::setOrganizationName(QStringLiteral("corvel"));

  const QStringList args = QCoreApplication::arguments().mid(1);
  corvel::host::EngineHostWindow window(corvel::engine::makeHostProject(QStringLiteral("data"), args));
  if (!window.openTopWindow(QStringLiteral("corvel_chinese_reader"), QPoint(10, 10), QSize(1280, 720))) {
    return 1;
  }
  return QApplication::exec();
}
