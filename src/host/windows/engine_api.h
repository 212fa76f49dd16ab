#pragma once
// The engine's desktop interface as the Windows host uses it, behind an interface of
// our own (see win32_api.h for why). In the program every call goes to the engine
// library's C functions (engine/desktop_engine.h, engine_api_windows.cpp); tests put a
// fake behind it.

#include "host/windows/win32_api.h"

#include <string>
#include <vector>

namespace host::win {

// The start settings handed to the engine: where its assets, the ICU data file and
// the application file lie, the application's entry point ("" runs its default one)
// and arguments (UTF-8, without the program name), and two further settings.
struct EngineProject {
    std::u16string assetsPath;
    std::u16string icuDataPath;
    std::u16string applicationPath;
    std::string entryPoint;
    std::vector<std::string> entryPointArguments;
    int settingA = 0;
    int settingB = 0;

    bool operator==(const EngineProject &) const = default;
};

using EngineHandle = void *;
using ViewControllerHandle = void *;
using ViewHandle = void *;
using RegistrarHandle = void *;
using FrameCallback = void (*)(void *context);

class EngineApi {
public:
    virtual ~EngineApi() = default;

    // An engine for `project`, or nullptr.
    virtual EngineHandle CreateEngine(const EngineProject &project) = 0;
    // A view controller of `width` x `height` physical pixels that takes over
    // `engine`; nullptr when it cannot be made at all.
    virtual ViewControllerHandle CreateViewController(int width, int height, EngineHandle engine) = 0;
    virtual EngineHandle ControllerEngine(ViewControllerHandle controller) = 0;
    virtual ViewHandle ControllerView(ViewControllerHandle controller) = 0;
    // The engine's child window showing `view`.
    virtual Hwnd ViewNativeWindow(ViewHandle view) = 0;
    virtual RegistrarHandle PluginRegistrar(EngineHandle engine, const char *pluginName) = 0;
    // `callback(context)` once, on the window's thread, after the next frame is drawn.
    virtual void SetNextFrameCallback(EngineHandle engine, FrameCallback callback, void *context) = 0;
    virtual void ForceRedraw(ViewControllerHandle controller) = 0;
    // True when the engine handled the message; its result is then in `*result`.
    virtual bool HandleTopLevelWindowMessage(ViewControllerHandle controller, Hwnd window, Uint message, WParam wparam,
                                             LParam lparam, LResult *result) = 0;
    virtual void ReloadSystemFonts(EngineHandle engine) = 0;
    virtual Uint MonitorDpi(Hmonitor monitor) = 0;
    virtual void ResyncOutputStreams() = 0;
    // Tears down the view and shuts the engine down.
    virtual void DestroyViewController(ViewControllerHandle controller) = 0;
};

// The process-wide implementation the host uses (real in the program, fake in tests).
EngineApi &engineApi();
void setEngineApi(EngineApi *api);

} // namespace host::win
