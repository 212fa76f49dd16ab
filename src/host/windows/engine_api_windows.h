/*
 * Declares the EngineApi implementation that passes each call on to the engine library. It keeps
 * no state: handles come out of one call and go back into later ones, and the caller holds them in
 * between. The calls build on each other: an engine is created first, a view controller takes it
 * over, and the view and its native window are then reached through that controller.
 */
#pragma once
// EngineApi over the engine library's C functions (Windows builds only).

#include "host/windows/engine_api.h"

namespace host::win {

class LibraryEngine final : public EngineApi {
public:
    EngineHandle CreateEngine(const EngineProject &project) override;
    ViewControllerHandle CreateViewController(int width, int height, EngineHandle engine) override;
    EngineHandle ControllerEngine(ViewControllerHandle controller) override;
    ViewHandle ControllerView(ViewControllerHandle controller) override;
    Hwnd ViewNativeWindow(ViewHandle view) override;
    RegistrarHandle PluginRegistrar(EngineHandle engine, const char *pluginName) override;
    void SetNextFrameCallback(EngineHandle engine, FrameCallback callback, void *context) override;
    void ForceRedraw(ViewControllerHandle controller) override;
    bool HandleTopLevelWindowMessage(ViewControllerHandle controller, Hwnd window, Uint message, WParam wparam,
                                     LParam lparam, LResult *result) override;
    void ReloadSystemFonts(EngineHandle engine) override;
    Uint MonitorDpi(Hmonitor monitor) override;
    void ResyncOutputStreams() override;
    void DestroyViewController(ViewControllerHandle controller) override;
};

} // namespace host::win
