#pragma once
// The program's main window: a Win32Window that puts the engine into itself. Once the
// native window exists it creates the engine's view controller for the project,
// registers the plug-ins in their fixed order, makes the engine's view its content,
// and shows itself when the engine has drawn its first frame. The engine sees every
// top-level message first.
//
// The window owns the view controller alone; releasing it (on WM_DESTROY or in the
// destructor, whichever comes first) tears down the view and shuts the engine down.

#include "host/windows/engine_api.h"
#include "host/windows/plugins.h"
#include "host/windows/win32_window.h"

namespace host::win {

class HostWindow : public Win32Window {
public:
    HostWindow(EngineProject project, PluginEntries plugins);
    ~HostWindow() override;

    ViewControllerHandle viewController() const { return m_controller; }

protected:
    LResult HandleMessage(Hwnd window, Uint message, WParam wparam, LParam lparam) override;
    bool OnCreated() override;
    void OnDestroyed() override;

private:
    static void onFirstFrame(void *self);
    void releaseController();

    EngineProject m_project;
    PluginEntries m_plugins;
    ViewControllerHandle m_controller = nullptr;
};

} // namespace host::win
