// The SDK's facade without widgets, against the fake study server: which enrolment
// replies enrol (only a 200 whose is_beta_tester is the boolean true), which user id is
// looked up (given, saved, else this installation's own random id), and when the run
// gets its tracker.

#include "beta_sdk/beta_sdk.h"
#include "beta_sdk/engagement_tracker.h"
#include "fake_service.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

using standin::FakeService;
using standin::Reply;
using testsupport::runTask;

namespace {

// The path that the tests script on the fake and then count requests for. The facade is handed
// only an origin and adds this path itself.
const QString kCheck = QStringLiteral("/api/v1/beta/testers/check");

// Gives an origin where nothing listens. Port 0 lets the system pick a free port, and the probe
// gives it up when it is destroyed on return. The port must be read while the probe still listens,
// since a closed server reports port 0.
QString unusedOrigin() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

} // namespace

// Qt Test calls init() before and cleanup() after each test and each data row, so every row starts
// with an empty store and no tracker.
class BetaFacadeTest : public QObject {
    Q_OBJECT

    std::shared_ptr<platform::TestSecureStore> store;

private slots:
    void init() {
        store = std::make_shared<platform::TestSecureStore>();
        platform::SecureStore::setInstance(store);
    }
    // The tracker and the store instance outlive a test object's method. A tracker left over would
    // turn the next initialize() into a no-op and make the hasTracker() checks fail.
    void cleanup() {
        BetaSDK::resetForTests();
        platform::SecureStore::setInstance(nullptr);
    }

    // The refused rows for text, number, missing flag and 201 still carry an id, so only the flag
    // or the status can be what refuses them.
    void onlyAnExact200WithBooleanTrueEnrols_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("enrolled");
        QTest::newRow("true") << 200 << QByteArray(R"({"is_beta_tester": true, "id": "t-1"})") << true;
        QTest::newRow("\"true\" as text") << 200 << QByteArray(R"({"is_beta_tester": "true", "id": "t-1"})") << false;
        QTest::newRow("the number 1") << 200 << QByteArray(R"({"is_beta_tester": 1, "id": "t-1"})") << false;
        QTest::newRow("false") << 200 << QByteArray(R"({"is_beta_tester": false})") << false;
        QTest::newRow("absent") << 200 << QByteArray(R"({"id": "t-1"})") << false;
        // The body is that of the first row, so the status alone decides.
        QTest::newRow("201") << 201 << QByteArray(R"({"is_beta_tester": true, "id": "t-1"})") << false;
        QTest::newRow("404") << 404 << QByteArray(R"({"detail": "no"})") << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false;
        // Valid JSON, but not an object in which a flag could be looked up.
        QTest::newRow("a list") << 200 << QByteArray("[true]") << false;
    }
    void onlyAnExact200WithBooleanTrueEnrols() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, enrolled);
        FakeService fake(FakeService::Fallback::NotFound);
        // Sent as raw text because some bodies are not JSON. The content type says JSON in every
        // row, so "<html>" has to be refused for its content.
        fake.reply("GET", kCheck, Reply::text(status, body, "application/json"));
        const std::optional<QJsonObject> reply = runTask(
            BetaSDK::checkRegistration(fake.origin(), QStringLiteral("JOZ-BTA-A1B2"), QStringLiteral("kestrune")));
        QCOMPARE(reply.has_value(), enrolled);
        // A refused reply is an empty optional, which must not be dereferenced.
        if (enrolled) QCOMPARE(reply->value("id").toString(), QStringLiteral("t-1"));
        const auto sent = fake.requests("GET", kCheck);
        // One request in every row: a refusal is not retried. The check also guards the sent[0]
        // reads below, as a failed QCOMPARE leaves the test.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].queryValue("user_id"), QStringLiteral("JOZ-BTA-A1B2"));
        QCOMPARE(sent[0].queryValue("app_id"), QStringLiteral("kestrune"));
    }

    void anUnreachableServerIsNoEnrolment() {
        const std::optional<QJsonObject> reply =
            runTask(BetaSDK::checkRegistration(unusedOrigin(), QStringLiteral("JOZ-BTA-A1B2"), QStringLiteral("x")));
        // A failed connection gives the same empty optional as a refusal, not an exception, so a
        // caller handles both alike.
        QCOMPARE(reply, std::nullopt);
    }

    // The first call makes the id and saves it; the second has to find it again.
    void installationIdIsRandomAndKept() {
        const QString first = runTask(BetaSDK::resolveUserId());
        QCOMPARE(runTask(BetaSDK::resolveUserId()), first);
        // Read from the store directly, which shows that the id was saved under its key and not
        // merely remembered in memory.
        QCOMPARE(runTask(store->read(betakeys::installationId)), std::optional<QString>(first));
        const QUuid uuid(first);
        QVERIFY(!uuid.isNull());
        QCOMPARE(uuid.version(), QUuid::Random);
        // QUuid parses either case, so the checks above would also pass for an upper-case id.
        QCOMPARE(first, first.toLower());
        // Another installation has another id.
        platform::SecureStore::setInstance(std::make_shared<platform::TestSecureStore>());
        // The new store is empty. An id cached outside the store would come back unchanged here
        // and fail the check.
        QVERIFY(runTask(BetaSDK::resolveUserId()) != first);
    }

    // The rows go down the order of preference, each leaving out one more source. An empty string
    // means that the source is missing.
    void whichIdIsLookedUp_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("expected"); // "installation": this installation's id
        QTest::newRow("the given id") << "JOZ-BTA-GIVE"
                                      << "JOZ-BTA-SAVE"
                                      << "JOZ-BTA-GIVE";
        QTest::newRow("else the saved tester number") << ""
                                                      << "JOZ-BTA-SAVE"
                                                      << "JOZ-BTA-SAVE";
        QTest::newRow("else the installation's id") << ""
                                                    << ""
                                                    << "installation";
    }
    void whichIdIsLookedUp() {
        QFETCH(QString, given);
        QFETCH(QString, saved);
        QFETCH(QString, expected);
        // Saved before initialize(), which reads the store to choose the id.
        if (!saved.isEmpty()) runTask(BetaStorage::saveTesterId(saved));
        FakeService fake(FakeService::Fallback::NotFound);
        // The reply refuses, so the row is only about the id sent, and no tracker may follow.
        fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", false}});
        std::optional<QString> userId;
        // An id that is not given is passed as an empty optional, not as an empty string.
        if (!given.isEmpty()) userId = given;
        runTask(BetaSDK::initialize(fake.origin(), QStringLiteral("bequora"), userId));
        // The random id exists only once initialize() has made it, so the expected value is filled
        // in afterwards. It is read from the store because resolveUserId() could create the id
        // itself and hide that it was never saved.
        if (expected == "installation") expected = *runTask(store->read(betakeys::installationId));
        // value(0) yields a default request if none was sent, so the comparison fails instead of
        // reading past the end.
        QCOMPARE(fake.requests("GET", kCheck).value(0).queryValue("user_id"), expected);
        QVERIFY(!BetaSDK::hasTracker());
    }

    void anEnrolledTesterGetsTheRunsTracker() {
        FakeService fake(FakeService::Fallback::NotFound);
        fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}, {"id", "tester-7"}});
        runTask(BetaSDK::initialize(fake.origin(), QStringLiteral("kestrune"), QStringLiteral("JOZ-BTA-A1B2")));
        EngagementTracker *tracker = BetaSDK::tracker();
        QVERIFY(tracker);
        // The tracker takes the id from the server's reply, "tester-7", not the number that was
        // looked up, "JOZ-BTA-A1B2".
        QCOMPARE(tracker->testerId(), QStringLiteral("tester-7"));
        QCOMPARE(tracker->appId(), QStringLiteral("kestrune"));
        QCOMPARE(tracker->apiBaseUrl(), QUrl(fake.origin()));
        QVERIFY(tracker->started());
        // This desktop has no biometrics: the run has its tracker but no session.
        QVERIFY(!tracker->sessionManager()->session());
        // A second initialisation changes nothing.
        runTask(BetaSDK::initialize(fake.origin(), QStringLiteral("kestrune"), QStringLiteral("JOZ-BTA-ZZZZ")));
        // The same pointer and still one request: the second call stops before any lookup, even
        // though it brings another number.
        QCOMPARE(BetaSDK::tracker(), tracker);
        QCOMPARE(fake.count("GET", kCheck), 1);
    }

    // In each row initialize() has to finish normally and simply leave the run without a tracker.
    void noTrackerWithoutAUsableEnrolment_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the reply's id is not text") << "numeric id";
        QTest::newRow("the reply has no id") << "no id";
        QTest::newRow("the secure store fails") << "store fails";
        QTest::newRow("nothing answers") << "unreachable";
    }
    void noTrackerWithoutAUsableEnrolment() {
        QFETCH(QString, how);
        FakeService fake(FakeService::Fallback::NotFound);
        QString origin = fake.origin();
        if (how == "numeric id") fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}, {"id", 7}});
        if (how == "no id") fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}});
        // The server would enrol this tester, so only the store can be the reason that no tracker
        // appears.
        if (how == "store fails") {
            fake.replyJson("GET", kCheck, 200, QJsonObject{{"is_beta_tester", true}, {"id", "t"}});
            store->setFailing(true);
        }
        if (how == "unreachable") origin = unusedOrigin();
        // No id is given, so the facade must go to the store for one. That is what brings the
        // failing store into play.
        runTask(BetaSDK::initialize(origin, QStringLiteral("bequora")));
        QVERIFY(!BetaSDK::hasTracker());
        // The failure comes while the id is being resolved, before anything is sent.
        if (how == "store fails") QCOMPARE(fake.count(), 0);
    }
};

// A QCoreApplication is enough: it provides the event loop for sockets and tasks without needing a
// display.
QTEST_GUILESS_MAIN(BetaFacadeTest)
#include "tst_beta_facade.moc"
