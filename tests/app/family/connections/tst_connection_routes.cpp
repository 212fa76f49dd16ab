// The stand-in's connection routes: every account's own share code, connecting by
// another account's code (typed in any case, with or without hyphens), refusals, and
// removing; driven through the family client and the connections list.

#include "fake_service.h"
#include "family/connections.h"
#include "family/track_c_api.h"
#include "support/app_fixture.h"
#include "support/run_task.h"
#include "support/web_outcome.h"

#include <QJsonArray>
#include <QTest>

using standin::FakeService;
using testsupport::outcomeOf;
using testsupport::runTask;

class ConnectionRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void connectByCode();
    void addByCodeThroughTheList();
};

void ConnectionRoutesTest::connectByCode() {
    FakeService fake;
    const standin::Account &ada = fake.standIn().createAccount("Ada", "ada@example.org", "pw-12345678");
    const standin::Account &bo = fake.standIn().createAccount("Bo", "bo@example.org", "pw-12345678");
    TrackCApi adaApi(fake.standIn().issueToken(ada.userId), QUrl(fake.baseUrl()));
    TrackCApi boApi(fake.standIn().issueToken(bo.userId), QUrl(fake.baseUrl()));

    const QString adaCode = runTask(adaApi.myCode()).value("share_code").toString();
    const QString boCode = runTask(boApi.myCode()).value("share_code").toString();
    QVERIFY2(!normalisedShareCode(boCode).isEmpty(), qPrintable(boCode));     // follows the app's rule
    QCOMPARE(runTask(boApi.myCode()).value("share_code").toString(), boCode); // stays the same
    QVERIFY(adaCode != boCode);

    // The lambda drops the reply, so that outcomeOf gets a Task<void>. Its captures live in a
    // temporary closure, so the task has to finish within this statement.
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await adaApi.connect(adaCode, "family", {}); }()),
             QStringLiteral("ApiError: That is your own code."));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await adaApi.connect("KSTR-ZZZZ-ZZZZ", "family", {}); }()),
             QStringLiteral("ApiError: No one has that code."));
    QString joined = boCode;
    joined.remove(QLatin1Char('-'));
    // This call has to succeed before the next one, which is refused because the connection then
    // exists.
    runTask(adaApi.connect(joined, QStringLiteral("friend"), QStringLiteral("Neighbour")));
    QCOMPARE(outcomeOf([&]() -> QCoro::Task<void> { co_await adaApi.connect(boCode, "family", {}); }()),
             QStringLiteral("ApiError: You are already connected."));

    const JsonList connections = runTask(adaApi.connections());
    QCOMPARE(connections.size(), 1);
    const UserConnection c = UserConnection::fromServer(connections.first());
    // The label given on connecting goes first and the account's own name follows in brackets.
    QCOMPARE(c.name, QStringLiteral("Neighbour (Bo)"));
    QCOMPARE(c.type, ConnectionType::friend_);
    // The code went out without hyphens and comes back with them.
    QCOMPARE(c.kestruneCode, boCode);
    // Connecting is one-sided: Bo's own list stays empty.
    QCOMPARE(runTask(boApi.connections()).size(), 0);

    runTask(adaApi.removeConnection(c.id));
    QCOMPARE(runTask(adaApi.connections()).size(), 0);
}

void ConnectionRoutesTest::addByCodeThroughTheList() {
    FakeService fake;
    testsupport::AppFixture app(fake.baseUrl(), Product::kestrune);
    fake.standIn().createAccount("Ada", "ada@example.org", "pw-12345678");
    const standin::Account &bo = fake.standIn().createAccount("Bo", "bo@example.org", "pw-12345678");
    TrackCApi boApi(fake.standIn().issueToken(bo.userId), QUrl(fake.baseUrl()));
    const QString boCode = runTask(boApi.myCode()).value("share_code").toString();

    // Sign-in comes before the holder is read, so that the list works through Ada's client.
    runTask(app.auth()->signIn(QStringLiteral("ada@example.org"), QStringLiteral("pw-12345678")));
    auto list = app.scope->read(connectionsProvider);
    const QString typed = QStringLiteral("  ") + boCode.toLower() + QStringLiteral(" ");
    // An empty text means success; a refusal would come back as the text to show.
    QCOMPARE(runTask(list->addByCode(typed, QString(), ConnectionType::family)), QString());
    // No wait is needed, as the list is already fetched again when addByCode finishes.
    QCOMPARE(list->state().size(), 1);
    QCOMPARE(list->state().first().name, QStringLiteral("Bo"));
    QCOMPARE(list->state().first().userId, bo.userId);
}

QTEST_MAIN(ConnectionRoutesTest)
#include "tst_connection_routes.moc"
