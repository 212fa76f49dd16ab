#pragma once
// Fakes of the system and of the engine's desktop interface that behave like them
// where the host's logic depends on it:
//  - CreateWindowEx delivers WM_NCCREATE and WM_CREATE (then WM_SIZE) to the class's
//    procedure synchronously, with the creation parameter in a creation structure;
//    a window whose WM_NCCREATE answers 0 or WM_CREATE -1 is not made.
//  - per-window user data, client rectangles, parents, visibility and focus;
//  - DestroyWindow delivers WM_DESTROY then WM_NCDESTROY; DefWindowProc answers
//    WM_NCCREATE with 1 and destroys the window on WM_CLOSE;
//  - monitors with their own DPI, the nearest one found for a point;
//  - one thread's message queue: PostQuitMessage queues WM_QUIT, GetMessage returns 0
//    for it, DispatchMessage hands a message to its window's procedure;
//  - UTF-16 to UTF-8 conversion that fails on an unpaired surrogate, and command-line
//    splitting by the system's rules.
// Every call is written to `calls` (name and, where it matters, its arguments) so that
// tests can check order.

#include "host/windows/engine_api.h"
#include "host/windows/win32_api.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fake {

using namespace host::win;

struct FakeWindow {
    std::u16string className;
    std::u16string title;
    std::uint32_t style = 0;
    Rect rect;
    Hwnd parent = nullptr;
    void *userData = nullptr;
    bool visible = false;
    bool alive = true;
    WindowProc procedure = nullptr;
};

struct Monitor {
    Rect area;
    Uint dpi = 96;
};

struct DwmCall {
    Hwnd window;
    std::uint32_t attribute;
    std::int32_t value;
};

class FakeWin32 final : public Win32Api {
public:
    FakeWin32();
    ~FakeWin32() override;

    // ---- set-up and inspection
    std::vector<std::string> calls;
    std::vector<Monitor> monitors;                      // one 96-DPI monitor at first
    std::map<std::u16string, std::uint32_t> userDwords; // "<subkey>\\<value>" -> value
    std::vector<DwmCall> dwmCalls;
    std::vector<int> quitCodes;   // every PostQuitMessage
    std::vector<Message> handled; // every message a procedure saw
    bool parentConsole = false;
    bool debugger = false;
    bool allocConsoleWorks = true;
    bool reopenOutputWorks = true;
    bool reopenErrorWorks = true;
    bool failCreateWindow = false;
    bool failCommandLineSplit = false;
    int comDepth = 0;
    std::u16string commandLine = u"bequora.exe";
    std::u16string executablePath = u"C:\\Program Files\\Bequora\\bequora.exe";
    Hwnd focused = nullptr;
    std::vector<std::u16string> registeredClasses;
    std::map<Hwnd, std::unique_ptr<FakeWindow>> windows;
    // Called by GetMessage when the queue is empty (a test's script of the user's
    // actions); without one an empty queue ends the loop as a failure would.
    std::function<void()> whenIdle;

    FakeWindow *window(Hwnd handle);
    // A window that is not a top-level window of the host (the engine's view).
    Hwnd makeChildWindow();
    void post(Hwnd window, Uint message, WParam wparam = 0, LParam lparam = 0);
    LResult send(Hwnd window, Uint message, WParam wparam = 0, LParam lparam = 0);
    int count(const std::string &call) const;
    // Index of the first call with this name, or -1.
    int indexOf(const std::string &call) const;

    // ---- Win32Api
    bool AttachParentConsole() override;
    bool IsDebuggerPresent() override;
    bool AllocConsole() override;
    bool ReopenStdStream(StdStream stream, const char *device) override;
    int StdOutputDescriptor() override;
    void DuplicateDescriptor(int from, int to) override;
    void SyncWithStdio() override;
    void CoInitializeApartmentThreaded() override;
    void CoUninitialize() override;
    const char16_t *GetCommandLine() override;
    char16_t **CommandLineToArgv(const char16_t *commandLine, int *count) override;
    void LocalFree(void *memory) override;
    int WideToUtf8(const char16_t *text, int length, char *out, int room) override;
    std::u16string ExecutablePath() override;
    int GetMessage(Message *message) override;
    void TranslateMessage(const Message &message) override;
    LResult DispatchMessage(const Message &message) override;
    void PostQuitMessage(int exitCode) override;
    Hinstance ModuleHandle() override;
    bool RegisterWindowClass(const WindowClass &windowClass) override;
    bool UnregisterWindowClass(const char16_t *className, Hinstance instance) override;
    Hmonitor MonitorFromPoint(int x, int y) override;
    Hwnd CreateWindowEx(std::uint32_t exStyle, const char16_t *className, const char16_t *title, std::uint32_t style,
                        int x, int y, int width, int height, Hwnd parent, Hinstance instance,
                        void *createParam) override;
    void *CreateParamOf(LParam createStruct) override;
    bool DestroyWindow(Hwnd window) override;
    LResult DefWindowProc(Hwnd window, Uint message, WParam wparam, LParam lparam) override;
    void SetWindowUserData(Hwnd window, void *data) override;
    void *GetWindowUserData(Hwnd window) override;
    void EnableNonClientDpiScaling(Hwnd window) override;
    bool ShowWindow(Hwnd window, int command) override;
    Rect GetClientRect(Hwnd window) override;
    void SetParent(Hwnd child, Hwnd parent) override;
    void MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) override;
    void SetFocus(Hwnd window) override;
    void SetWindowPos(Hwnd window, Hwnd insertAfter, int x, int y, int width, int height, Uint flags) override;
    std::optional<std::uint32_t> ReadUserDword(const char16_t *subKey, const char16_t *value) override;
    void DwmSetWindowAttribute(Hwnd window, std::uint32_t attribute, const void *data, std::uint32_t size) override;

private:
    struct CreateStruct {
        void *createParams;
    };
    LResult deliver(Hwnd window, Uint message, WParam wparam, LParam lparam);

    std::deque<Message> m_queue;
    std::map<std::u16string, WindowProc> m_classes;
    std::intptr_t m_nextHandle = 0x100;
    std::vector<std::unique_ptr<std::vector<std::u16string>>> m_argvStorage;
    std::map<void *, std::vector<std::u16string> *> m_argvOwners;
};

// The engine: records what the host asked, makes a view window in the fake system,
// and runs the next-frame callback when the test says a frame was drawn.
class FakeEngine final : public EngineApi {
public:
    explicit FakeEngine(FakeWin32 &system) : m_system(system) {}

    std::vector<std::string> calls;
    std::vector<EngineProject> projects;
    std::vector<std::string> registrarNames;
    bool failEngine = false;
    bool failView = false;
    // Messages the engine claims, with the result it gives.
    std::map<Uint, LResult> claimed;
    int liveControllers = 0;
    int destroyedControllers = 0;
    Hwnd viewWindow = nullptr;
    std::vector<int> controllerSizes; // width, height of each controller made

    int count(const std::string &call) const;
    // Runs the pending next-frame callback, as the engine does after drawing.
    bool drawFrame();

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

private:
    struct Controller {
        EngineHandle engine;
        ViewHandle view;
    };
    FakeWin32 &m_system;
    std::map<ViewControllerHandle, Controller> m_controllers;
    std::intptr_t m_next = 0x9000;
    FrameCallback m_callback = nullptr;
    void *m_callbackContext = nullptr;
};

// Installs both fakes as the process-wide implementations for a scope.
class ScopedFakes {
public:
    ScopedFakes();
    ~ScopedFakes();
    FakeWin32 system;
    FakeEngine engine{system};
};

} // namespace fake
