#pragma once
// One screen under test, as the application shows it: the fake service on a free
// loopback port, a fresh application state pointed at it (AppFixture), and a shown
// window holding the navigator and the snack-bar host (TestWindow), all torn down in
// the right order (the window and its screens first, then the test doubles and the
// providers, the service last), so that a reply arriving late never finds a half-gone
// application.
//
//   testsupport::ScreenFixture f;                       // 480x900, unscripted paths: 404
//   f.signIn();                                         // "tok-1" in the stored auth state
//   f.fake.replyJson("GET", "/v1/bequora/messages", 200, QJsonArray{}, {.delay = 300ms});
//   auto *screen = f.open(new MessagesScreen);          // pushed above a home page
//   QVERIFY(f.waitUntil([&] { return findLabel("Say what matters", screen); }));
//   f.closeScreens();                                   // as on sign-out, mid-request
//   QCOMPARE(f.snackBars(), QStringList{});
//
// A screen-specific harness derives from it and adds only what it knows about its
// screen (finders for its cards, "loaded" predicates). Test doubles that a screen uses
// (a scripted recorder, a recording share sheet) are made with hold<T>(...), so that
// they outlive every screen that may still reach them.

#include "core/product_config.h"
#include "fake_service.h"
#include "signin/auth_state.h"
#include "support/app_fixture.h"
#include "support/ui_helpers.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

class ScreenFixture {
public:
    struct Options {
        QSize windowSize = QSize(480, 900);
        // Paths no test scripted: 404 (NotFound) or the stand-in's own routes (StandIn).
        standin::FakeService::Fallback fallback = standin::FakeService::Fallback::NotFound;
        Product product = Product::bequora;
        // Starts with the stored signed-in state of signIn() (for a harness whose screen is
        // made with the fixture: a person's screens keep what they keep in that account).
        bool signedIn = false;
    };

    // The window starts with a plain "Home" page as its root, so that a screen opened
    // with open() is a pushed page with a back button, as the shell's screens are.
    ScreenFixture();
    explicit ScreenFixture(Options options);
    virtual ~ScreenFixture();

    ScreenFixture(const ScreenFixture &) = delete;
    ScreenFixture &operator=(const ScreenFixture &) = delete;

    // ---- signing in: a stored signed-in state, read by the auth provider when a screen
    // first needs it (so call these before opening the screen).

    // User "user-1" named "Ada" with `token`; scripted replies accept any token.
    AuthState signIn(const QString &token = QStringLiteral("tok-1"));
    void signIn(const AuthState &state);
    // A real account of the stand-in with a token it issued (for Fallback::StandIn).
    const standin::Account &signInToStandIn(const QString &name, const QString &email,
                                            const QString &password = QStringLiteral("pw-12345678"));

    // The service stops taking `token` on `method` + `path`: a request with it is refused
    // as a session the service no longer knows (401 "Your session has expired. Please
    // sign in again."), one with any other token is answered by the stand-in's routes.
    void expireToken(const QString &token, const QByteArray &method, const QString &path);

    // ---- screens

    // Pushes `screen` above the current page and lets the event loop run once.
    template <typename T>
    T *open(T *screen) {
        navigator()->push(screen);
        ui::settle();
        return screen;
    }
    // Makes `screen` the bottom page (in place of the home page) and lets the loop run.
    template <typename T>
    T *setRoot(T *screen) {
        navigator()->setRoot(screen);
        ui::settle();
        return screen;
    }
    // The top page as a T (dialogs and sheets not counted), or null.
    template <typename T = QWidget>
    T *top() const {
        return qobject_cast<T *>(navigator()->currentPage());
    }
    // The content of the top dialog or sheet as a T, or null.
    template <typename T = QWidget>
    T *overlay() const {
        return qobject_cast<T *>(navigator()->topOverlay());
    }
    platform::ui::Navigator *navigator() const { return window->navigator(); }

    // Closes every screen at once, as signing out does: the routes above the root are
    // closed and the root is replaced by a plain page. The screens are deleted later;
    // wait for a QPointer to one of them to become null.
    void closeScreens();
    void resizeWindow(QSize size);

    // ---- snack bars

    // Every snack bar shown so far, oldest first.
    QStringList snackBars() const;
    // Those shown, then those still waiting their turn behind the one on screen.
    QStringList requestedSnackBars() const;

    // ---- waiting

    // Runs the event loop until `condition` holds (true) or `timeoutMs` passed (false).
    bool waitUntil(const std::function<bool()> &condition, int timeoutMs = kPatienceMs) const;
    // Runs the event loop until `total` requests arrived at the fake service in all.
    bool waitForRequests(int total, int timeoutMs = kPatienceMs) { return fake.waitForRequests(total, timeoutMs); }

    // ---- test doubles

    // Makes a T from `args` and keeps it until the window and the providers are gone.
    template <typename T, typename... Args>
    T &hold(Args &&...args) {
        auto held = std::make_shared<T>(std::forward<Args>(args)...);
        T &ref = *held;
        m_held.push_back(std::move(held));
        return ref;
    }

    // Declared in this order so that they go in reverse: the window and its screens,
    // then the providers, then the held test doubles, the service last.
    standin::FakeService fake;

private:
    std::vector<std::shared_ptr<void>> m_held;

public:
    std::unique_ptr<AppFixture> app;
    std::unique_ptr<ui::TestWindow> window;
};

} // namespace testsupport
