#include "host/windows/host_main.h"

#include "host/windows/host_window.h"
#include "host/windows/win32_window.h"

#include <memory>

namespace host::win {

namespace {
// The engine's assets folder inside "data" (fixed by the engine's build layout).
constexpr char16_t kAssetsFolder[] = u"assets";

std::size_t length16(const char16_t *text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}
} // namespace

std::string WideToUtf8(const char16_t *text) {
    if (!text) return {};
    const int needed = win32().WideToUtf8(text, -1, nullptr, 0);
    const int target = needed - 1; // without the terminator
    if (needed == 0 || target == 0) return {};
    std::string out(static_cast<std::size_t>(target), '\0');
    const int written = win32().WideToUtf8(text, static_cast<int>(length16(text)), out.data(), target);
    if (written == 0) return {};
    return out;
}

std::vector<std::string> CommandLineArgumentsUtf8() {
    int count = 0;
    char16_t **argv = win32().CommandLineToArgv(win32().GetCommandLine(), &count);
    if (!argv) return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(argv[i]));
    win32().LocalFree(argv);
    return arguments;
}

void AttachDebugConsole() {
    Win32Api &api = win32();
    if (!api.AllocConsole()) return;
    if (!api.ReopenStdStream(StdStream::Output, "CONOUT$")) api.DuplicateDescriptor(api.StdOutputDescriptor(), 1);
    // Descriptor 2 follows the output stream's descriptor, not the error stream's.
    if (!api.ReopenStdStream(StdStream::Error, "CONOUT$")) api.DuplicateDescriptor(api.StdOutputDescriptor(), 2);
    api.SyncWithStdio();
    engineApi().ResyncOutputStreams();
}

std::optional<std::u16string> ExecutableFolder() {
    const std::u16string path = win32().ExecutablePath();
    const std::size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return std::nullopt;
    return path.substr(0, slash + 1);
}

EngineProject MakeEngineProject(const std::u16string &executableFolder) {
    const std::u16string data = executableFolder + u"data\\";
    EngineProject project;
    project.assetsPath = data + kAssetsFolder;
    project.icuDataPath = data + u"icudtl.dat";
    project.applicationPath = data + u"app.so";
    return project;
}

int RunHost(const PluginEntries &plugins) {
    Win32Api &api = win32();

    // Started from a console the process shares it; from the desktop it has none,
    // unless a debugger wants one.
    if (!api.AttachParentConsole() && api.IsDebuggerPresent()) AttachDebugConsole();

    api.CoInitializeApartmentThreaded(); // result not looked at

    // Without its own folder the host would load the engine's files from wherever it
    // was started; it stops instead.
    const std::optional<std::u16string> folder = ExecutableFolder();
    if (!folder) return 1;
    EngineProject project = MakeEngineProject(*folder);
    project.entryPointArguments = CommandLineArgumentsUtf8();

    auto window = std::make_unique<HostWindow>(project, plugins);
    if (!window->Create(kWindowTitle, {10, 10}, {1280, 720})) return 1;
    window->SetQuitWhenClosed(true);

    Message message;
    while (api.GetMessage(&message)) {
        api.TranslateMessage(message);
        api.DispatchMessage(message);
    }

    api.CoUninitialize();
    window.reset();
    return 0;
}

} // namespace host::win
