// A stand-in engine library for the wine run. It reports the project it was given
// (paths, arguments in hex), the plug-in registrars asked for, the redraw and the
// first frame (and whether the top-level window was visible after it), and the
// shutdown. After the first frame it closes the top-level window as a user would.
// BEQUORA_STUB_NO_VIEW=1 makes the view controller come without a view.

#define BEQUORA_ENGINE_BUILDING
#include "engine/desktop_engine.h"
#include "stub_report.h"

#include <deque>
#include <string>
#include <windows.h>

struct BequoraEngine {
    std::deque<std::string> registrars; // each registrar is the name it was made for
    BequoraFrameCallback callback = nullptr;
    void *context = nullptr;
};

struct BequoraViewController {
    BequoraEngine *engine = nullptr;
    HWND view = nullptr;
};

namespace {

BequoraViewController *g_pending = nullptr; // the controller whose frame is due
HWND g_topLevel = nullptr;                  // the window whose messages the engine sees

std::string utf8(const wchar_t *text) {
    if (!text) return "(none)";
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return "";
    std::string out(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

void CALLBACK drawFrame(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    BequoraViewController *controller = g_pending;
    g_pending = nullptr;
    if (!controller || !controller->engine->callback) return;
    const BequoraFrameCallback callback = controller->engine->callback;
    controller->engine->callback = nullptr;
    callback(controller->engine->context);
    const HWND top = g_topLevel;
    stub::report(std::string("first-frame visible=") + (top && IsWindowVisible(top) ? "1" : "0"));
    if (top) PostMessageW(top, WM_CLOSE, 0, 0); // the user closes the window
}

} // namespace

extern "C" {

BequoraEngineRef BequoraEngineCreate(const BequoraEngineProject *project) {
    stub::report("engine assets=" + utf8(project->assets_path));
    stub::report("engine icu=" + utf8(project->icu_data_path));
    stub::report("engine app=" + utf8(project->application_path));
    stub::report(std::string("engine entry=") + (project->entry_point ? project->entry_point : "(none)"));
    stub::report("engine argc=" + std::to_string(project->entry_point_argc));
    for (int i = 0; i < project->entry_point_argc; ++i)
        stub::report("arg " + std::to_string(i) + " " + stub::hex(project->entry_point_argv[i]));
    return new BequoraEngine;
}

BequoraViewControllerRef BequoraViewControllerCreate(int width, int height, BequoraEngineRef engine) {
    auto *controller = new BequoraViewController;
    controller->engine = engine;
    const char *noView = std::getenv("BEQUORA_STUB_NO_VIEW");
    if (!(noView && noView[0] == '1')) {
        controller->view = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, HWND_MESSAGE,
                                           nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!controller->view)
            controller->view = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                               GetModuleHandleW(nullptr), nullptr);
    }
    stub::report("controller " + std::to_string(width) + "x" + std::to_string(height) +
                 " view=" + (controller->view ? "1" : "0"));
    return controller;
}

void BequoraViewControllerDestroy(BequoraViewControllerRef controller) {
    stub::report("shutdown");
    if (controller->view && IsWindow(controller->view)) DestroyWindow(controller->view);
    delete controller->engine;
    delete controller;
}

BequoraEngineRef BequoraViewControllerGetEngine(BequoraViewControllerRef controller) { return controller->engine; }

BequoraViewRef BequoraViewControllerGetView(BequoraViewControllerRef controller) {
    return controller->view ? reinterpret_cast<BequoraViewRef>(controller) : nullptr;
}

void BequoraViewControllerForceRedraw(BequoraViewControllerRef controller) {
    // The view is the host window's content by now; that window must still be hidden.
    const HWND host = controller->view ? GetAncestor(controller->view, GA_PARENT) : nullptr;
    stub::report(std::string("redraw host-visible=") + (!host ? "none" : IsWindowVisible(host) ? "1" : "0"));
    g_pending = controller;
    if (controller->engine->callback) SetTimer(nullptr, 0, 50, &drawFrame);
}

int BequoraViewControllerHandleTopLevelWindowMessage(BequoraViewControllerRef, void *window, unsigned int, uintptr_t,
                                                     intptr_t, intptr_t *) {
    g_topLevel = static_cast<HWND>(window);
    return 0;
}

void *BequoraViewGetNativeWindow(BequoraViewRef view) { return reinterpret_cast<BequoraViewController *>(view)->view; }

BequoraPluginRegistrarRef BequoraEngineGetPluginRegistrar(BequoraEngineRef engine, const char *plugin_name) {
    stub::report(std::string("registrar ") + plugin_name);
    engine->registrars.emplace_back(plugin_name);
    return reinterpret_cast<BequoraPluginRegistrarRef>(engine->registrars.back().data());
}

void BequoraEngineSetNextFrameCallback(BequoraEngineRef engine, BequoraFrameCallback callback, void *context) {
    engine->callback = callback;
    engine->context = context;
}

void BequoraEngineReloadSystemFonts(BequoraEngineRef) { stub::report("fonts"); }

unsigned int BequoraGetDpiForMonitor(void *) { return 96; }

void BequoraResyncOutputStreams(void) {}
}
