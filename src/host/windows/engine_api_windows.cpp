// The engine library's side of EngineApi (Windows builds only).

#include "host/windows/engine_api_windows.h"

#include "engine/desktop_engine.h"

namespace host::win {

namespace {
// Only the pointer's type changes, which works because wchar_t is 16 bits on Windows. The text
// stays in the string's own buffer, so the result is good only while that string lives unchanged.
const wchar_t *wide(const std::u16string &text) { return reinterpret_cast<const wchar_t *>(text.c_str()); }
BequoraEngineRef engineOf(EngineHandle engine) { return static_cast<BequoraEngineRef>(engine); }
BequoraViewControllerRef controllerOf(ViewControllerHandle controller) {
    return static_cast<BequoraViewControllerRef>(controller);
}
} // namespace

// Flattens the project into the C structure the engine library takes. The structure and `argv` are
// locals, and the texts they point at belong to `project`, so the pointers hold for the length of
// the create call.
EngineHandle LibraryEngine::CreateEngine(const EngineProject &project) {
    std::vector<const char *> argv;
    // Iterates by reference on purpose: with a copy per turn, the stored pointer would dangle as
    // soon as the turn ended.
    for (const std::string &argument : project.entryPointArguments) argv.push_back(argument.c_str());
    // The braces zero the structure, so a field not set below reaches the engine as 0 or null.
    BequoraEngineProject properties{};
    properties.assets_path = wide(project.assetsPath);
    properties.icu_data_path = wide(project.icuDataPath);
    properties.application_path = wide(project.applicationPath);
    // An empty entry point goes over as a pointer to an empty text, not as null.
    properties.entry_point = project.entryPoint.c_str();
    properties.entry_point_argc = static_cast<int>(argv.size());
    // Two arguments give a count of 2 and an array of two pointers; none give 0 and an explicit
    // null, since data() of an empty vector need not be null.
    properties.entry_point_argv = argv.empty() ? nullptr : argv.data();
    properties.setting_a = project.settingA;
    properties.setting_b = project.settingB;
    return BequoraEngineCreate(&properties);
}

ViewControllerHandle LibraryEngine::CreateViewController(int width, int height, EngineHandle engine) {
    return BequoraViewControllerCreate(width, height, engineOf(engine));
}

EngineHandle LibraryEngine::ControllerEngine(ViewControllerHandle controller) {
    return BequoraViewControllerGetEngine(controllerOf(controller));
}

ViewHandle LibraryEngine::ControllerView(ViewControllerHandle controller) {
    return BequoraViewControllerGetView(controllerOf(controller));
}

Hwnd LibraryEngine::ViewNativeWindow(ViewHandle view) {
    return BequoraViewGetNativeWindow(static_cast<BequoraViewRef>(view));
}

RegistrarHandle LibraryEngine::PluginRegistrar(EngineHandle engine, const char *pluginName) {
    return BequoraEngineGetPluginRegistrar(engineOf(engine), pluginName);
}

void LibraryEngine::SetNextFrameCallback(EngineHandle engine, FrameCallback callback, void *context) {
    BequoraEngineSetNextFrameCallback(engineOf(engine), callback, context);
}

void LibraryEngine::ForceRedraw(ViewControllerHandle controller) {
    BequoraViewControllerForceRedraw(controllerOf(controller));
}

bool LibraryEngine::HandleTopLevelWindowMessage(ViewControllerHandle controller, Hwnd window, Uint message,
                                                WParam wparam, LParam lparam, LResult *result) {
    // Any non-zero answer counts as handled, and HostWindow then returns `*result` without going
    // on to its own handling.
    return BequoraViewControllerHandleTopLevelWindowMessage(controllerOf(controller), window, message, wparam, lparam,
                                                            result) != 0;
}

void LibraryEngine::ReloadSystemFonts(EngineHandle engine) { BequoraEngineReloadSystemFonts(engineOf(engine)); }
Uint LibraryEngine::MonitorDpi(Hmonitor monitor) { return BequoraGetDpiForMonitor(monitor); }
void LibraryEngine::ResyncOutputStreams() { BequoraResyncOutputStreams(); }

void LibraryEngine::DestroyViewController(ViewControllerHandle controller) {
    BequoraViewControllerDestroy(controllerOf(controller));
}

} // namespace host::win
