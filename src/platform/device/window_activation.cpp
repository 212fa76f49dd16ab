#include "platform/device/window_activation.h"

#include "platform/service_slot.h"

#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWindow>
#include <QtGui/qtguiglobal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(Q_OS_LINUX) && QT_CONFIG(xcb)
#define BEQUORA_X11_ACTIVATION 1
#include <QtGui/qguiapplication_platform.h>

#include <dlfcn.h>
#include <xcb/xcb.h>
#endif

namespace platform::device {

namespace {
using ActivationSlot = ServiceSlot<WindowActivation, DesktopWindowActivation>;

#ifdef BEQUORA_X11_ACTIVATION
namespace x11 {
// The few calls of libxcb used here, from the copy that Qt's xcb platform loaded: on
// that platform it is in the process, and nothing here loads it anywhere else.
struct Xcb {
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    decltype(&xcb_query_tree) queryTree = nullptr;
    decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
    decltype(&xcb_send_event) sendEvent = nullptr;
    decltype(&xcb_set_input_focus) setInputFocus = nullptr;
    decltype(&xcb_flush) flush = nullptr;

    // The calls, or null when libxcb is not in the process.
    static const Xcb *loaded() {
        static const std::optional<Xcb> calls = []() -> std::optional<Xcb> {
            void *library = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD); // kept: Qt's lives on
            if (!library) return std::nullopt;
            Xcb x;
            bool all = true;
            const auto take = [&](auto &call, const char *name) {
                call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
                all = all && call;
            };
            take(x.internAtom, "xcb_intern_atom");
            take(x.internAtomReply, "xcb_intern_atom_reply");
            take(x.getProperty, "xcb_get_property");
            take(x.getPropertyReply, "xcb_get_property_reply");
            take(x.propertyValue, "xcb_get_property_value");
            take(x.propertyValueLength, "xcb_get_property_value_length");
            take(x.queryTree, "xcb_query_tree");
            take(x.queryTreeReply, "xcb_query_tree_reply");
            take(x.sendEvent, "xcb_send_event");
            take(x.setInputFocus, "xcb_set_input_focus");
            take(x.flush, "xcb_flush");
            if (!all) return std::nullopt;
            return x;
        }();
        return calls ? &*calls : nullptr;
    }
};

// A reply of libxcb, freed as its documentation asks.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T *r) {
    return Reply<T>(r, &std::free);
}

xcb_atom_t atom(const Xcb &x, xcb_connection_t *c, const char *name) {
    const auto r = reply(x.internAtomReply(c, x.internAtom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether the window manager of `root` takes _NET_ACTIVE_WINDOW requests (as Qt decides).
bool windowManagerActivates(const Xcb &x, xcb_connection_t *c, xcb_window_t root, xcb_atom_t activeWindow) {
    const xcb_atom_t supported = atom(x, c, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE) return false;
    const auto r = reply(x.getPropertyReply(c, x.getProperty(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!r || r->format != 32) return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(x.propertyValue(r.get()));
    const int count = x.propertyValueLength(r.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, activeWindow) != atoms + count;
}

// Tells the desktop that the start `startupId` stands for has its window ("remove"), in
// the start-up notification protocol's messages of 20 bytes to the root window.
void endStartupFeedback(const Xcb &x, xcb_connection_t *c, xcb_window_t root, QByteArrayView startupId) {
    const xcb_atom_t begin = atom(x, c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(x, c, "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE) return;
    QByteArray value;
    for (const char ch : startupId) {
        if (ch == '"' || ch == '\\' || ch == ' ') value += '\\';
        value += ch;
    }
    const QByteArray message = "remove: ID=" + value;
    const qsizetype length = message.size() + 1; // with its terminating NUL
    for (qsizetype sent = 0; sent < length; sent += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = root;
        event.type = sent == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + sent,
                    size_t(std::min<qsizetype>(20, message.size() - sent)));
        x.sendEvent(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
    }
}

// `window` activated as the action of the startup id `startupId`; false when it holds no
// time or the X connection is not at hand.
bool activateOnX11(QWindow *window, const QByteArray &startupId) {
    const std::optional<quint32> time = startupIdTime(startupId);
    const auto *app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    const Xcb *x = Xcb::loaded();
    if (!time || !app || !x) return false;
    xcb_connection_t *c = app->connection();
    const auto id = xcb_window_t(window->winId());
    const auto tree = reply(x->queryTreeReply(c, x->queryTree(c, id), nullptr));
    if (!tree) return false;
    const xcb_window_t root = tree->root;
    const xcb_atom_t activeWindow = atom(*x, c, "_NET_ACTIVE_WINDOW");
    if (windowManagerActivates(*x, c, root, activeWindow)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = activeWindow;
        event.data.data32[0] = 1; // asked by an application
        event.data.data32[1] = *time;
        x->sendEvent(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                     reinterpret_cast<const char *>(&event));
    } else {
        x->setInputFocus(c, XCB_INPUT_FOCUS_PARENT, id, *time);
    }
    endStartupFeedback(*x, c, root, startupId);
    x->flush(c);
    return true;
}
} // namespace x11
#endif
} // namespace

std::shared_ptr<WindowActivation> WindowActivation::instance() { return ActivationSlot::instance(); }
void WindowActivation::setInstance(std::shared_ptr<WindowActivation> activation) {
    ActivationSlot::setInstance(std::move(activation));
}

void DesktopWindowActivation::activate(QWindow *window, const QByteArray &token) {
    if (!window) return;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Qt's xdg-activation takes the token from the environment as it activates.
        if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token);
        window->requestActivate();
        qunsetenv("XDG_ACTIVATION_TOKEN"); // this activation's alone
        return;
    }
    // Qt's activation (with this process's last event time) first, so that the one with
    // the person's time is the last word.
    window->requestActivate();
#ifdef BEQUORA_X11_ACTIVATION
    if (!token.isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb")) x11::activateOnX11(window, token);
#endif
}

void DesktopWindowActivation::askForAttention(QWindow *window) {
    if (window) window->alert(0); // until it is active
}

void bringToTheKeyboard(QWindow *window, const QByteArray &token, std::chrono::milliseconds patience) {
    if (!window) return;
    const std::shared_ptr<WindowActivation> activation = WindowActivation::instance();
    activation->activate(window, token);
    // Settled once the window is active, or once the patience is out (gone with the window).
    auto *settle = new QObject(window);
    settle->setObjectName(QString::fromLatin1(kActivationWatchName));
    QObject::connect(window, &QWindow::activeChanged, settle, [window, settle] {
        if (window->isActive()) settle->deleteLater();
    });
    QTimer::singleShot(patience, settle, [window, settle, activation] {
        if (!window->isActive()) activation->askForAttention(window);
        settle->deleteLater();
    });
}

std::optional<quint32> startupIdTime(QByteArrayView startupId) {
    const qsizetype at = startupId.lastIndexOf(QByteArrayView("_TIME"));
    if (at < 0) return std::nullopt;
    const QByteArrayView digits = startupId.sliced(at + 5);
    if (digits.isEmpty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const qulonglong time = digits.toByteArray().toULongLong();
    if (time == 0 || time > 0xFFFFFFFFull) return std::nullopt;
    return quint32(time);
}

} // namespace platform::device
