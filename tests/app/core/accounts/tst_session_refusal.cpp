// Only a refusal of the token in use refuses the session: a 401 to a request sent
// with an earlier session's token and answered after another person signed in, after
// a sign-out, or after the same person signed in anew, leaves the session now alone;
// a 401 to the token in use refuses it, also in the application, where no bar shows
// over the next person's shell.

#include "app/core/accounts/shared_device.h"
#include "app/memories/kestrune_options.h"
#include "core/local_storage.h"
#include "core/screens/app_root.h"
#include "core/session_refusal.h"
#include "core/web_client.h"
#include "fake_service.h"
#include "memories/screens/kestrune_shell.h"
#include "signin/auth_state.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QTest>

using testsupport::runTask;
using namespace testsupport::ui;
using namespace accountstest;

namespace {

// The outcome of a request of `client` to `path`.
QString outcomeOfGet(WebClient &client, const QString &path) {
    return testsupport::outcomeOf([&]() -> QCoro::Task<void> {
        QString asked = path;
        co_await client.getMap(std::move(asked));
    }());
}

} // namespace

class SessionRefusalTest : public QObject {
    Q_OBJECT

private slots:
    void init() { SessionRefusal::instance().reset(); }

    void onlyARefusalOfTheTokenInUseRefuses_data();
    void onlyARefusalOfTheTokenInUseRefuses();
    void aLateRefusalLeavesTheNextPersonsBarHidden();
};

void SessionRefusalTest::onlyARefusalOfTheTokenInUseRefuses_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("refused");
    QTest::newRow("still Ada's session") << "nothing" << true;
    QTest::newRow("Grace signed in") << "Grace" << false;
    QTest::newRow("Ada signed out") << "sign out" << false;
    QTest::newRow("Ada signed in again") << "Ada" << false;
}

// A 401 to a request sent with Ada's token refuses the session only while that token
// is the one in use; a 401 to the token in use then refuses the new session.
void SessionRefusalTest::onlyARefusalOfTheTokenInUseRefuses() {
    QFETCH(QString, meanwhile);
    QFETCH(bool, refused);
    SharedDevice d;
    d.signInAs(kAda);
    const QString adasToken = d.token();
    d.fake.replyDetail("GET", "/v1/late", 401, SessionRefusal::text(), {.held = true});
    WebClient adas(ClientPolicy{}, QUrl(d.fake.baseUrl()), adasToken);
    QCoro::Task<JsonMap> call = adas.getMap(QStringLiteral("/late"));
    QVERIFY(QTest::qWaitFor([&] { return d.fake.heldCount() == 1; }, testsupport::kPatienceMs));

    if (meanwhile == "Grace") d.signInAs(kGrace);
    else if (meanwhile == "sign out") d.signOut();
    else if (meanwhile == "Ada") d.signInAs(kAda);
    SessionRefusal::instance().reset(); // as the auth gate does for a new session
    d.fake.releaseHeld();
    QCOMPARE(testsupport::outcomeOf([&]() -> QCoro::Task<void> { co_await std::move(call); }()),
             QStringLiteral("ApiError: ") + SessionRefusal::text());
    QCOMPARE(SessionRefusal::instance().isRefused(), refused);

    if (!d.app.auth()->state().isLoggedIn) return;
    d.fake.replyDetail("GET", "/v1/now", 401, SessionRefusal::text());
    WebClient current(ClientPolicy{}, QUrl(d.fake.baseUrl()), d.token());
    QVERIFY(outcomeOfGet(current, QStringLiteral("/now")).startsWith(QStringLiteral("ApiError")));
    QVERIFY(SessionRefusal::instance().isRefused());
}

// In the application: a request of Ada's is out when she signs out and Grace signs
// in; its late refusal puts no bar over Grace's shell.
void SessionRefusalTest::aLateRefusalLeavesTheNextPersonsBarHidden() {
    testsupport::ScreenFixture f(testsupport::kestruneOptions());
    scriptSignIns(f.fake);
    f.fake.replyJson("GET", "/v1/memories/", 200, QJsonArray{});
    runTask(f.app->auth()->signIn(kAda.email, kPassword));
    runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
    auto *gate = f.setRoot(new AuthGate);
    QVERIFY(f.waitUntil([&] { return gate->findChild<KestruneShell *>() != nullptr; }));
    f.fake.replyDetail("GET", "/v1/late", 401, SessionRefusal::text(), {.held = true});
    WebClient adas(ClientPolicy{}, QUrl(f.fake.baseUrl()), f.app->auth()->state().token);
    QCoro::Task<JsonMap> call = adas.getMap(QStringLiteral("/late"));
    QVERIFY(QTest::qWaitFor([&] { return f.fake.heldCount() == 1; }, testsupport::kPatienceMs));

    runTask(f.app->auth()->signOut());
    runTask(f.app->auth()->signIn(kGrace.email, kPassword));
    runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 5));
    KestruneShell *shell = nullptr;
    QVERIFY(f.waitUntil([&] { return (shell = gate->findChild<KestruneShell *>()) && isShown(shell); }));
    f.fake.releaseHeld();
    QVERIFY(testsupport::outcomeOf([&]() -> QCoro::Task<void> { co_await std::move(call); }()).startsWith("ApiError"));
    // The late refusal has been dealt with (the call ended with it): only what it posted
    // is left to run.
    settle();
    QVERIFY(!SessionRefusal::instance().isRefused());
    QVERIFY(!isShown(gate->refusedBar()));
}

QTEST_MAIN(SessionRefusalTest)
#include "tst_session_refusal.moc"
