// The sign-in screen against the fake service: modes, checks before sending, what is
// sent, failures shown, the busy state, results that arrive after the screen closed,
// and the keyboard (the first field first, then Tab through what shows); shown over the
// kept pages of a refused session, its way back to them.

#include "core/failures.h"
#include "core/screens/app_root.h"
#include "core/session_refusal.h"
#include "fake_service.h"
#include "kit/feedback.h"
#include "platform/ui/buttons.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/page.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_field.h"
#include "platform/ui/theme.h"
#include "signin/auth_state.h"
#include "signin/screens/auth_screen.h"
#include "support/client_calls.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace testsupport::ui;

namespace {

const QString kNameEmailPassword = QStringLiteral("Please enter your name, email and a password");
const QString kEmailPassword = QStringLiteral("Please enter your email and password");
const QString kShortPassword = QStringLiteral("Use at least 8 characters for your password");
const QString kLoginPath = QStringLiteral("/v1/auth/login");
const QString kRegisterPath = QStringLiteral("/v1/auth/register");

QJsonObject signedInReply() {
    return QJsonObject{{"user_id", "u-1"}, {"name", "Ann"}, {"email", "ann@example.com"}, {"token", "tok-1"}};
}

// The sign-in screen as the window's root, against the fake service.
class Harness : public testsupport::ScreenFixture {
public:
    explicit Harness(Product product = Product::bequora) : ScreenFixture(Options{.product = product}) {
        screen = setRoot(new AuthScreen);
    }
    platform::ui::BusyButton *submitButton() const { return screen->findChild<platform::ui::BusyButton *>(); }

    QPointer<AuthScreen> screen;
};

void chooseMode(bool signIn) {
    if (signIn) tap(findButton(QStringLiteral("Sign in")));
}

// The application signed in to the stand-in as Ann, with AuthGate at the root and a
// page of typed work above the shell (it asks "Discard your answer?" before it goes);
// then the service refuses the session, and "Sign in" on the page's failure bar shows
// the sign-in page over the pages.
class KeptPages : public testsupport::ScreenFixture {
public:
    static inline const QString kAnswer = QStringLiteral("The blue house on the hill");
    static inline const QString kPassword = QStringLiteral("correct horse");

    KeptPages() : ScreenFixture(Options{.fallback = standin::FakeService::Fallback::StandIn}) {
        signInToStandIn(QStringLiteral("Ann"), QStringLiteral("ann@example.com"), kPassword);
        gate = setRoot(new AuthGate);
        page = open(new platform::ui::Page(QStringLiteral("Your answer")));
        auto *field = new QPlainTextEdit;
        page->setBody(field);
        answer = field;
        platform::ui::setLeaveGuard(page,
                                    {[field] { return !field->toPlainText().isEmpty(); },
                                     QStringLiteral("Discard your answer?"), QStringLiteral("It has not been sent.")});
        typeInto(answer, kAnswer);
        SessionRefusal::instance().standRefused(); // as a 401 to the session's token makes it
        offerSignIn();
    }

    // "Sign in" on a failure bar of the page, while the session stands refused (the
    // bars of the shell's start go first).
    void offerSignIn() {
        window->snackBars()->clearSnackBars();
        showFailure(page, QStringLiteral("Your answer could not be sent."));
        QAbstractButton *signIn = nullptr;
        waitUntil([&] {
            QFrame *bar = window->snackBars()->currentBar();
            return bar && (signIn = findButton(QStringLiteral("Sign in"), bar));
        });
        tap(signIn);
    }
    AuthScreen *signInPage() const { return qobject_cast<AuthScreen *>(gate->signInPage()); }
    platform::ui::AlertDialog *question() const { return overlay<platform::ui::AlertDialog>(); }
    // Someone else asks for an account: the page's question shows.
    bool registerSomeoneElse() {
        AuthScreen *p = signInPage();
        tap(findButton(QStringLiteral("Create account"), p));
        typeInto(findField(QStringLiteral("Your Name"), p), QStringLiteral("Grace"));
        typeInto(findField(QStringLiteral("Email"), p), QStringLiteral("grace@example.com"));
        typeInto(findField(QStringLiteral("Password"), p), kPassword);
        tap(findButton(QStringLiteral("Get Started"), p));
        return waitUntil([&] { return question() != nullptr; }) &&
               question()->title() == QStringLiteral("Discard your answer?");
    }
    // ... and "Keep editing" keeps the typed work: nothing is sent.
    bool registerSomeoneElseAndKeepEditing() {
        if (!registerSomeoneElse()) return false;
        tap(findButton(QStringLiteral("Keep editing"), question()));
        return waitUntil([&] { return navigator()->topOverlay() == signInPage(); }) &&
               fake.count("POST", kRegisterPath) == 0;
    }
    void signInAs(const QString &email) {
        typeInto(findField(QStringLiteral("Email"), signInPage()), email);
        typeInto(findField(QStringLiteral("Password"), signInPage()), kPassword);
        tap(findButton(QStringLiteral("Sign In"), signInPage()));
    }
    bool backOnThePages() const { return !gate->signInPage() && !navigator()->topOverlay() && isShown(answer); }

    AuthGate *gate = nullptr;
    QPointer<platform::ui::Page> page;
    QPointer<QPlainTextEdit> answer;
};

} // namespace

class TestSignIn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { platform::ui::Theme::apply(QColor(0x8A5A2B), platform::ui::Brightness::Light); }

    void opensInRegisterMode() {
        Harness h;
        QVERIFY(h.screen->isRegisterMode());
        for (const QString label : {"Your Name", "Email", "Password", "Invite code"})
            QVERIFY2(findField(label), qPrintable(label));
        QVERIFY(findButton(QStringLiteral("Get Started")));
        QVERIFY(!findButton(QStringLiteral("Sign In")));
        QVERIFY(findButton(QStringLiteral("Create account"))->isChecked());
        QVERIFY(!findButton(QStringLiteral("Sign in"))->isChecked());
        QCOMPARE(findField(QStringLiteral("Password"))->echoMode(), QLineEdit::Password);

        const QStringList texts{
            "Bequora \u2014 Calmera",
            "Your life, in your own words and voice, for the people after you.",
            "At least 8 characters",
            "Bequora \u2014 Calmera is invitation-only for now",
            "Your memories are encrypted and private.\nOnly you control who sees them.",
            "AI-guided journaling",
            "Family tree & vault",
            "Encrypted time capsules",
            "Digital Self that remembers you",
            "Bequora \u2014 your voice for generations",
        };
        for (const QString &text : texts) QVERIFY2(findLabel(text), qPrintable(text));
    }

    void kestruneProductNamesItself() {
        Harness h(Product::kestrune);
        QVERIFY(findLabel(QStringLiteral("Kestrune")));
        QVERIFY(findLabel(QStringLiteral("Preserve your memories and your bequora.")));
        QVERIFY(findLabel(QStringLiteral("Kestrune is invitation-only for now")));
    }

    void switchingModesKeepsWhatWasTyped() {
        Harness h;
        typeInto(findField(QStringLiteral("Your Name")), QStringLiteral("Ann"));
        typeInto(findField(QStringLiteral("Email")), QStringLiteral("ann@example.com"));
        typeInto(findField(QStringLiteral("Password")), QStringLiteral("secret-pass"));
        typeInto(findField(QStringLiteral("Invite code")), QStringLiteral("INV-1"));

        tap(findButton(QStringLiteral("Sign in")));
        QVERIFY(!h.screen->isRegisterMode());
        QVERIFY(!findField(QStringLiteral("Your Name")));
        QVERIFY(!findField(QStringLiteral("Invite code")));
        QVERIFY(!findLabel(QStringLiteral("At least 8 characters")));
        QVERIFY(!findLabel(QStringLiteral("Bequora \u2014 Calmera is invitation-only for now")));
        QVERIFY(findButton(QStringLiteral("Sign In")));
        QVERIFY(!findButton(QStringLiteral("Get Started")));
        QCOMPARE(findField(QStringLiteral("Email"))->text(), QStringLiteral("ann@example.com"));
        QCOMPARE(findField(QStringLiteral("Password"))->text(), QStringLiteral("secret-pass"));

        tap(findButton(QStringLiteral("Create account")));
        QVERIFY(h.screen->isRegisterMode());
        QCOMPARE(findField(QStringLiteral("Your Name"))->text(), QStringLiteral("Ann"));
        QCOMPARE(findField(QStringLiteral("Invite code"))->text(), QStringLiteral("INV-1"));
        QVERIFY(findLabel(QStringLiteral("At least 8 characters")));
        QVERIFY(findButton(QStringLiteral("Get Started")));
        QCOMPARE(h.fake.count(), 0);
    }

    void missingOrShortInputSendsNothing_data() {
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("register, nothing") << false << ""
                                           << ""
                                           << "" << kNameEmailPassword;
        QTest::newRow("register, blank name") << false << "   "
                                              << "ann@example.com"
                                              << "long-enough" << kNameEmailPassword;
        QTest::newRow("register, no email") << false << "Ann"
                                            << ""
                                            << "long-enough" << kNameEmailPassword;
        QTest::newRow("register, blank email") << false << "Ann"
                                               << "   "
                                               << "long-enough" << kNameEmailPassword;
        QTest::newRow("register, no password") << false << "Ann"
                                               << "ann@example.com"
                                               << "" << kNameEmailPassword;
        QTest::newRow("register, seven characters") << false << "Ann"
                                                    << "ann@example.com"
                                                    << "1234567" << kShortPassword;
        QTest::newRow("sign in, no email") << true << ""
                                           << ""
                                           << "pw" << kEmailPassword;
        QTest::newRow("sign in, blank email") << true << ""
                                              << "  "
                                              << "pw" << kEmailPassword;
        QTest::newRow("sign in, no password") << true << ""
                                              << "ann@example.com"
                                              << "" << kEmailPassword;
    }
    void missingOrShortInputSendsNothing() {
        QFETCH(bool, signIn);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, message);
        Harness h;
        const testsupport::ClientCalls calls(authProvider); // the sign-in requests (support/client_calls.h)
        typeInto(findField(QStringLiteral("Your Name")), name);
        chooseMode(signIn);
        typeInto(findField(QStringLiteral("Email")), email);
        typeInto(findField(QStringLiteral("Password")), password);

        tap(findButton(signIn ? QStringLiteral("Sign In") : QStringLiteral("Get Started")));
        QCOMPARE(h.window->snackBarText(), message);
        QVERIFY(!h.screen->isBusy());
        QVERIFY(waitFor([&] { return calls.ended(); })); // a request would have been answered
        QCOMPARE(h.fake.count(), 0);
        QCOMPARE(h.snackBars(), QStringList{message});
    }

    void sendsWhatTheServiceExpects_data() {
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("sign in: trimmed email, one-character password")
            << true << ""
            << "  ann@example.com  "
            << "x"
            << "" << false << kLoginPath << QJsonObject{{"email", "ann@example.com"}, {"password", "x"}};
        QTest::newRow("sign in: blank-only password as typed, name not looked at")
            << true << "   "
            << "ann@example.com"
            << "   "
            << "" << false << kLoginPath << QJsonObject{{"email", "ann@example.com"}, {"password", "   "}};
        QTest::newRow("sign in from the password field's Enter")
            << true << ""
            << "ann@example.com"
            << "pw"
            << "" << true << kLoginPath << QJsonObject{{"email", "ann@example.com"}, {"password", "pw"}};
        QTest::newRow("register: trimmed name, eight blanks, no invite")
            << false << "  Ann  "
            << "ann@example.com"
            << "        "
            << "" << false << kRegisterPath
            << QJsonObject{{"name", "Ann"}, {"email", "ann@example.com"}, {"password", "        "}};
        QTest::newRow("register: blank invite code is left out")
            << false << "Ann"
            << "ann@example.com"
            << "12345678"
            << "   " << false << kRegisterPath
            << QJsonObject{{"name", "Ann"}, {"email", "ann@example.com"}, {"password", "12345678"}};
        QTest::newRow("register: trimmed invite code, by Enter")
            << false << "Ann"
            << "ann@example.com"
            << "12345678"
            << "  INV-7 " << true << kRegisterPath
            << QJsonObject{
                   {"name", "Ann"}, {"email", "ann@example.com"}, {"password", "12345678"}, {"invite_code", "INV-7"}};
    }
    void sendsWhatTheServiceExpects() {
        QFETCH(bool, signIn);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, invite);
        QFETCH(bool, byEnter);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        Harness h;
        h.fake.replyJson("POST", path, 200, signedInReply());
        typeInto(findField(QStringLiteral("Your Name")), name);
        typeInto(findField(QStringLiteral("Invite code")), invite);
        chooseMode(signIn);
        typeInto(findField(QStringLiteral("Email")), email);
        typeInto(findField(QStringLiteral("Password")), password);

        if (byEnter) pressEnter(findField(QStringLiteral("Password")));
        else tap(findButton(signIn ? QStringLiteral("Sign In") : QStringLiteral("Get Started")));
        QVERIFY(waitFor([&] { return h.app->auth()->state().isLoggedIn; }));
        QCOMPARE(h.fake.count(), 1);
        QCOMPARE(h.fake.lastRequest().path, path);
        QCOMPARE(h.fake.lastRequest().json().toObject(), body);
        QVERIFY(h.snackBars().isEmpty());
        QVERIFY(!h.screen->isBusy());
    }

    // The invite code is the form's last field: Enter there registers, as the button
    // does (and with the same checks: a short password sends nothing).
    void enterInTheInviteCodeSubmits_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("sent");
        QTest::newRow("registers") << "12345678" << true;
        QTest::newRow("short password: checked first") << "1234567" << false;
    }
    void enterInTheInviteCodeSubmits() {
        QFETCH(QString, password);
        QFETCH(bool, sent);
        Harness h;
        h.fake.replyJson("POST", kRegisterPath, 200, signedInReply());
        typeInto(findField(QStringLiteral("Your Name")), QStringLiteral("Ann"));
        typeInto(findField(QStringLiteral("Email")), QStringLiteral("ann@example.com"));
        typeInto(findField(QStringLiteral("Password")), password);
        typeInto(findField(QStringLiteral("Invite code")), QStringLiteral("INV-7"));
        pressEnter(findField(QStringLiteral("Invite code")));
        if (sent) {
            QVERIFY(waitFor([&] { return h.app->auth()->state().isLoggedIn; }));
            QCOMPARE(h.fake.count(), 1);
            QCOMPARE(h.fake.lastRequest().json().toObject().value("invite_code"), QJsonValue("INV-7"));
        } else {
            QVERIFY(waitFor([&] { return h.snackBars() == QStringList{kShortPassword}; }));
            QCOMPARE(h.fake.count(), 0);
        }
    }

    // The keyboard: the screen opens in its first field, and Tab visits only what one
    // can see, in the order it shows, round to where it began; each stop shows that it
    // has the focus (it looks plainly unlike itself without it). In sign-in mode the
    // hidden fields are no stops; the mode is one stop, its chosen segment, as a group
    // of choices is (the arrow keys choose the other).
    void tabVisitsWhatShowsFromTheFirstField_data() {
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<QStringList>("stops");
        QTest::newRow("create account") << false << QStringList{"Your Name",   "Email",       "Password",
                                                                "Invite code", "Get Started", "Create account"};
        QTest::newRow("sign in") << true << QStringList{"Email", "Password", "Sign In", "Sign in"};
    }
    void tabVisitsWhatShowsFromTheFirstField() {
        QFETCH(bool, signIn);
        QFETCH(QStringList, stops);
        Harness h;
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(),
                                  static_cast<QWidget *>(findField(QStringLiteral("Your Name"))),
                                  testsupport::kPatienceMs);
        if (signIn) {
            tap(findButton(QStringLiteral("Sign in")));
            findField(QStringLiteral("Email"))->setFocus(Qt::TabFocusReason);
        }
        const auto name = [](QWidget *w) {
            if (auto *field = qobject_cast<platform::ui::TextField *>(w->parentWidget())) return field->label();
            if (auto *button = qobject_cast<QAbstractButton *>(w)) return shownButtonText(button->text());
            return QString::fromLatin1(w->metaObject()->className());
        };
        const auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        QWidget *start = QApplication::focusWidget();
        QStringList visited;
        for (QWidget *stop = start; stop && visited.size() <= stops.size();) {
            visited << name(stop);
            QVERIFY2(isShown(stop), qPrintable(visited.last()));
            const QImage focused = stop->grab().toImage();
            QTest::keyClick(stop, Qt::Key_Tab);
            settle();
            const QImage plain = stop->grab().toImage();
            int changed = 0;
            for (int y = 0; y < focused.height(); ++y)
                for (int x = 0; x < focused.width(); ++x)
                    if (distance(focused.pixelColor(x, y), plain.pixelColor(x, y)) >= 90) ++changed;
            QVERIFY2(changed >= 2 * stop->height(), qPrintable(visited.last() + QStringLiteral(": no focus seen")));
            stop = QApplication::focusWidget();
            if (stop == start) break;
        }
        QCOMPARE(visited, stops);
    }

    // A person who signs in again (their e-mail given) starts in the password.
    void signingInAgainStartsInThePassword() {
        testsupport::ScreenFixture f;
        auto *page = new AuthScreen;
        page->returnTo(QStringLiteral("ann@example.com"), {});
        f.setRoot(page);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(),
                                  static_cast<QWidget *>(findField(QStringLiteral("Password"))),
                                  testsupport::kPatienceMs);
        QCOMPARE(findField(QStringLiteral("Email"))->text(), QStringLiteral("ann@example.com"));
    }

    void authFailureIsShownAndFieldsKept_data() {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QString>("message");
        QTest::newRow("server detail") << false << QStringLiteral("Wrong email or password.");
        QTest::newRow("no answer") << true << QStringLiteral("Could not reach Kestrune. Check your connection.");
    }
    void authFailureIsShownAndFieldsKept() {
        QFETCH(bool, dropped);
        QFETCH(QString, message);
        Harness h;
        if (dropped) h.fake.dropConnection("POST", kLoginPath);
        else h.fake.replyDetail("POST", kLoginPath, 401, message);
        chooseMode(true);
        typeInto(findField(QStringLiteral("Email")), QStringLiteral("ann@example.com"));
        typeInto(findField(QStringLiteral("Password")), QStringLiteral("not-it"));
        tap(findButton(QStringLiteral("Sign In")));

        QVERIFY(waitFor([&] { return !h.screen->isBusy(); }));
        QCOMPARE(h.snackBars(), QStringList{message});
        QCOMPARE(findField(QStringLiteral("Email"))->text(), QStringLiteral("ann@example.com"));
        QCOMPARE(findField(QStringLiteral("Password"))->text(), QStringLiteral("not-it"));
        QVERIFY(findButton(QStringLiteral("Sign In"))->isEnabled());
        QVERIFY(!h.app->auth()->state().isLoggedIn);
    }

    void otherFailureOnlyEndsBusy() {
        Harness h;
        h.fake.replyJson("POST", kRegisterPath, 200, QJsonArray{1, 2}); // not a JSON object
        typeInto(findField(QStringLiteral("Your Name")), QStringLiteral("Ann"));
        typeInto(findField(QStringLiteral("Email")), QStringLiteral("ann@example.com"));
        typeInto(findField(QStringLiteral("Password")), QStringLiteral("12345678"));
        tap(findButton(QStringLiteral("Get Started")));
        QVERIFY(h.screen->isBusy());

        QVERIFY(waitFor([&] { return !h.screen->isBusy(); }));
        QCOMPARE(h.fake.count(), 1);
        QVERIFY(h.snackBars().isEmpty());
        QVERIFY(findButton(QStringLiteral("Get Started"))->isEnabled());
        QVERIFY(!h.app->auth()->state().isLoggedIn);
    }

    void busyDisablesTheButtonAndSendsOnce() {
        Harness h;
        standin::FakeService::Timing held;
        held.held = true;
        h.fake.replyDetail("POST", kLoginPath, 401, QStringLiteral("Wrong email or password."), held);
        chooseMode(true);
        typeInto(findField(QStringLiteral("Email")), QStringLiteral("ann@example.com"));
        typeInto(findField(QStringLiteral("Password")), QStringLiteral("pw"));
        tap(findButton(QStringLiteral("Sign In")));

        QVERIFY(h.screen->isBusy());
        platform::ui::BusyButton *button = h.submitButton();
        QVERIFY(button->isBusy());
        QVERIFY(!button->isEnabled());
        QVERIFY(button->spinner()->isVisible());
        QCOMPARE(button->spinner()->color(), QColor(Qt::white));
        tap(button);
        pressEnter(findField(QStringLiteral("Password")));
        QVERIFY(waitFor([&] { return h.fake.heldCount() == 1; }));
        QVERIFY(h.screen->isBusy());
        h.fake.releaseHeld();

        QVERIFY(waitFor([&] { return !h.screen->isBusy(); }));
        QVERIFY(button->isEnabled());
        QVERIFY(!button->spinner()->isVisible());
        QCOMPARE(h.fake.count("POST", kLoginPath), 1);
    }

    // ---- over the pages of a refused session

    // The sign-in page over the kept pages of a refused session has a way back to them
    // (its back arrow, Escape, Alt+Left), also after someone else asked for an account
    // and "Keep editing" kept the typed work: the pages show again, still signed out,
    // with the typed work to read and copy and the keyboard in it; the session stands
    // refused (the shell's bar), and the bar's "Sign in" shows the sign-in page again.
    void theSignInPageOverKeptPagesLeadsBackToThem_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("keptEditing");
        for (const char *way : {"Escape", "back arrow", "Alt+Left"})
            QTest::newRow(qPrintable(QStringLiteral("%1, after Keep editing").arg(QLatin1String(way))))
                << QString::fromLatin1(way) << true;
        QTest::newRow("Escape at once") << "Escape" << false;
    }
    void theSignInPageOverKeptPagesLeadsBackToThem() {
        QFETCH(QString, way);
        QFETCH(bool, keptEditing);
        KeptPages k;
        AuthScreen *signIn = k.signInPage();
        QVERIFY(signIn && isShown(signIn));
        QVERIFY(!k.app->auth()->state().isLoggedIn);
        if (keptEditing) QVERIFY(k.registerSomeoneElseAndKeepEditing());
        QWidget *back = signIn->appBar()->backButton();
        QVERIFY(isShown(back));

        if (way == QLatin1String("Escape")) QTest::keyClick(k.window->root()->windowHandle(), Qt::Key_Escape);
        else if (way == QLatin1String("back arrow")) tap(back);
        else pressKey(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
        QVERIFY(k.waitUntil([&] { return k.backOnThePages(); }));
        QVERIFY(k.page);
        QVERIFY(!k.app->auth()->state().isLoggedIn);
        QCOMPARE(k.answer->toPlainText(), KeptPages::kAnswer);
        k.answer->selectAll();
        k.answer->copy();
        QCOMPARE(QApplication::clipboard()->text(), KeptPages::kAnswer);
        // The keyboard is in the answer: a space goes on with it (it closes nothing).
        QCOMPARE(QApplication::focusWidget(), k.answer.data());
        k.answer->moveCursor(QTextCursor::End);
        typeAtFocus(k.page, QStringLiteral(" "));
        settle();
        QVERIFY(!k.question());
        QCOMPARE(k.answer->toPlainText(), KeptPages::kAnswer + QStringLiteral(" "));

        // The session stands refused there: the refused bar shows (also once the page
        // went), and its "Sign in" shows the sign-in page again, for the same person.
        QVERIFY(SessionRefusal::instance().isRefused());
        k.navigator()->popRoute(k.page); // (by code: no question)
        QVERIFY(k.waitUntil([&] { return isShown(k.gate->refusedBar()); }));
        tap(findButton(QStringLiteral("Sign in"), k.gate->refusedBar()));
        QVERIFY(k.signInPage() && isShown(k.signInPage()));
        QVERIFY(!k.signInPage()->isRegisterMode());
        QCOMPARE(findField(QStringLiteral("Email"), k.signInPage())->text(), QStringLiteral("ann@example.com"));
    }

    // Back on the kept pages by the sign-in page's way back, the kept page on top says
    // that the person is signed out before anything fails: the refused bar with its
    // "Sign in" lies above it (while the sign-in page showed, that covered it), and its
    // "Sign in" shows the sign-in page again, over the page and the bar.
    void theKeptPageShowsTheRefusedBar_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("the back arrow") << "back arrow";
    }
    void theKeptPageShowsTheRefusedBar() {
        QFETCH(QString, way);
        KeptPages k;
        QWidget *bar = k.gate->refusedBar();
        QVERIFY(k.signInPage() && isShown(k.signInPage()));
        QVERIFY(k.navigator()->isCovered(bar));
        if (way == QLatin1String("Escape")) QTest::keyClick(k.window->root()->windowHandle(), Qt::Key_Escape);
        else tap(k.signInPage()->appBar()->backButton());
        QVERIFY(k.waitUntil([&] { return k.backOnThePages(); }));
        QCOMPARE(k.navigator()->currentPage(), k.page.data());
        QVERIFY(!k.app->auth()->state().isLoggedIn);

        QVERIFY(k.waitUntil([&] { return isShown(bar); }));
        QVERIFY(!k.navigator()->isCovered(bar));
        QVERIFY(findLabel(SessionRefusal::text(), bar));
        // Above the kept page, whole in the window.
        const QRect shownBar = rectInWindow(bar);
        QVERIFY2(shownBar.bottom() < rectInWindow(k.page).top(),
                 qPrintable(QStringLiteral("the bar ends at %1, the page starts at %2")
                                .arg(shownBar.bottom())
                                .arg(rectInWindow(k.page).top())));
        QVERIFY(bar->window()->rect().contains(shownBar));
        QAbstractButton *signIn = findButton(QStringLiteral("Sign in"), bar);
        QVERIFY(signIn);

        tap(signIn);
        QVERIFY(k.waitUntil([&] { return k.signInPage() && isShown(k.signInPage()); }));
        QVERIFY(k.navigator()->isCovered(bar) && k.navigator()->isCovered(k.page));
        QCOMPARE(findField(QStringLiteral("Email"), k.signInPage())->text(), QStringLiteral("ann@example.com"));
    }

    // After the way back, "Sign in" on a failure bar shows the sign-in page again; the
    // same person signing in is back on their page with the typed work, and nothing
    // stands refused any more.
    void signingInAfterTheWayBackReturnsToThePages() {
        KeptPages k;
        QVERIFY(k.registerSomeoneElseAndKeepEditing());
        QTest::keyClick(k.window->root()->windowHandle(), Qt::Key_Escape);
        QVERIFY(k.waitUntil([&] { return k.backOnThePages(); }));
        k.offerSignIn();
        QVERIFY(k.signInPage() && isShown(k.signInPage()));
        k.signInAs(QStringLiteral("ann@example.com"));
        QVERIFY(k.waitUntil([&] { return k.backOnThePages() && k.app->auth()->state().isLoggedIn; }));
        QCOMPARE(k.answer->toPlainText(), KeptPages::kAnswer);
        QVERIFY(!SessionRefusal::instance().isRefused());
        QVERIFY(k.gate->refusedBar()->isHidden());
        QCOMPARE(k.navigator()->pageCount(), 2);
    }

    // Going back while the sign-in request is out: the pages show at once; when the
    // reply comes the person is signed in on them, and nothing stands refused.
    void goingBackWhileSigningInKeepsThePages() {
        KeptPages k;
        k.fake.respond("POST", kLoginPath,
                       [&k](const standin::ReceivedRequest &request) {
                           standin::ReceivedRequest answered = request;
                           return k.fake.standIn().handle(answered);
                       },
                       {.held = true});
        k.signInAs(QStringLiteral("ann@example.com"));
        QVERIFY(k.waitUntil([&] { return k.fake.heldCount() == 1; }));
        QVERIFY(k.signInPage()->isBusy());
        QTest::keyClick(k.window->root()->windowHandle(), Qt::Key_Escape);
        QVERIFY(k.waitUntil([&] { return k.backOnThePages(); }));
        QCOMPARE(k.fake.releaseHeld(), 1);
        QVERIFY(k.waitUntil([&] { return k.app->auth()->state().isLoggedIn; }));
        settle();
        QVERIFY(k.backOnThePages());
        QCOMPARE(k.answer->toPlainText(), KeptPages::kAnswer);
        QVERIFY(!SessionRefusal::instance().isRefused());
        QVERIFY(k.gate->refusedBar()->isHidden());
    }

    // Every page closed (as on signing out) while the question about the typed work is
    // out: the sign-in page goes, and nothing is sent or shown.
    void closingWhileTheQuestionIsOutSendsNothing() {
        KeptPages k;
        const testsupport::ClientCalls calls(authProvider); // the sign-in requests (support/client_calls.h)
        QVERIFY(k.registerSomeoneElse());
        QPointer<AuthScreen> page = k.signInPage();
        k.window->snackBars()->clearSnackBars();
        k.closeScreens();
        QVERIFY(waitFor([&] { return page.isNull() && !k.answer; }));
        QVERIFY(waitFor([&] { return calls.ended(); })); // a request would have been answered
        QCOMPARE(k.fake.count("POST", kRegisterPath), 0);
        QVERIFY(!k.window->snackBars()->isShowing());
    }

    void resultAfterCloseIsDropped() {
        Harness h;
        const testsupport::ClientCalls calls(authProvider); // the sign-in requests (support/client_calls.h)
        standin::FakeService::Timing held;
        held.held = true;
        h.fake.replyJson("POST", kLoginPath, 200, signedInReply(), held);
        chooseMode(true);
        typeInto(findField(QStringLiteral("Email")), QStringLiteral("ann@example.com"));
        typeInto(findField(QStringLiteral("Password")), QStringLiteral("pw"));
        tap(findButton(QStringLiteral("Sign In")));
        QVERIFY(h.screen->isBusy());

        // The gate replaces the screen while the request runs.
        h.navigator()->setRoot(new QLabel(QStringLiteral("Shell")));
        QVERIFY(waitFor([&] { return h.screen.isNull(); }));
        QVERIFY(waitFor([&] { return h.fake.heldCount() == 1; }));
        h.fake.releaseHeld(); // the answer comes once the screen is gone
        QVERIFY(waitFor([&] { return h.app->auth()->state().isLoggedIn; }));
        QVERIFY(waitFor([&] { return calls.ended(); })); // the request's step has ended
        QVERIFY(h.snackBars().isEmpty());
    }

    void failureAfterCloseShowsNothing() {
        Harness h;
        const testsupport::ClientCalls calls(authProvider); // the sign-in requests (support/client_calls.h)
        standin::FakeService::Timing held;
        held.held = true;
        h.fake.replyDetail("POST", kLoginPath, 401, QStringLiteral("Wrong email or password."), held);
        chooseMode(true);
        typeInto(findField(QStringLiteral("Email")), QStringLiteral("ann@example.com"));
        typeInto(findField(QStringLiteral("Password")), QStringLiteral("pw"));
        tap(findButton(QStringLiteral("Sign In")));
        QVERIFY(waitFor([&] { return h.fake.count() == 1; }));

        h.closeScreens();
        QVERIFY(waitFor([&] { return h.screen.isNull(); }));
        QVERIFY(calls.running());                        // the request whose answer is held
        QCOMPARE(h.fake.releaseHeld(), 1);               // the answer comes once the screen is gone
        QVERIFY(waitFor([&] { return calls.ended(); })); // and has been handled
        QVERIFY(h.snackBars().isEmpty());
    }
};

QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
