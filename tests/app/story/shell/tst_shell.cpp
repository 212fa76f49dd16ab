// The Bequora shell: the hub, journal and account tabs are built at once and kept, the
// account tab shows the signed-in user, and "Sign out" goes back to the sign-in screen
// through AuthGate, after which no client carries the old token.

#include "core/local_storage.h"
#include "core/product_config.h"
#include "core/screens/app_root.h"
#include "core/session_refusal.h"
#include "fake_service.h"
#include "kit/loading_body.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/tab_shell.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "signin/screens/auth_screen.h"
#include "story/bequora_api.h"
#include "story/screens/bequora_hub_screen.h"
#include "story/screens/bequora_shell.h"
#include "story/screens/interview_screen.h"
#include "support/client_calls.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>
#include <optional>

using namespace testsupport::ui;
using testsupport::ClientCalls;
using testsupport::runTask;

namespace {

// The shell's opening requests: the hub's check-in and profile, the journal's entries
// and profile.
constexpr int kOpeningRequests = 4;

AuthState signedIn(const QString &token, const QString &name = QStringLiteral("Ada Lovelace"),
                   const QString &email = QStringLiteral("ada@example.com"), const QString &code = {}) {
    AuthState s;
    s.isLoggedIn = true;
    s.userId = QStringLiteral("user-1");
    s.userName = name;
    s.email = email;
    s.kestruneCode = code;
    s.token = token;
    return s;
}

// The application against a fake service that answers the hub's and the journal's
// opening requests, with a stored signed-in state and AuthGate as the window's root.
class SignedInApp : public testsupport::ScreenFixture {
public:
    explicit SignedInApp(const AuthState &state, const QJsonObject &checkin = {},
                         standin::ReplyTiming checkinTiming = {}) {
        fake.replyJson("POST", QStringLiteral("/v1/bequora/checkin"), 200, checkin, checkinTiming);
        fake.replyJson("GET", QStringLiteral("/v1/bequora/profile"), 200,
                       QJsonObject{{"status", "active"}, {"protected", true}});
        fake.replyJson("GET", QStringLiteral("/v1/journal"), 200, QJsonArray{});
        signIn(state);
        calls.emplace(bequoraApiProvider); // before the shell's screens start theirs
        setRoot(new AuthGate);
    }

    AuthGate *gate() const { return qobject_cast<AuthGate *>(navigator()->root()); }
    BequoraShell *shell() const { return gate()->findChild<BequoraShell *>(); }
    bool showsSignIn() const {
        const auto screens = gate()->findChildren<AuthScreen *>();
        return !screens.isEmpty() && screens.first()->isVisible() && !gate()->findChild<BequoraShell *>();
    }

    // The calls of the screens on the signed-in client.
    std::optional<ClientCalls<BequoraApi>> calls;
};

// The application signed in to the stand-in as Ada, on the hub, with the interviewer
// pushed above it and an answer typed; then the service stops taking Ada's token for
// answers, and "Send" is refused. What the person sees: a failure bar with "Sign in".
class RefusedInterview : public testsupport::ScreenFixture {
public:
    static inline const QString kAnswer = QStringLiteral("The blue house on the hill");
    static inline const QString kPassword = QStringLiteral("correct horse");

    RefusedInterview() : ScreenFixture(Options{.fallback = standin::FakeService::Fallback::StandIn}) {
        signInToStandIn(QStringLiteral("Ada"), QStringLiteral("ada@example.com"), kPassword);
        oldToken = app->auth()->state().token;
        gate = setRoot(new AuthGate);
        shell = gate->findChild<BequoraShell *>();
        interview = open(new InterviewScreen(QStringLiteral("childhood"), QStringLiteral("Childhood"), false));
        waitUntil([this] { return interview->conversation() && interview->interview(); });
        answerPath =
            QStringLiteral("/v1/bequora/interviews/%1/answer").arg(interview->interview()->value("id").toString());
        expireToken(oldToken, "POST", answerPath);
        typeInto(interview->answerField(), kAnswer);
        tap(interview->sendButton());
    }

    // "Sign in" on the failure bar of the refused send (null until it shows).
    QAbstractButton *failureBarsSignIn() const {
        QFrame *bar = window->snackBars()->currentBar();
        return bar ? findButton(QStringLiteral("Sign in"), bar) : nullptr;
    }
    AuthScreen *signInPage() const { return qobject_cast<AuthScreen *>(gate->signInPage()); }
    // Signs in on the sign-in page as `email` (with the fixture's password).
    void signInAs(const QString &email) {
        typeInto(findField(QStringLiteral("Email"), signInPage()), email);
        typeInto(findField(QStringLiteral("Password"), signInPage()), kPassword);
        tap(findButton(QStringLiteral("Sign In"), signInPage()));
    }

    QString oldToken;
    QString answerPath;
    AuthGate *gate = nullptr;
    QPointer<BequoraShell> shell;
    QPointer<InterviewScreen> interview;
};

} // namespace

class TestShell : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        ProductConfig::setCurrent(Product::bequora);
        platform::ui::Theme::apply(ProductConfig::seedColor(), platform::ui::Brightness::Light);
    }

    void allThreeTabsAreBuiltAtOnceAndKept() {
        SignedInApp a(signedIn(QStringLiteral("tok-1")));
        BequoraShell *shell = a.shell();
        QVERIFY(shell);
        QPointer<BequoraHubScreen> hub = shell->hub();
        QPointer<QWidget> journal = shell->journal();
        QPointer<QWidget> account = shell->account();
        QVERIFY(hub && journal && account);
        auto *stack = shell->findChild<QStackedWidget *>();
        QCOMPARE(stack->count(), 3);
        QCOMPARE(stack->widget(0), hub.data());
        QCOMPARE(stack->widget(1), journal.data());
        QCOMPARE(stack->widget(2), account.data());

        // The hub starts shown, and its check-in ran on creation; the journal, built at
        // the same time, loaded its entries and the profile (its feed default) at once.
        QCOMPARE(shell->selectedTab(), 0);
        QVERIFY(hub->isVisible());
        QVERIFY(a.fake.waitForRequests(kOpeningRequests));
        QCOMPARE(a.fake.count("POST", QStringLiteral("/v1/bequora/checkin")), 1);
        QCOMPARE(a.fake.count("GET", QStringLiteral("/v1/journal")), 1);
        QCOMPARE(a.fake.count("GET", QStringLiteral("/v1/bequora/profile")), 2);

        // The destinations, in order.
        QStringList labels;
        for (QToolButton *b : shell->destinations()) labels << b->text();
        QCOMPARE(labels, (QStringList{"Bequora", "Journal", "Account"}));

        // Switching shows another tab; nothing is rebuilt or reloaded.
        tap(findButton(QStringLiteral("Journal")));
        QCOMPARE(shell->selectedTab(), 1);
        QVERIFY(journal->isVisible());
        QVERIFY(!hub->isVisible());
        tap(findButton(QStringLiteral("Account")));
        QVERIFY(account->isVisible());
        tap(findButton(QStringLiteral("Bequora")));
        QVERIFY(hub->isVisible());
        QVERIFY(waitFor([&] { return a.calls->ended(); })); // a reload would have been answered
        QVERIFY(hub && journal && account);
        QCOMPARE(shell->hub(), hub.data());
        QCOMPARE(a.fake.count(), kOpeningRequests);
    }

    // A tab chosen by a click leaves the keyboard on the tab bar's chosen tab, never on
    // a control of its page the person did not choose (on the hub, "I'm still here": a
    // space checked in); a space typed then sends nothing, and Tab goes into the page.
    void aClickedTabHoldsTheKeyboard() {
        SignedInApp a(signedIn(QStringLiteral("tok-1")));
        BequoraShell *shell = a.shell();
        QVERIFY(shell);
        QVERIFY(a.fake.waitForRequests(kOpeningRequests));
        const QList<QWidget *> pages{shell->hub(), shell->journal(), shell->account()};
        // Each tab is clicked while the keyboard is in the page of the one before.
        QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("I'm still here"), shell->hub()); }));
        findButton(QStringLiteral("I'm still here"), shell->hub())->setFocus(Qt::TabFocusReason);
        for (const int tab : {1, 0, 2, 0}) {
            QToolButton *chosen = shell->destinations().at(tab);
            tap(chosen);
            settle();
            QCOMPARE(shell->selectedTab(), tab);
            if (tab == 0)
                QVERIFY(a.waitUntil([&] { return findButton(QStringLiteral("I'm still here"), shell->hub()); }));
            const auto *at = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
            QVERIFY2(chosen->hasFocus(),
                     qPrintable(chosen->text() + QStringLiteral(": the keyboard on ") + (at ? at->text() : QString())));
            typeAtFocus(shell, QStringLiteral(" "));
            QVERIFY(waitFor([&] { return a.calls->ended(); })); // a request would have been answered
            QCOMPARE(a.fake.count(), kOpeningRequests);
            QCOMPARE(shell->selectedTab(), tab);
            QVERIFY(chosen->hasFocus());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            settle();
            QVERIFY2(pages.at(tab)->isAncestorOf(QApplication::focusWidget()), qPrintable(chosen->text()));
        }
    }

    // The hub's start-up "Checked in" bar stands above the tab bar: no destination's
    // label lies under it.
    void theCheckInBarStandsAboveTheTabBar() {
        const QString checkedIn = QStringLiteral("Checked in. Thank you \u2014 your bequora stays protected.");
        SignedInApp a(signedIn(QStringLiteral("tok-1")), QJsonObject{{"notice", checkedIn}});
        QVERIFY(a.waitUntil([&] { return a.window->snackBarText() == checkedIn; }));
        const QRect bar = rectInWindow(a.window->snackBars()->currentBar());
        QVERIFY(bar.bottom() < rectInWindow(a.shell()->findChild<platform::ui::TabShell *>()->navigationBar()).top());
        for (const QToolButton *destination : a.shell()->destinations())
            QVERIFY2(!bar.intersects(rectInWindow(destination)), qPrintable(destination->text()));
    }

    void accountTabShowsTheSignedInUser_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("shownCode");
        QTest::newRow("everything") << QStringLiteral("Ada Lovelace") << QStringLiteral("ada@example.com")
                                    << QStringLiteral("KS-4821") << QStringLiteral("Ada Lovelace")
                                    << QStringLiteral("KS-4821");
        QTest::newRow("no name, no e-mail, no code")
            << QString() << QString() << QString() << QStringLiteral("Signed in") << QStringLiteral("\u2014");
    }
    void accountTabShowsTheSignedInUser() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, code);
        QFETCH(QString, shownName);
        QFETCH(QString, shownCode);
        SignedInApp a(signedIn(QStringLiteral("tok-1"), name, email, code));
        tap(findButton(QStringLiteral("Account")));
        QWidget *account = a.shell()->account();
        QVERIFY(findLabel(QStringLiteral("Account"), account)); // the app bar
        QLabel *title = findLabel(shownName, account);
        QVERIFY2(title, qPrintable(shownTexts(account).join(" | ")));
        // The subtitle under the name is the e-mail, or empty.
        auto *tile = qobject_cast<QAbstractButton *>(title->parentWidget());
        QVERIFY(tile);
        const auto labels = tile->findChildren<QLabel *>();
        QStringList texts;
        for (QLabel *l : labels)
            if (l != title && l->pixmap().isNull()) texts << l->text();
        QCOMPARE(texts, QStringList{email});

        QVERIFY(findLabel(QStringLiteral("Your share code"), account));
        QVERIFY(findLabel(shownCode, account));
        QVERIFY(findLabel(QStringLiteral("Bequora \u2014 Calmera uses your Kestrune account. Everything you record "
                                         "here also appears in the Bequora tab of the Kestrune app."),
                          account));
        QVERIFY(findButton(QStringLiteral("Sign out"), account));
        QVERIFY(a.fake.waitForRequests(kOpeningRequests));
        QVERIFY(waitFor([&] { return a.calls->ended(); })); // a further request would have been answered
        QCOMPARE(a.fake.count(), kOpeningRequests);         // the account tab calls no service
    }

    void signOutShowsTheSignInScreenAndDropsTheToken() {
        SignedInApp a(signedIn(QStringLiteral("tok-1")));
        QVERIFY(a.fake.waitForRequests(2));
        QPointer<BequoraShell> shell = a.shell();
        const std::shared_ptr<BequoraApi> &before = a.calls->client(); // the provider's until the sign-out
        QCOMPARE(a.app->scope->read(bequoraApiProvider), before);
        QCOMPARE(before->token(), std::optional<QString>(QStringLiteral("tok-1")));

        tap(findButton(QStringLiteral("Account")));
        tap(findButton(QStringLiteral("Sign out")));
        QVERIFY(waitFor([&] { return a.showsSignIn(); }));
        QVERIFY(waitFor([&] { return !shell; })); // the shell and its tabs are gone
        QVERIFY(!a.app->auth()->state().isLoggedIn);
        const auto stored = LocalStorage::getAuth();
        QVERIFY(!stored || stored->value(QStringLiteral("isLoggedIn")).toBool() == false);

        // Every client built from now on has no token and sends no "Authorization".
        const auto after = a.app->scope->read(bequoraApiProvider);
        QVERIFY(after != before);
        QVERIFY(!after->token());
        // What the shell's screens asked on the old client has been answered: from here on
        // only the request below reaches the service.
        QVERIFY(waitFor([&] { return a.calls->endedOnceReplaced(); }));
        a.fake.clearRequests();
        runTask(after->profile());
        QCOMPARE(a.fake.count(), 1);
        QVERIFY(!a.fake.lastRequest().hasHeader("Authorization"));
        QCOMPARE(a.fake.lastRequest().header("X-App"), QByteArray("bequora"));
    }

    // The service refuses the session's token: the shell says so at once in its bar with
    // "Sign in", a page whose load failed offers "Sign in" beside "Try again", and "Sign
    // in" clears the session and shows the sign-in page.
    void aRefusedSessionLeadsBackToSignIn() {
        const QString expired = QStringLiteral("Your session has expired. Please sign in again.");
        testsupport::ScreenFixture f;
        f.fake.replyJson("POST", QStringLiteral("/v1/bequora/checkin"), 200, QJsonObject{});
        f.fake.replyJson("GET", QStringLiteral("/v1/bequora/profile"), 200, QJsonObject{{"status", "active"}});
        f.fake.replyDetail("GET", QStringLiteral("/v1/journal"), 401, expired);
        f.signIn(signedIn(QStringLiteral("tok-old")));
        f.setRoot(new AuthGate);
        const auto gate = [&] { return qobject_cast<AuthGate *>(f.navigator()->root()); };
        QVERIFY(f.waitUntil([&] { return findLabel(expired, gate()->refusedBar()) != nullptr; }));
        QPushButton *offer = nullptr;
        QVERIFY(f.waitUntil([&] {
            offer = nullptr;
            for (QPushButton *b : gate()->window()->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("Sign in") && b->isVisible()) offer = b;
            return offer != nullptr;
        }));
        // The journal's own failure page offers it too.
        tap(findButton(QStringLiteral("Journal")));
        LoadingBody *journal = nullptr;
        QVERIFY(f.waitUntil([&] {
            for (LoadingBody *body : gate()->findChildren<LoadingBody *>())
                if (body->isVisible() && body->signInButton()) journal = body;
            return journal != nullptr;
        }));
        QVERIFY(journal->retryButton());
        QCOMPARE(journal->failureLabel()->text(), expired);

        tap(journal->signInButton());
        QVERIFY(f.waitUntil([&] { return !shownWidgets<AuthScreen>(f.window->root()).isEmpty(); }));
        QVERIFY(!f.app->auth()->state().isLoggedIn);
        QVERIFY(!SessionRefusal::instance().isRefused());
    }

    // "Sign in" on the interviewer's failure bar shows the sign-in page at once, over the
    // interviewer, which stays as it was; signing in again as the same person brings it
    // back with the typed answer, which then goes with the new token.
    void signingInAgainReturnsToTheInterviewWithTheAnswer() {
        RefusedInterview a;
        QAbstractButton *signIn = nullptr;
        QVERIFY(a.waitUntil([&] { return (signIn = a.failureBarsSignIn()) != nullptr; }));
        tap(signIn);
        AuthScreen *page = a.signInPage();
        QVERIFY(page && isShown(page));
        QVERIFY(a.navigator()->isCovered(a.interview));
        QVERIFY(!page->isRegisterMode());
        QCOMPARE(findField(QStringLiteral("Email"), page)->text(), QStringLiteral("ada@example.com"));
        QVERIFY(!a.app->auth()->state().isLoggedIn);

        a.signInAs(QStringLiteral("ada@example.com"));
        QVERIFY(a.waitUntil([&] { return !a.gate->signInPage() && a.interview && isShown(a.interview); }));
        QVERIFY(!a.navigator()->isCovered(a.interview));
        QCOMPARE(a.interview->answerField()->toPlainText(), RefusedInterview::kAnswer);
        QCOMPARE(a.gate->findChild<BequoraShell *>(), a.shell.data());
        QVERIFY(!isShown(a.gate->refusedBar()));
        const QString newToken = a.app->auth()->state().token;
        QVERIFY(!newToken.isEmpty() && newToken != a.oldToken);

        tap(a.interview->sendButton());
        QVERIFY(a.waitUntil([&] {
            const QJsonArray turns = a.interview->interview()->value("turns").toArray();
            for (const QJsonValue &turn : turns)
                if (turn.toObject().value("text").toString() == RefusedInterview::kAnswer) return true;
            return false;
        }));
        const auto sent = a.fake.requests("POST", a.answerPath);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.last().bearerToken(), newToken);
    }

    // Someone else signing in over the interviewer with an answer typed is asked first
    // ("Keep editing" sends nothing and keeps the sign-in page); after "Discard" they get
    // a new shell, with nothing of the first person's pages.
    void anotherPersonIsAskedBeforeTheTypedAnswerGoes() {
        RefusedInterview a;
        a.fake.standIn().createAccount(QStringLiteral("Grace"), QStringLiteral("grace@example.com"),
                                       RefusedInterview::kPassword);
        QAbstractButton *signIn = nullptr;
        QVERIFY(a.waitUntil([&] { return (signIn = a.failureBarsSignIn()) != nullptr; }));
        tap(signIn);
        const auto question = [&] { return a.overlay<platform::ui::AlertDialog>(); };

        a.signInAs(QStringLiteral("grace@example.com"));
        QVERIFY(a.waitUntil([&] { return question() != nullptr; }));
        QCOMPARE(question()->title(), QStringLiteral("Discard your answer?"));
        tap(findButton(QStringLiteral("Keep editing"), question()));
        QVERIFY(a.waitUntil([&] { return a.navigator()->topOverlay() == a.signInPage(); }));
        QCOMPARE(a.fake.count("POST", QStringLiteral("/v1/auth/login")), 0);
        QVERIFY(a.interview);

        tap(findButton(QStringLiteral("Sign In"), a.signInPage()));
        QVERIFY(a.waitUntil([&] { return question() != nullptr; }));
        tap(findButton(QStringLiteral("Discard"), question()));
        QVERIFY(a.waitUntil([&] { return !a.interview && !a.shell; }));
        QCOMPARE(a.fake.count("POST", QStringLiteral("/v1/auth/login")), 1);
        // The new shell shows on the next turn of the event loop.
        BequoraShell *shell = nullptr;
        QVERIFY(a.waitUntil([&] { return (shell = a.gate->findChild<BequoraShell *>()) && isShown(shell); }));
        QCOMPARE(a.navigator()->pageCount(), 1);
        QVERIFY(!a.navigator()->topOverlay());
        QVERIFY(!hasText(RefusedInterview::kAnswer, a.window->root()));
        tap(findButton(QStringLiteral("Account")));
        QVERIFY(findLabel(QStringLiteral("Grace"), shell->account()));
    }

    // A 401 to a request without the token (a wrong password at sign-in) refuses no
    // session: nothing offers "Sign in" beyond the sign-in page itself.
    void aRefusedSignInIsNoRefusedSession() {
        testsupport::ScreenFixture f;
        f.fake.replyDetail("POST", QStringLiteral("/v1/auth/login"), 401,
                           QStringLiteral("Incorrect email or password."));
        f.setRoot(new AuthGate);
        try {
            runTask(f.app->auth()->signIn(QStringLiteral("grace@example.com"), QStringLiteral("wrong")));
        } catch (...) {}
        QCOMPARE(f.fake.count("POST", QStringLiteral("/v1/auth/login")), 1);
        QVERIFY(!SessionRefusal::instance().isRefused());
    }

    // Signing out closes the shell and its hub while the hub's check-in is on its way.
    void signingOutMidRequestDropsTheLateReply() {
        SignedInApp a(signedIn(QStringLiteral("tok-1")), QJsonObject{{"notice", "Late notice"}}, {.held = true});
        QVERIFY(a.fake.waitForRequests(1));
        QPointer<BequoraShell> shell = a.shell();
        QPointer<BequoraHubScreen> hub = shell->hub();
        tap(findButton(QStringLiteral("Account")));
        tap(findButton(QStringLiteral("Sign out")));
        QVERIFY(waitFor([&] { return a.showsSignIn(); }));
        QVERIFY(waitFor([&] { return !shell && !hub; }));
        // Signing out made a new client; the check-in still runs on the old one.
        QVERIFY(!a.calls->endedOnceReplaced());
        QCOMPARE(a.fake.releaseHeld(), 1);                              // the late check-in arrives...
        QVERIFY(waitFor([&] { return a.calls->endedOnceReplaced(); })); // ...and is dropped
        QVERIFY(a.showsSignIn());
        QCOMPARE(a.snackBars(), QStringList{});
        // No profile load of the hub after it: the only ones are the journal's.
        QCOMPARE(a.fake.count("POST", QStringLiteral("/v1/bequora/checkin")), 1);
        QCOMPARE(a.fake.count("GET", QStringLiteral("/v1/bequora/profile")),
                 a.fake.count("GET", QStringLiteral("/v1/journal")));
    }

    void signingInAgainStartsOnTheHubWithTheNewToken() {
        SignedInApp a(signedIn(QStringLiteral("tok-1")));
        QVERIFY(a.fake.waitForRequests(2));
        tap(findButton(QStringLiteral("Account")));
        QCOMPARE(a.shell()->selectedTab(), 2);
        tap(findButton(QStringLiteral("Sign out")));
        QVERIFY(waitFor([&] { return a.showsSignIn(); }));

        // What the first shell's screens asked has been answered: from here on only the
        // new shell's requests reach the service.
        QVERIFY(waitFor([&] { return a.calls->endedOnceReplaced(); }));
        a.fake.clearRequests();
        a.fake.replyJson("POST", QStringLiteral("/v1/auth/login"), 200,
                         QJsonObject{{"user_id", "user-2"}, {"name", "Grace"}, {"token", "tok-2"}});
        runTask(a.app->auth()->signIn(QStringLiteral("grace@example.com"), QStringLiteral("secret")));
        QVERIFY(waitFor([&] { return a.shell() && a.shell()->isVisible(); }));
        QCOMPARE(a.shell()->selectedTab(), 0);
        QVERIFY(a.shell()->hub()->isVisible());
        QVERIFY(a.fake.waitForRequests(1 + kOpeningRequests)); // login, then the opening requests
        const auto checkins = a.fake.requests("POST", QStringLiteral("/v1/bequora/checkin"));
        QCOMPARE(checkins.size(), 1);
        QCOMPARE(checkins.first().header("Authorization"), QByteArray("Bearer tok-2"));
        tap(findButton(QStringLiteral("Account")));
        QVERIFY(findLabel(QStringLiteral("Grace"), a.shell()->account()));
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
