#pragma once
// The registration functions of the four native plug-in libraries: each registers its handlers
// with the engine through the registrar the host asked for under the plug-in's name.

#include "platform/engine/embedding.h"

#if defined(CORVEL_PLUGINS_BUILDING)
#define CORVEL_PLUGIN_EXPORT __declspec(dllexport)
#else
#define CORVEL_PLUGIN_EXPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

CORVEL_PLUGIN_EXPORT void corvelFileDialogsPluginRegister(CorvelPluginRegistrar* registrar);
CORVEL_PLUGIN_EXPORT void corvelScreenInfoPluginRegister(CorvelPluginRegistrar* registrar);
CORVEL_PLUGIN_EXPORT void corvelUrlLauncherPluginRegister(CorvelPluginRegistrar* registrar);
CORVEL_PLUGIN_EXPORT void corvelWindowManagerPluginRegister(CorvelPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
