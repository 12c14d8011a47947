#pragma once
// The Qt engine behind the embedding contract (embedding.h): the module opened from the
// project's paths, its view, and the plug-ins that the host's registrars installed. What only
// Qt plug-ins need of a registrar is declared here.

#include <QWidget>

#include <memory>

#include "platform/engine/embedding.h"
#include "platform/engine/engine_api.h"

namespace corvel::engine {

// Installs the object that the module finds under the registrar's plug-in name.
void setRegistrarPlugin(CorvelPluginRegistrar* registrar, std::unique_ptr<Plugin> plugin);

// The widget of a view handle (null for none).
QWidget* viewWidget(CorvelView* view);

}  // namespace corvel::engine
