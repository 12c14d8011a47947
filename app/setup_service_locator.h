#pragma once

#include <QFuture>

#include <memory>

namespace corvel::dialogs {
class FileDialogs;
}

namespace corvel {

// Builds the application's service registry; completes once every registration is made
// and the popup dictionary has started.
QFuture<void> setupServiceLocator();

// The file dialogs the services use: the host's plug-in, else Qt's own.
std::shared_ptr<dialogs::FileDialogs> applicationFileDialogs();

}  // namespace corvel
