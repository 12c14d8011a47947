// corvel_chinese_reader: runs the UI engine on the application module in one window.

#include <QApplication>

#include <string>
#include <vector>

#include "host/engine_host_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvel_chinese_reader"));
  QApplication::setOrganizationName(QStringLiteral("corvel"));

  std::vector<std::string> arguments;
  for (const QString& a : QCoreApplication::arguments().mid(1)) arguments.push_back(a.toStdString());
  corvel::host::EngineHostWindow window(corvel::engine::makeHostProject(L"data", std::move(arguments)));
  if (!window.openTopWindow(QStringLiteral("corvel_chinese_reader"), QPoint(10, 10), QSize(1280, 720))) {
    return 1;
  }
  return QApplication::exec();
}
