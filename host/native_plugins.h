#pragma once
// The four native plug-ins of the Linux host. Each registers itself with the engine through the
// registrar the host asked for under its name.

#include "platform/engine/embedding.h"

namespace corvel::host {

void registerFileDialogsPlugin(CorvelPluginRegistrar* registrar);
void registerScreenInfoPlugin(CorvelPluginRegistrar* registrar);
void registerUrlLauncherPlugin(CorvelPluginRegistrar* registrar);
// Close interception: while on, a close request of the top-level window leaves it open and goes
// to the module's listener.
void registerWindowManagerPlugin(CorvelPluginRegistrar* registrar);

}  // namespace corvel::host
