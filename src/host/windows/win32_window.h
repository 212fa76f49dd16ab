#pragma once
// The program's top-level window: registers its window class once per process,
// creates a hidden overlapped window scaled to the DPI of the monitor it opens on,
// follows the user's light or dark app setting in its frame, routes the window's
// messages to a virtual handler, and hosts one child window (the content) that always
// fills its client area and gets the keyboard focus.
//
// Failures are bool results, never exceptions. Everything runs on the thread that
// owns the window.
//
//     HostWindow window(project);
//     if (!window.Create(u"Title", {10, 10}, {1280, 720})) return 1;
//     window.SetQuitWhenClosed(true);

#include "host/windows/win32_api.h"

namespace host::win {

// A point or a size in logical pixels (pixels at 96 dots per inch).
struct Point {
    int x = 0;
    int y = 0;
};
struct Size {
    int width = 0;
    int height = 0;
};

// The class name used to register, create and unregister the window class.
inline constexpr char16_t kWindowClassName[] = u"HOST_RUNNER_WIN32_WINDOW";
// The icon group resource the window class shows.
inline constexpr int kIconResource = 101;

class Win32Window {
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Destroys any earlier window, then creates a hidden one at `origin` with `size`,
    // both scaled by the DPI of the monitor nearest the unscaled origin. True when the
    // native window exists and OnCreated() returned true.
    bool Create(const std::u16string &title, Point origin, Size size);
    // Shows the window normally; whether it was visible before.
    bool Show();
    // Tears down the native window, if any. OnDestroyed() runs here and again from
    // WM_DESTROY, so overrides must bear a second call.
    void Destroy();
    // Makes `content` the child window that fills the client area and has the focus.
    void AttachContent(Hwnd content);
    // Whether destroying the window posts the quit message (code 0).
    void SetQuitWhenClosed(bool quitWhenClosed) { m_quitWhenClosed = quitWhenClosed; }
    Rect ClientArea();
    Hwnd handle() const { return m_window; }

    // The class's window procedure.
    static LResult WindowProcedure(Hwnd window, Uint message, WParam wparam, LParam lparam);
    // Live Win32Window objects (not native windows).
    static int WindowCount();

protected:
    // Handles a message of this window; the base handles destruction, DPI changes,
    // resizing, activation and theme changes and passes the rest to the default.
    virtual LResult HandleMessage(Hwnd window, Uint message, WParam wparam, LParam lparam);
    // Called at the end of Create(); false makes Create() fail.
    virtual bool OnCreated();
    // Called when the window is being destroyed (possibly twice, see Destroy()).
    virtual void OnDestroyed();

private:
    bool m_quitWhenClosed = false;
    Hwnd m_window = nullptr;
    Hwnd m_content = nullptr;
};

// Sets the window's dark title bar from the user's "AppsUseLightTheme" setting; a
// missing or unreadable setting leaves the frame as the system draws it.
void ApplySystemTheme(Hwnd window);

} // namespace host::win
