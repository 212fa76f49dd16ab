/*
 * Builds what a screen test needs in order of dependence: the service first, since the application
 * state takes its base URL, then the stored sign-in, then the window with its home page. The
 * destructor takes them down in reverse. resizeWindow() runs the event loop itself, while
 * closeScreens() leaves that to the caller.
 */
#include "support/screen_fixture.h"

#include "core/local_storage.h"
#include "platform/ui/page.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

namespace testsupport {

ScreenFixture::ScreenFixture() : ScreenFixture(Options{}) {}

ScreenFixture::ScreenFixture(Options options) : fake(options.fallback) {
    app = std::make_unique<AppFixture>(fake.baseUrl(), options.product);
    if (options.signedIn) app->signIn();
    window = std::make_unique<ui::TestWindow>(options.windowSize);
    window->navigator()->setRoot(new platform::ui::Page(QStringLiteral("Home")));
    ui::settle();
}

ScreenFixture::~ScreenFixture() {
    window.reset();
    // Carries out the deletions that deleteLater() has posted, as the event loop may not run
    // again. They must happen while the application state and the held doubles still exist,
    // because a screen deleted here may still reach them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    app.reset();
    while (!m_held.empty()) m_held.pop_back(); // the latest made goes first
}

AuthState ScreenFixture::signIn(const QString &token) { return app->signIn(token); }

void ScreenFixture::signIn(const AuthState &state) { app->signIn(state); }

const standin::Account &ScreenFixture::signInToStandIn(const QString &name, const QString &email,
                                                       const QString &password) {
    const standin::Account &account = fake.standIn().createAccount(name, email, password);
    AuthState state;
    state.isLoggedIn = true;
    state.userId = account.userId;
    state.userName = name;
    state.email = email;
    state.token = fake.standIn().issueToken(account.userId);
    signIn(state);
    return account;
}

void ScreenFixture::expireToken(const QString &token, const QByteArray &method, const QString &path) {
    // The token is compared on every request, so a client that signs in again gets through on the
    // same path. The handler keeps `this`, which is sound for as long as `fake`, a member, is
    // there to call it.
    fake.respond(method, path, [this, token](const standin::ReceivedRequest &request) {
        if (request.bearerToken() == token)
            return standin::Reply::detail(401, QStringLiteral("Your session has expired. Please sign in again."))
                .withHeader("WWW-Authenticate", "Bearer");
        standin::ReceivedRequest answered = request;
        return fake.standIn().handle(answered);
    });
}

void ScreenFixture::closeScreens() {
    navigator()->popToRoot();
    navigator()->setRoot(new QLabel(QStringLiteral("Somewhere else")));
}

void ScreenFixture::resizeWindow(QSize size) {
    window->root()->resize(size);
    ui::settle();
}

QStringList ScreenFixture::snackBars() const { return window->snackBars()->shownTexts(); }

QStringList ScreenFixture::requestedSnackBars() const {
    return window->snackBars()->shownTexts() + window->snackBars()->queuedTexts();
}

bool ScreenFixture::waitUntil(const std::function<bool()> &condition, int timeoutMs) const {
    return ui::waitFor(condition, timeoutMs);
}

} // namespace testsupport
