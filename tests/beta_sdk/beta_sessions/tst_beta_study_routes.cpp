// The stand-in's study server, as the SDK meets it: an enrolment check, an identity
// check with a picture from a test camera, a session that ends and is posted, and a
// run of the upload service; then what the stand-in says it received.

#include "beta_sdk/beta_api.h"
#include "beta_sdk/session_manager.h"
#include "beta_sdk/sync_service.h"
#include "fake_service.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using standin::FakeService;
using testsupport::runTask;

namespace {

// The SDK's parts run here against the fake server's own study routes, with no scripted replies,
// so both sides must agree on paths and formats. The id from the enrolment check goes to the gate
// and the session manager, the opened session's id goes into the recorded events, and the upload
// service sends those from the local buffer. The server's tally is then compared with what was
// sent. The device classes answer at once and always succeed, so a failure points to the exchange
// with the server.
class PassingAuth final : public LocalAuthentication {
public:
    QCoro::Task<bool> canCheckBiometrics() override { co_return true; }
    QCoro::Task<bool> isDeviceSupported() override { co_return true; }
    QCoro::Task<bool> authenticate(BiometricPromptOptions) override { co_return true; }
};

// Offers one front camera and returns four fixed bytes as its picture, so the server's check can't
// depend on a real image.
class OneCamera final : public SelfieCamera {
public:
    QCoro::Task<QList<CameraDescription>> availableCameras() override {
        co_return QList<CameraDescription>{{QStringLiteral("front"), true}};
    }
    QCoro::Task<std::optional<QByteArray>> takePicture(CameraDescription) override {
        co_return std::optional<QByteArray>(QByteArray("jpeg"));
    }
};

} // namespace

class BetaStudyRoutesTest : public QObject {
    Q_OBJECT

private slots:
    // The expected id carries over the last part of the tester number: JOZ-BTA-AB12 gives
    // tester-AB12. The same number in lower case isn't enrolled, so the match depends on case.
    void enrolment_data() {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("testerId"); // empty: not enrolled
        QTest::newRow("tester number") << "JOZ-BTA-AB12"
                                       << "tester-AB12";
        QTest::newRow("lower case") << "joz-bta-ab12"
                                    << "";
        QTest::newRow("device id") << "0b6a2cf2-6b33-5c3c-9d4c-1f0e54ba4e3d"
                                   << "";
    }
    void enrolment() {
        QFETCH(QString, userId);
        QFETCH(QString, testerId);
        FakeService fake;
        BetaApi api{QUrl(fake.origin())};
        const std::optional<QJsonObject> enrolled =
            BetaApi::enrolmentOf(runTask(api.checkTester(userId, QStringLiteral("bequora"))));
        // An absent enrolment becomes an empty string, which lets one comparison serve both kinds
        // of row.
        QCOMPARE(enrolled ? enrolled->value("id").toString() : QString(), testerId);
    }

    void aSessionAndItsEvents() {
        FakeService fake;
        platform::ScopedService<LocalAuthentication, PassingAuth> auth;
        platform::ScopedService<SelfieCamera, OneCamera> camera;
        const QUrl base(fake.origin());
        BetaApi api{base};
        const QString testerId =
            BetaApi::enrolmentOf(runTask(api.checkTester("JOZ-BTA-AB12", "bequora")))->value("id").toString();

        FacialIdGate gate(base, testerId);
        IdleDetector detector([](ActivityState, ActivityState) {}, nullptr);
        SessionManager sessions(base, testerId, QStringLiteral("bequora"), detector, gate);
        const std::optional<BetaSession> session = runTask(sessions.startSession());
        QVERIFY(session);
        // This confidence is the fake server's own answer, as nothing is scripted here.
        QCOMPARE(session->facialIdConfidence, std::optional(0.97));

        // Declared before the recorder, so the directory is removed after the recorder that keeps
        // its database there is gone.
        QTemporaryDir dir;
        EventRecorder recorder(dir.filePath(QStringLiteral("beta_events.sqlite")));
        for (int i = 0; i < 3; ++i) {
            EngagementEvent e = EngagementEvent::make(session->id, EngagementEventType::tap);
            // Each write is waited for, so all three events are in the buffer before the first
            // sync.
            runTask(recorder.record(e));
        }
        SyncService sync(base, recorder);
        runTask(sync.sync());
        runTask(sync.sync()); // nothing left to send
        runTask(sessions.endSession(QStringLiteral("app_detached")));

        // The tally is fetched over HTTP like any other route, so it shows what arrived at the
        // server, not what the SDK believes it sent.
        platform::http::HttpClient http({.baseUrl = base});
        platform::http::Request look;
        look.path = QStringLiteral("/api/v1/beta/stand-in/received");
        const QJsonObject received = runTask(http.send(std::move(look))).json().toObject();
        // Three taps and two syncs must give 3; a second upload of the same events would be
        // expected to raise it to 6.
        QCOMPARE(received.value("event_count").toInt(), 3);
        QCOMPARE(received.value("verifications").toInt(), 1);
        const QJsonArray posted = received.value("sessions").toArray();
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().toObject().value("id").toString(), session->id);
        QCOMPARE(posted.first().toObject().value("invalidation_reason").toString(), QStringLiteral("app_detached"));
        // The client's side of the same check: after the upload the buffer no longer lists the
        // events as unsent.
        QVERIFY(runTask(recorder.readUnsynced()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(BetaStudyRoutesTest)
#include "tst_beta_study_routes.moc"
