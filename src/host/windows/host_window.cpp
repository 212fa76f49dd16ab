/*
 * Ties the engine's life to that of a native window. OnCreated builds the engine and its
 * controller, HandleMessage offers messages to that controller, and OnDestroyed or the destructor
 * releases it. They share m_controller, where null means there is no engine to ask.
 */
#include "host/windows/host_window.h"

#include <utility>

namespace host::win {

HostWindow::HostWindow(EngineProject project, PluginEntries plugins)
    : m_project(std::move(project)), m_plugins(plugins) {}

HostWindow::~HostWindow() {
    releaseController();
    // ~Win32Window then destroys a native window that still exists.
}

void HostWindow::releaseController() {
    if (!m_controller) return;
    const ViewControllerHandle controller = m_controller;
    m_controller = nullptr; // cleared first: a second call finds nothing to release
    // Messages that arrive during this call find m_controller null and go straight to Win32Window.
    engineApi().DestroyViewController(controller);
}

bool HostWindow::OnCreated() {
    if (!Win32Window::OnCreated()) return false;

    const Rect frame = ClientArea();
    EngineApi &engine = engineApi();
    const EngineHandle newEngine = engine.CreateEngine(m_project);
    const ViewControllerHandle controller =
        newEngine ? engine.CreateViewController(frame.right - frame.left, frame.bottom - frame.top, newEngine)
                  : nullptr;
    // Does nothing on a first creation; on a repeated one it destroys the earlier controller
    // before its handle is overwritten.
    releaseController();
    m_controller = controller;
    // A controller without an engine or view stays in m_controller, so a later releaseController()
    // still destroys it.
    if (!m_controller || !engine.ControllerEngine(m_controller) || !engine.ControllerView(m_controller)) return false;

    RegisterAllPlugins(engine.ControllerEngine(m_controller), m_plugins);
    AttachContent(engine.ViewNativeWindow(engine.ControllerView(m_controller)));

    // Created hidden: the window becomes visible only once the engine has drawn.
    engine.SetNextFrameCallback(engine.ControllerEngine(m_controller), &HostWindow::onFirstFrame, this);
    // Asks for a frame, so that the callback just set has one to follow and the window gets shown.
    engine.ForceRedraw(m_controller);
    return true;
}

void HostWindow::onFirstFrame(void *self) { static_cast<HostWindow *>(self)->Show(); }

LResult HostWindow::HandleMessage(Hwnd window, Uint message, WParam wparam, LParam lparam) {
    if (m_controller) {
        LResult result = 0;
        if (engineApi().HandleTopLevelWindowMessage(m_controller, window, message, wparam, lparam, &result))
            return result;
    }
    // Reached only when the engine did not handle the message itself; the base class still
    // receives it afterwards.
    if (message == kWmFontChange && m_controller)
        engineApi().ReloadSystemFonts(engineApi().ControllerEngine(m_controller));
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void HostWindow::OnDestroyed() {
    releaseController();
    Win32Window::OnDestroyed();
}

} // namespace host::win
