/*
 * Ties each Win32Window object to a native window and manages the window class they share.
 * Create() passes the object through the creation parameter, WindowProcedure() stores it in the
 * window's user data, and later messages find it there and go to HandleMessage(). A count of live
 * objects decides when the class is unregistered. The count and the registration flag have no
 * lock, so all of this belongs on one thread.
 */
#include "host/windows/win32_window.h"

#include "host/windows/engine_api.h"

namespace host::win {

namespace {

int g_windowCount = 0;

// Registers the window class on first use and remembers that it did, for the life
// of the process.
class WindowClassRegistrar {
public:
    static WindowClassRegistrar &instance() {
        static WindowClassRegistrar registrar;
        return registrar;
    }

    // The flag is set whatever the registration returns, so there is no second attempt until
    // unregister() clears it.
    const char16_t *className() {
        if (!m_registered) {
            WindowClass windowClass;
            windowClass.style = kCsHRedraw | kCsVRedraw;
            windowClass.procedure = &Win32Window::WindowProcedure;
            windowClass.instance = win32().ModuleHandle();
            windowClass.iconResource = kIconResource;
            windowClass.className = kWindowClassName;
            // A failed registration is not looked at: creating the window then fails.
            win32().RegisterWindowClass(windowClass);
            m_registered = true;
        }
        return kWindowClassName;
    }

    // When the last object goes with its window open, this runs from WM_DESTROY and again at the
    // end of Destroy(). The system refuses to unregister a class that still has a window, so the
    // later call is the one that counts.
    void unregister() {
        win32().UnregisterWindowClass(kWindowClassName, nullptr);
        m_registered = false;
    }

private:
    bool m_registered = false;
};

// Truncates toward zero: 10 at a scale of 1.25 is 12.5 and becomes 12.
int scaled(int value, double scale) { return static_cast<int>(value * scale); }

} // namespace

Win32Window::Win32Window() { ++g_windowCount; }

Win32Window::~Win32Window() {
    // Counted down first, so that Destroy() sees 0 for the last object and unregisters the class.
    // Virtual calls from here reach only this class's versions, so a subclass that needs its own
    // OnDestroyed() must call Destroy() in its own destructor.
    --g_windowCount;
    Destroy();
}

int Win32Window::WindowCount() { return g_windowCount; }

bool Win32Window::Create(const std::u16string &title, Point origin, Size size) {
    Destroy();

    const char16_t *className = WindowClassRegistrar::instance().className();

    const Hmonitor monitor = win32().MonitorFromPoint(origin.x, origin.y);
    // At 144 dots per inch the scale is 1.5, so a 1280 by 720 window is created as 1920 by 1080.
    const double scale = engineApi().MonitorDpi(monitor) / 96.0;

    // WM_NCCREATE arrives inside this call, so m_window is already set when it returns.
    const Hwnd window = win32().CreateWindowEx(
        0, className, title.c_str(), kWsOverlappedWindow, scaled(origin.x, scale), scaled(origin.y, scale),
        scaled(size.width, scale), scaled(size.height, scale), nullptr, win32().ModuleHandle(), this);
    if (!window) return false;

    ApplySystemTheme(window);
    return OnCreated();
}

bool Win32Window::Show() { return win32().ShowWindow(m_window, kSwShowNormal); }

void Win32Window::Destroy() {
    // Runs while the native window still exists, and also when there is none, as in the first
    // Create().
    OnDestroyed();
    if (m_window) {
        win32().DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (g_windowCount == 0) WindowClassRegistrar::instance().unregister();
}

// Needs a window made by Create(), since m_window becomes the parent and gives the area to fill.
void Win32Window::AttachContent(Hwnd content) {
    m_content = content;
    win32().SetParent(content, m_window);
    const Rect frame = ClientArea();
    win32().MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, true);
    win32().SetFocus(content);
}

Rect Win32Window::ClientArea() { return win32().GetClientRect(m_window); }

LResult Win32Window::WindowProcedure(Hwnd window, Uint message, WParam wparam, LParam lparam) {
    // Messages sent before this one find no user data and take the default path at the end.
    if (message == kWmNcCreate) {
        auto *self = static_cast<Win32Window *>(win32().CreateParamOf(lparam));
        win32().SetWindowUserData(window, self);
        win32().EnableNonClientDpiScaling(window);
        self->m_window = window;
        return win32().DefWindowProc(window, message, wparam, lparam);
    }
    if (auto *self = static_cast<Win32Window *>(win32().GetWindowUserData(window)))
        return self->HandleMessage(window, message, wparam, lparam);
    return win32().DefWindowProc(window, message, wparam, lparam);
}

LResult Win32Window::HandleMessage(Hwnd window, Uint message, WParam wparam, LParam lparam) {
    switch (message) {
    case kWmDestroy:
        // Cleared before OnDestroyed(), so an override that calls Destroy() cannot destroy the
        // native window a second time.
        m_window = nullptr;
        OnDestroyed();
        if (g_windowCount == 0) WindowClassRegistrar::instance().unregister();
        if (m_quitWhenClosed) win32().PostQuitMessage(0);
        return 0;
    case kWmDpiChanged: {
        // The system passes a rectangle already sized for the new DPI, so it is applied without
        // scaling.
        const auto *suggested = reinterpret_cast<const Rect *>(lparam);
        win32().SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                             suggested->bottom - suggested->top, kSwpNoZOrder | kSwpNoActivate);
        return 0;
    }
    case kWmSize: {
        const Rect frame = ClientArea();
        if (m_content)
            win32().MoveWindow(m_content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                               true);
        return 0;
    }
    case kWmActivate:
        if (m_content) win32().SetFocus(m_content);
        return 0;
    case kWmDwmColorizationColorChanged:
        ApplySystemTheme(window);
        return 0;
    default:
        return win32().DefWindowProc(m_window, message, wparam, lparam);
    }
}

bool Win32Window::OnCreated() { return true; }

void Win32Window::OnDestroyed() {}

void ApplySystemTheme(Hwnd window) {
    const std::optional<std::uint32_t> light = win32().ReadUserDword(
        u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", u"AppsUseLightTheme");
    if (!light) return;
    // The setting says light and the attribute says dark, so the value is inverted: 0 gives 1, and
    // 1 gives 0.
    const std::int32_t dark = *light == 0 ? 1 : 0; // a 4-byte boolean
    win32().DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof dark);
}

} // namespace host::win
