// The entry point of the Windows program. It takes none of its parameters: the
// command line is read from the system and the window is shown its own way (on the
// engine's first frame). Everything else is RunHost (host_main.h).

#include "host/windows/engine_api_windows.h"
#include "host/windows/host_main.h"
#include "host/windows/plugins_windows.h"
#include "host/windows/win32_api_windows.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    host::win::SystemWin32 system;
    host::win::LibraryEngine engine;
    host::win::setWin32(&system);
    host::win::setEngineApi(&engine);
    return host::win::RunHost(host::win::WindowsPluginEntries());
}
