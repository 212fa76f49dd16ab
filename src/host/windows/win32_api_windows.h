/*
 * Declares the Win32Api implementation backed by the operating system. The entry point builds one
 * SystemWin32 on its stack and installs it with setWin32() before RunHost(), so the object
 * outlives everything RunHost() does through win32(). The order here matters: windows.h first,
 * then the #undef lines, then the interface header; otherwise the macros would rename the
 * interface's methods wherever windows.h is included.
 */
#pragma once
// Win32Api over the real system calls (Windows builds only).

#include <windows.h>
// The system headers name these as macros for their A/W variants; here they are the
// names of our interface's operations.
#undef GetMessage
#undef DispatchMessage
#undef CreateWindowEx
#undef DefWindowProc
#undef GetCommandLine

#include "host/windows/win32_api.h"

namespace host::win {

class SystemWin32 final : public Win32Api {
public:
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
    // The system allocates the argument array as one block, which the caller releases with
    // LocalFree() once the strings are no longer needed.
    char16_t **CommandLineToArgv(const char16_t *commandLine, int *count) override;
    void LocalFree(void *memory) override;
    int WideToUtf8(const char16_t *text, int length, char *out, int room) override;
    std::u16string ExecutablePath() override;
    // An int because the system call has three outcomes: positive for a message, 0 for WM_QUIT and
    // -1 for an error.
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
    // Meaningful only for the lparam of a creation message, which points to the system's creation
    // structure; Win32Window gets its own object back this way.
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
    // Empty means there is no value to act on, which callers must keep apart from a stored 0.
    std::optional<std::uint32_t> ReadUserDword(const char16_t *subKey, const char16_t *value) override;
    void DwmSetWindowAttribute(Hwnd window, std::uint32_t attribute, const void *data, std::uint32_t size) override;

private:
    MSG systemMessage(const Message &message) const;
    MSG m_last{};
};

} // namespace host::win
