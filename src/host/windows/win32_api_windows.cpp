// The system's side of Win32Api: every call forwarded to the real function. Built
// only for Windows (scripts/windows-host).

#include "host/windows/win32_api_windows.h"

#include <cstdio>
#include <dwmapi.h>
#include <io.h>
#include <iostream>
#include <shellapi.h>

// The casts between char16_t and wchar_t pointers below reinterpret text without converting it, so
// the build must stop where the two sizes differ.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
// Both are 16 bytes, four 32-bit integers, which lets an LParam that points at a RECT be read as a
// Rect.
static_assert(sizeof(host::win::Rect) == sizeof(RECT), "Rect has RECT's layout");

namespace host::win {

namespace {

// The host's window procedure, reached through the one system-facing procedure.
WindowProc g_procedure = nullptr;

// Has the calling convention the system expects (CALLBACK), which a plain WindowProc does not
// declare. It calls through g_procedure, so RegisterWindowClass must have set that before the
// first window is created.
LRESULT CALLBACK systemProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return g_procedure(window, message, wparam, lparam);
}

const wchar_t *wide(const char16_t *text) { return reinterpret_cast<const wchar_t *>(text); }

} // namespace

bool SystemWin32::AttachParentConsole() { return ::AttachConsole(ATTACH_PARENT_PROCESS) != 0; }
bool SystemWin32::IsDebuggerPresent() { return ::IsDebuggerPresent() != 0; }
bool SystemWin32::AllocConsole() { return ::AllocConsole() != 0; }

bool SystemWin32::ReopenStdStream(StdStream stream, const char *device) {
    FILE *reopened = nullptr;
    // freopen_s returns 0 on success. It redirects the stream object passed in, so the pointer it
    // stores in `reopened` is not needed.
    return freopen_s(&reopened, device, "w", stream == StdStream::Output ? stdout : stderr) == 0;
}

int SystemWin32::StdOutputDescriptor() { return _fileno(stdout); }
void SystemWin32::DuplicateDescriptor(int from, int to) { _dup2(from, to); }
void SystemWin32::SyncWithStdio() { std::ios::sync_with_stdio(true); }
void SystemWin32::CoInitializeApartmentThreaded() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
void SystemWin32::CoUninitialize() { ::CoUninitialize(); }
const char16_t *SystemWin32::GetCommandLine() { return reinterpret_cast<const char16_t *>(::GetCommandLineW()); }

char16_t **SystemWin32::CommandLineToArgv(const char16_t *commandLine, int *count) {
    // The pointer array and the texts lie in one block, so a single LocalFree on the returned
    // pointer releases them all.
    return reinterpret_cast<char16_t **>(::CommandLineToArgvW(wide(commandLine), count));
}

void SystemWin32::LocalFree(void *memory) { ::LocalFree(memory); }

int SystemWin32::WideToUtf8(const char16_t *text, int length, char *out, int room) {
    // For the text "abc", length -1 with room 0 gives 4, terminator included, while length 3 gives
    // 3 and writes no terminator. The flag makes an unpaired surrogate fail with 0 instead of
    // being replaced.
    return ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide(text), length, out, room, nullptr, nullptr);
}

// Grows the buffer until the whole path fits. A path of 300 characters fills the first 260
// (MAX_PATH), so the buffer doubles to 520; the next call returns 300 and the text is cut to that.
std::u16string SystemWin32::ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // Zero means failure; the empty path then makes ExecutableFolder return nothing, and
        // RunHost stops with 1.
        if (length == 0) return {};
        // A path that fits returns its length without the terminator, always below the buffer
        // size; a truncated one returns the buffer size itself.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::u16string(reinterpret_cast<const char16_t *>(path.data()), path.size());
}

int SystemWin32::GetMessage(Message *message) {
    // The full record stays in m_last because Message has no room for its time and point;
    // systemMessage picks it up again. The result is 0 for WM_QUIT, which ends RunHost's loop.
    const int result = ::GetMessageW(&m_last, nullptr, 0, 0);
    *message = {m_last.hwnd, m_last.message, m_last.wParam, m_last.lParam};
    return result;
}

// The loop hands back what GetMessage gave; the system's own record (time, point)
// goes with it when it is that message.
MSG SystemWin32::systemMessage(const Message &message) const {
    if (message.window == m_last.hwnd && message.message == m_last.message && message.wparam == m_last.wParam &&
        message.lparam == m_last.lParam)
        return m_last;
    // A message that differs from the last one fetched is rebuilt from its four fields, with time
    // and point left at zero.
    MSG msg{};
    msg.hwnd = static_cast<HWND>(message.window);
    msg.message = message.message;
    msg.wParam = message.wparam;
    msg.lParam = message.lparam;
    return msg;
}

void SystemWin32::TranslateMessage(const Message &message) {
    const MSG msg = systemMessage(message);
    ::TranslateMessage(&msg);
}

LResult SystemWin32::DispatchMessage(const Message &message) {
    const MSG msg = systemMessage(message);
    return ::DispatchMessageW(&msg);
}

void SystemWin32::PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }
Hinstance SystemWin32::ModuleHandle() { return ::GetModuleHandleW(nullptr); }

bool SystemWin32::RegisterWindowClass(const WindowClass &windowClass) {
    // Stored before the class exists, because creating a window already sends messages to
    // systemProcedure. There is one such pointer for the process, so a later registration replaces
    // the procedure for windows of earlier classes too.
    g_procedure = windowClass.procedure;
    WNDCLASSW wc{};
    wc.style = windowClass.style;
    wc.lpfnWndProc = &systemProcedure;
    wc.hInstance = static_cast<HINSTANCE>(windowClass.instance);
    // The icon comes from the module's own resources by number; the cursor, loaded with a null
    // module, is the system's.
    wc.hIcon = ::LoadIconW(wc.hInstance, MAKEINTRESOURCEW(windowClass.iconResource));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = wide(windowClass.className);
    return ::RegisterClassW(&wc) != 0;
}

bool SystemWin32::UnregisterWindowClass(const char16_t *className, Hinstance instance) {
    return ::UnregisterClassW(wide(className), static_cast<HINSTANCE>(instance)) != 0;
}

Hmonitor SystemWin32::MonitorFromPoint(int x, int y) {
    return ::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
}

Hwnd SystemWin32::CreateWindowEx(std::uint32_t exStyle, const char16_t *className, const char16_t *title,
                                 std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                                 Hinstance instance, void *createParam) {
    // The null after the parent is the menu. The window procedure runs before this returns, and
    // `createParam` reaches it inside the creation structure that CreateParamOf reads.
    return ::CreateWindowExW(exStyle, wide(className), wide(title), style, x, y, width, height,
                             static_cast<HWND>(parent), nullptr, static_cast<HINSTANCE>(instance), createParam);
}

// Valid only for the lparam of WM_NCCREATE or WM_CREATE, and only while that message is handled;
// other messages carry something else there.
void *SystemWin32::CreateParamOf(LParam createStruct) {
    return reinterpret_cast<const CREATESTRUCTW *>(createStruct)->lpCreateParams;
}

bool SystemWin32::DestroyWindow(Hwnd window) { return ::DestroyWindow(static_cast<HWND>(window)) != 0; }

LResult SystemWin32::DefWindowProc(Hwnd window, Uint message, WParam wparam, LParam lparam) {
    return ::DefWindowProcW(static_cast<HWND>(window), message, wparam, lparam);
}

void SystemWin32::SetWindowUserData(Hwnd window, void *data) {
    ::SetWindowLongPtrW(static_cast<HWND>(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
}

void *SystemWin32::GetWindowUserData(Hwnd window) {
    // Gives null for a window whose data was never set, as is the case for messages that arrive
    // before SetWindowUserData.
    return reinterpret_cast<void *>(::GetWindowLongPtrW(static_cast<HWND>(window), GWLP_USERDATA));
}

void SystemWin32::EnableNonClientDpiScaling(Hwnd window) {
    HMODULE user32 = ::LoadLibraryA("User32.dll");
    if (!user32) return;
    using EnableFn = BOOL(WINAPI *)(HWND);
    // Looked up at run time, since a direct import would keep the program from starting on a
    // Windows without the function.
    if (FARPROC found = ::GetProcAddress(user32, "EnableNonClientDpiScaling")) {
        // Through the generic function type: the looked-up address has this signature.
        auto enable = reinterpret_cast<EnableFn>(reinterpret_cast<void (*)()>(found));
        enable(static_cast<HWND>(window));
    }
    ::FreeLibrary(user32);
}

// The result tells whether the window was visible before the call, not whether the call succeeded.
bool SystemWin32::ShowWindow(Hwnd window, int command) { return ::ShowWindow(static_cast<HWND>(window), command) != 0; }

Rect SystemWin32::GetClientRect(Hwnd window) {
    // Starts at zero, so a failed call yields an empty rectangle. On success left and top are 0,
    // which makes right and bottom the width and height.
    RECT rect{};
    ::GetClientRect(static_cast<HWND>(window), &rect);
    return {rect.left, rect.top, rect.right, rect.bottom};
}

void SystemWin32::SetParent(Hwnd child, Hwnd parent) {
    ::SetParent(static_cast<HWND>(child), static_cast<HWND>(parent));
}

void SystemWin32::MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) {
    ::MoveWindow(static_cast<HWND>(window), x, y, width, height, repaint ? TRUE : FALSE);
}

void SystemWin32::SetFocus(Hwnd window) { ::SetFocus(static_cast<HWND>(window)); }

void SystemWin32::SetWindowPos(Hwnd window, Hwnd insertAfter, int x, int y, int width, int height, Uint flags) {
    ::SetWindowPos(static_cast<HWND>(window), static_cast<HWND>(insertAfter), x, y, width, height, flags);
}

std::optional<std::uint32_t> SystemWin32::ReadUserDword(const char16_t *subKey, const char16_t *value) {
    DWORD data = 0;
    DWORD size = sizeof data;
    // `size` goes in as the room available, 4 bytes. The type flag makes a value that is not a
    // DWORD fail like a missing one, so `data` is returned only when it was really read.
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(subKey), wide(value), RRF_RT_REG_DWORD, nullptr, &data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

void SystemWin32::DwmSetWindowAttribute(Hwnd window, std::uint32_t attribute, const void *data, std::uint32_t size) {
    ::DwmSetWindowAttribute(static_cast<HWND>(window), attribute, data, size);
}

} // namespace host::win
