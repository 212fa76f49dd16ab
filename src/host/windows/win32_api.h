#pragma once
// The operating-system calls the Windows host makes, behind an interface of our own.
//
// The host's logic (entry, top-level window, engine window) is plain C++ that sees
// only this interface, so it compiles both with mingw-w64 against the system's
// headers (win32_api_windows.cpp forwards every call to the real function) and on
// Linux, where the tests put a fake behind it that behaves like the system where the
// logic depends on it (creation delivering WM_NCCREATE and WM_CREATE synchronously
// with the creation parameter, per-window user data, DPI per monitor, a message
// queue). No Qt here: the host is built without it.
//
// Handles are opaque pointers, UTF-16 text is char16_t (wchar_t is 16 bits only on
// Windows), and the numeric constants are the system's own values.

#include <cstdint>
#include <optional>
#include <string>

namespace host::win {

using Hwnd = void *;
using Hmonitor = void *;
using Hinstance = void *;
using Uint = unsigned int;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// A rectangle as the system lays it out (four 32-bit integers: left, top, right,
// bottom), so that a pointer carried in an LParam can be read as one.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// One queued message.
struct Message {
    Hwnd window = nullptr;
    Uint message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};

using WindowProc = LResult (*)(Hwnd, Uint, WParam, LParam);

// Messages.
inline constexpr Uint kWmCreate = 0x0001;
inline constexpr Uint kWmDestroy = 0x0002;
inline constexpr Uint kWmSize = 0x0005;
inline constexpr Uint kWmActivate = 0x0006;
inline constexpr Uint kWmClose = 0x0010;
inline constexpr Uint kWmQuit = 0x0012;
inline constexpr Uint kWmFontChange = 0x001D;
inline constexpr Uint kWmNcCreate = 0x0081;
inline constexpr Uint kWmNcDestroy = 0x0082;
inline constexpr Uint kWmDpiChanged = 0x02E0;
inline constexpr Uint kWmDwmColorizationColorChanged = 0x0320;

// Window and class styles, show commands, positioning flags.
inline constexpr std::uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kCsVRedraw = 0x0001;
inline constexpr std::uint32_t kCsHRedraw = 0x0002;
inline constexpr int kSwShowNormal = 1;
inline constexpr Uint kSwpNoZOrder = 0x0004;
inline constexpr Uint kSwpNoActivate = 0x0010;

// The window attribute that asks for a dark title bar.
inline constexpr std::uint32_t kDwmUseImmersiveDarkMode = 20;

// Which standard stream AttachDebugConsole reopens.
enum class StdStream { Output, Error };

// What RegisterWindowClass registers: class styles, procedure, module, the icon
// resource, the standard arrow cursor, no background, no menu, no extra bytes.
struct WindowClass {
    std::uint32_t style = 0;
    WindowProc procedure = nullptr;
    Hinstance instance = nullptr;
    int iconResource = 0;
    const char16_t *className = nullptr;
};

class Win32Api {
public:
    virtual ~Win32Api() = default;

    // ---- process
    virtual bool AttachParentConsole() = 0; // AttachConsole(ATTACH_PARENT_PROCESS)
    virtual bool IsDebuggerPresent() = 0;
    virtual bool AllocConsole() = 0;
    // Reopens `stream` on `device` for writing ("w"); false when that fails.
    virtual bool ReopenStdStream(StdStream stream, const char *device) = 0;
    // The file descriptor of the C standard output stream (fileno(stdout)).
    virtual int StdOutputDescriptor() = 0;
    virtual void DuplicateDescriptor(int from, int to) = 0; // _dup2
    virtual void SyncWithStdio() = 0;                       // std::ios::sync_with_stdio(true)
    virtual void CoInitializeApartmentThreaded() = 0;       // result not looked at
    virtual void CoUninitialize() = 0;
    virtual const char16_t *GetCommandLine() = 0;
    // Splits a command line; nullptr when that fails. Free the result with LocalFree.
    virtual char16_t **CommandLineToArgv(const char16_t *commandLine, int *count) = 0;
    virtual void LocalFree(void *memory) = 0;
    // WideCharToMultiByte with CP_UTF8 and WC_ERR_INVALID_CHARS; `length` -1 counts
    // the terminator. With `room` 0 returns the length needed; 0 on failure.
    virtual int WideToUtf8(const char16_t *text, int length, char *out, int room) = 0;
    // The full path of the running executable (GetModuleFileNameW with no module).
    virtual std::u16string ExecutablePath() = 0;

    // ---- messages
    virtual int GetMessage(Message *message) = 0; // any window, all messages
    virtual void TranslateMessage(const Message &message) = 0;
    virtual LResult DispatchMessage(const Message &message) = 0;
    virtual void PostQuitMessage(int exitCode) = 0;

    // ---- window classes and windows
    virtual Hinstance ModuleHandle() = 0; // GetModuleHandleW(nullptr)
    virtual bool RegisterWindowClass(const WindowClass &windowClass) = 0;
    virtual bool UnregisterWindowClass(const char16_t *className, Hinstance instance) = 0;
    virtual Hmonitor MonitorFromPoint(int x, int y) = 0; // MONITOR_DEFAULTTONEAREST
    virtual Hwnd CreateWindowEx(std::uint32_t exStyle, const char16_t *className, const char16_t *title,
                                std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                                Hinstance instance, void *createParam) = 0;
    // The creation parameter carried by the creation structure of WM_NCCREATE's lparam.
    virtual void *CreateParamOf(LParam createStruct) = 0;
    virtual bool DestroyWindow(Hwnd window) = 0;
    virtual LResult DefWindowProc(Hwnd window, Uint message, WParam wparam, LParam lparam) = 0;
    virtual void SetWindowUserData(Hwnd window, void *data) = 0; // GWLP_USERDATA
    virtual void *GetWindowUserData(Hwnd window) = 0;
    // Loads "User32.dll", calls its "EnableNonClientDpiScaling" on `window` when the
    // function exists, frees the library; does nothing when either is missing.
    virtual void EnableNonClientDpiScaling(Hwnd window) = 0;
    virtual bool ShowWindow(Hwnd window, int command) = 0;
    virtual Rect GetClientRect(Hwnd window) = 0;
    virtual void SetParent(Hwnd child, Hwnd parent) = 0;
    virtual void MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) = 0;
    virtual void SetFocus(Hwnd window) = 0;
    virtual void SetWindowPos(Hwnd window, Hwnd insertAfter, int x, int y, int width, int height, Uint flags) = 0;

    // ---- theme
    // RegGetValueW under HKEY_CURRENT_USER restricted to a DWORD; nothing when the key
    // or value is missing or of another type.
    virtual std::optional<std::uint32_t> ReadUserDword(const char16_t *subKey, const char16_t *value) = 0;
    virtual void DwmSetWindowAttribute(Hwnd window, std::uint32_t attribute, const void *data, std::uint32_t size) = 0;
};

// The process-wide implementation the host uses: the real one in the program, a fake
// in tests. Set before any window exists; the window procedure reaches it here.
Win32Api &win32();
void setWin32(Win32Api *api);

} // namespace host::win
