#pragma once
// Giving a window of this process the keyboard at another process's asking (a second
// start of the application that brings the open window forward in its place).
//
// A desktop gives the keyboard only to a window that the person's own action brings
// forward: it refuses the rest (focus stealing prevention), and an X server ignores an
// activation older than the last change of the keyboard's window. The person's action
// reached the other process, which the desktop gave a token of it: the startup id
// (DESKTOP_STARTUP_ID) under X11, an activation token (XDG_ACTIVATION_TOKEN) under
// Wayland. Handed on, the token lets this window be activated as that action's window:
//   - X11: the startup id's "_TIME<n>" is the X server's time of the action. The window
//     is activated with that time (_NET_ACTIVE_WINDOW where the window manager takes it,
//     the input focus itself on a display without one) in place of this process's last
//     event time, and the desktop's start-up feedback for that id is ended ("remove").
//     libxcb is the one Qt's xcb platform has loaded; nothing is loaded for it.
//   - Wayland: the token is handed to Qt's activation (xdg-activation), which uses it.
//   - Elsewhere, or without a token: Qt's own activation.
// Where the desktop still refuses, the window asks for the person's attention (the
// desktop marks it, e.g. in its task bar) rather than stay silent.
//
//     platform::device::bringToTheKeyboard(window->windowHandle(), token);
//
// The activation is a service (WindowActivation) so that a test can see what a window
// was activated with, and play a desktop that grants or refuses it.

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <memory>
#include <optional>

class QWindow;

namespace platform::device {

class WindowActivation {
public:
    virtual ~WindowActivation() = default;

    // Asks the desktop to activate `window` (shown already) with `token`, what another
    // start was given to activate with (see above; empty: none).
    virtual void activate(QWindow *window, const QByteArray &token) = 0;
    // Asks the desktop to draw the person's attention to `window` until it is active.
    virtual void askForAttention(QWindow *window) = 0;

    // The process-wide activation (the desktop's unless a test replaced it).
    static std::shared_ptr<WindowActivation> instance();
    // Replaces it; nullptr restores the desktop's.
    static void setInstance(std::shared_ptr<WindowActivation> activation);
};

// The desktop's, as described above.
class DesktopWindowActivation final : public WindowActivation {
public:
    void activate(QWindow *window, const QByteArray &token) override;
    void askForAttention(QWindow *window) override;
};

// How long the desktop may take to make an activated window the active one before the
// window asks for attention instead.
inline constexpr std::chrono::milliseconds kActivationPatience{1000};

// Activates `window` with `token` (WindowActivation::instance()); when it has not become
// the active window `patience` later, asks for attention. Until then the window has a
// child object named kActivationWatchName: gone once the window became active or the
// attention was asked for, so that whoever needs to know can tell the activation settled.
inline constexpr char kActivationWatchName[] = "activation watch";
void bringToTheKeyboard(QWindow *window, const QByteArray &token,
                        std::chrono::milliseconds patience = kActivationPatience);

// The X server time of the action an X11 startup id stands for (its "_TIME<n>", n a
// decimal 32-bit time other than 0), or none.
std::optional<quint32> startupIdTime(QByteArrayView startupId);

} // namespace platform::device
