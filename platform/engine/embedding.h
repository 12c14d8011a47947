#ifndef CORVEL_PLATFORM_ENGINE_EMBEDDING_H
#define CORVEL_PLATFORM_ENGINE_EMBEDDING_H
/* How a host executable embeds the UI engine. The host describes the project, makes a view
   controller of its window's client size (which starts the engine on the application module),
   places the view's native window in its own window, offers every top-level window message to
   the controller first, and registers the native plug-ins through registrars by name. Plug-ins
   see the engine only through their registrar. Plain C, so that hosts and engines built by other
   compilers meet on it. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(CORVEL_ENGINE_BUILDING)
#define CORVEL_ENGINE_EXPORT __declspec(dllexport)
#elif defined(CORVEL_ENGINE_STATIC)
#define CORVEL_ENGINE_EXPORT
#else
#define CORVEL_ENGINE_EXPORT __declspec(dllimport)
#endif
#else
#define CORVEL_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

typedef struct CorvelEngine CorvelEngine;
typedef struct CorvelViewController CorvelViewController;
typedef struct CorvelView CorvelView;
typedef struct CorvelPluginRegistrar CorvelPluginRegistrar;

/* A window of the platform: an HWND on Windows, the view's QWidget on Linux. */
typedef void* CorvelNativeWindow;
/* A monitor of the platform: an HMONITOR on Windows, a QScreen on Linux (null: the primary one). */
typedef void* CorvelMonitor;

/* Paths are relative to the executable's folder. */
typedef struct {
  const wchar_t* assetFolder;
  const wchar_t* icuDataFile;
  const wchar_t* applicationModule;
  const char* entryPoint; /* null or empty: the module's default entry */
  int entryArgumentCount;
  const char* const* entryArguments; /* UTF-8 */
} CorvelEngineProject;

/* A top-level window message. The numbers are Windows' own; a host of another system sends the
   ones below for its window's events. */
typedef struct {
  CorvelNativeWindow window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
} CorvelWindowMessage;

#define CORVEL_MESSAGE_CLOSE 0x0010u /* the user asks the window to close */

/* Registrar names of the four native plug-ins, in the order the hosts register them. */
#define CORVEL_PLUGIN_FILE_DIALOGS "file_dialogs"
#define CORVEL_PLUGIN_SCREEN_INFO "screen_info"
#define CORVEL_PLUGIN_URL_LAUNCHER "url_launcher"
#define CORVEL_PLUGIN_WINDOW_MANAGER "window_manager"

typedef void (*CorvelCallback)(void* userData);
/* Answers a top-level message: true when handled, with the result in *result. */
typedef bool (*CorvelTopLevelMessageDelegate)(const CorvelWindowMessage* message, intptr_t* result,
                                              void* userData);

/* Null when the project cannot be started (the reason goes to standard error). */
CORVEL_ENGINE_EXPORT CorvelEngine* corvelEngineCreate(const CorvelEngineProject* project);
/* Shuts an engine down that no view controller took over. */
CORVEL_ENGINE_EXPORT bool corvelEngineDestroy(CorvelEngine* engine);
/* Runs callback once, when the engine has drawn its next frame. */
CORVEL_ENGINE_EXPORT void corvelEngineSetNextFrameCallback(CorvelEngine* engine, CorvelCallback callback,
                                                           void* userData);
/* Reads the system's fonts again and lays the views out with them. */
CORVEL_ENGINE_EXPORT void corvelEngineReloadSystemFonts(CorvelEngine* engine);
/* The registrar of a plug-in by its name; the engine owns it. */
CORVEL_ENGINE_EXPORT CorvelPluginRegistrar* corvelEngineGetPluginRegistrar(CorvelEngine* engine,
                                                                          const char* pluginName);

/* Takes the engine over, also when it fails (null; the engine is then shut down). The module's
   entry runs once the host's thread is back in its message loop. */
CORVEL_ENGINE_EXPORT CorvelViewController* corvelViewControllerCreate(int width, int height, CorvelEngine* engine);
/* Shuts the view and the engine down. */
CORVEL_ENGINE_EXPORT void corvelViewControllerDestroy(CorvelViewController* controller);
CORVEL_ENGINE_EXPORT CorvelEngine* corvelViewControllerGetEngine(CorvelViewController* controller);
CORVEL_ENGINE_EXPORT CorvelView* corvelViewControllerGetView(CorvelViewController* controller);
/* Makes a frame pending even when the module drew its last one already. */
CORVEL_ENGINE_EXPORT void corvelViewControllerForceRedraw(CorvelViewController* controller);
/* Offers a top-level message to the engine and its plug-ins first: true when one handled it. */
CORVEL_ENGINE_EXPORT bool corvelViewControllerHandleTopLevelMessage(CorvelViewController* controller,
                                                                    const CorvelWindowMessage* message,
                                                                    intptr_t* result);

CORVEL_ENGINE_EXPORT CorvelNativeWindow corvelViewGetNativeWindow(CorvelView* view);

/* Dots per inch of a monitor (96 when it cannot be told). */
CORVEL_ENGINE_EXPORT unsigned corvelGetDpiForMonitor(CorvelMonitor monitor);
/* Makes the engine's own output streams follow standard output and error after they were
   reopened (a console opened late). */
CORVEL_ENGINE_EXPORT void corvelResyncOutputStreams(void);

/* For plug-ins. The view the plug-in belongs to (null before there is one). */
CORVEL_ENGINE_EXPORT CorvelView* corvelPluginRegistrarGetView(CorvelPluginRegistrar* registrar);
/* Delegates see the top-level messages in the order they were added, before the host. */
CORVEL_ENGINE_EXPORT void corvelPluginRegistrarAddTopLevelMessageDelegate(CorvelPluginRegistrar* registrar,
                                                                         CorvelTopLevelMessageDelegate delegate,
                                                                         void* userData);
/* Runs when the engine shuts down, after the view is gone, so the plug-in can free its state. */
CORVEL_ENGINE_EXPORT void corvelPluginRegistrarSetDestructionHandler(CorvelPluginRegistrar* registrar,
                                                                    CorvelCallback handler, void* userData);

#ifdef __cplusplus
}
#endif

#endif
