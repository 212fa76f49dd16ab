#ifndef BEQUORA_ENGINE_DESKTOP_ENGINE_H
#define BEQUORA_ENGINE_DESKTOP_ENGINE_H
/* The engine's desktop interface on Windows: the C functions of the engine library
 * that the Windows host calls (src/host/windows/engine_api_windows.cpp). Window and
 * monitor handles are passed as void pointers, texts as NUL-terminated UTF-16
 * (wchar_t) for paths and UTF-8 for the application's entry point and arguments.
 *
 * Life of the objects: an engine made by BequoraEngineCreate is handed to
 * BequoraViewControllerCreate, which takes it over; BequoraViewControllerDestroy
 * then tears down the view and shuts the engine down. */

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(BEQUORA_ENGINE_BUILDING)
#define BEQUORA_ENGINE_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define BEQUORA_ENGINE_EXPORT __declspec(dllimport)
#else
#define BEQUORA_ENGINE_EXPORT
#endif

typedef struct BequoraEngine *BequoraEngineRef;
typedef struct BequoraViewController *BequoraViewControllerRef;
typedef struct BequoraView *BequoraViewRef;
typedef struct BequoraPluginRegistrar *BequoraPluginRegistrarRef;

/* Where the engine finds its files, and how it starts the application. */
typedef struct {
    const wchar_t *assets_path;
    const wchar_t *icu_data_path;
    const wchar_t *application_path;
    const char *entry_point; /* "" or NULL: the application's default */
    int entry_point_argc;
    const char *const *entry_point_argv; /* NULL when there are none */
    int setting_a;
    int setting_b;
} BequoraEngineProject;

typedef void (*BequoraFrameCallback)(void *context);

/* NULL when no engine can be made. */
BEQUORA_ENGINE_EXPORT BequoraEngineRef BequoraEngineCreate(const BequoraEngineProject *project);
/* Takes `engine` over. The controller may come without a view when that failed. */
BEQUORA_ENGINE_EXPORT BequoraViewControllerRef BequoraViewControllerCreate(int width, int height,
                                                                           BequoraEngineRef engine);
BEQUORA_ENGINE_EXPORT void BequoraViewControllerDestroy(BequoraViewControllerRef controller);
BEQUORA_ENGINE_EXPORT BequoraEngineRef BequoraViewControllerGetEngine(BequoraViewControllerRef controller);
BEQUORA_ENGINE_EXPORT BequoraViewRef BequoraViewControllerGetView(BequoraViewControllerRef controller);
BEQUORA_ENGINE_EXPORT void BequoraViewControllerForceRedraw(BequoraViewControllerRef controller);
/* Non-zero when the engine handled the message; its result is then in *result. */
BEQUORA_ENGINE_EXPORT int BequoraViewControllerHandleTopLevelWindowMessage(BequoraViewControllerRef controller,
                                                                           void *window, unsigned int message,
                                                                           uintptr_t wparam, intptr_t lparam,
                                                                           intptr_t *result);
BEQUORA_ENGINE_EXPORT void *BequoraViewGetNativeWindow(BequoraViewRef view);
BEQUORA_ENGINE_EXPORT BequoraPluginRegistrarRef BequoraEngineGetPluginRegistrar(BequoraEngineRef engine,
                                                                                const char *plugin_name);
/* `callback(context)` once, on the window's thread, after the next frame is drawn. */
BEQUORA_ENGINE_EXPORT void BequoraEngineSetNextFrameCallback(BequoraEngineRef engine, BequoraFrameCallback callback,
                                                             void *context);
BEQUORA_ENGINE_EXPORT void BequoraEngineReloadSystemFonts(BequoraEngineRef engine);
BEQUORA_ENGINE_EXPORT unsigned int BequoraGetDpiForMonitor(void *monitor);
/* Points the engine's own output at the process's current standard streams. */
BEQUORA_ENGINE_EXPORT void BequoraResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif

#endif
