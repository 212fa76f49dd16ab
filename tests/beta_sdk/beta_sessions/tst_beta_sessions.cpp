// The identity check on test backends of the biometric prompt and the camera against
// the fake study server: every outcome and its text, which failures count, the lock
// after three; then the study session: opening only after a passed check, counting by
// the idle detector's state, the automatic end after ten idle minutes, validity at 900
// active seconds, and the summary as posted.

#include "beta_sdk/session_manager.h"
#include "core/failures.h"
#include "fake_service.h"
#include "platform/clock/clock.h"
#include "support/doubles/manual_clock.h"
#include "support/doubles/test_identity_devices.h"
#include "support/run_task.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>
#include <QTimeZone>

using standin::FakeService;
using standin::Reply;
using testsupport::runTask;

// The tests drive a real gate, idle detector and session manager against a local fake server, with
// test doubles for the clock, the prompt and the camera. Time comes in two independent forms:
// SessionManager::tick() adds a second to the session's totals, while the manual clock decides the
// detector's state and the timestamps. A test that needs both must move both. Coroutines run to
// completion through runTask, and each Rig starts with an unlocked gate and no session, so no test
// depends on another.
Q_DECLARE_METATYPE(ActivityState)

namespace {

// A fixed UTC start, so expected timestamps can be computed from it whatever the machine's time
// zone.
const QDateTime kStart(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());
const QString kVerify = QStringLiteral("/api/v1/beta/facial-verify");
const QString kSessions = QStringLiteral("/api/v1/beta/sessions");
const QString kLock = QStringLiteral("/api/v1/beta/account-lock");

using TestAuth = TestLocalAuthentication;
using TestCamera = TestSelfieCamera;

// The order of the members matters. The services come before the objects that are tested with
// them, the fake server exists before its origin() is read for the gate and the manager, and the
// detector and the gate precede the manager that is built on them. Destruction runs in reverse, so
// the manager goes before what it was given.
struct Rig {
    platform::ManualClock clock{kStart};
    platform::ScopedService<platform::Clock> scopedClock{clock};
    platform::ScopedService<LocalAuthentication, TestAuth> auth;
    platform::ScopedService<SelfieCamera, TestCamera> camera;
    FakeService fake{FakeService::Fallback::NotFound};
    FacialIdGate gate{QUrl(fake.origin()), QStringLiteral("t-9")};
    // The state-change callback does nothing, since the tests read detector.state() directly.
    IdleDetector detector{[](ActivityState, ActivityState) {}, nullptr};
    SessionManager sessions{QUrl(fake.origin()), QStringLiteral("t-9"), QStringLiteral("bequora"), detector, gate};

    // The default is a pass with confidence 0.93, the value that outcomes() and
    // opensOnceWithTheCheck() compare with.
    Rig() { script(Reply::json(200, QJsonObject{{"verified", true}, {"confidence", 0.93}})); }

    // How the study server answers: the verification as given, the summary and the lock
    // notice as received (or the summary held back until releaseHeld).
    void script(Reply verifyReply, bool holdSummary = false) {
        // The constructor has already scripted these three paths, so a test that calls script()
        // again must first drop the old replies.
        fake.clearScripts();
        fake.reply("POST", kVerify, std::move(verifyReply));
        fake.reply("POST", kSessions, Reply::empty(201), {.held = holdSummary});
        fake.reply("POST", kLock, Reply::empty(200));
    }

    FacialIdResult verify() { return runTask(gate.verify()); }
    // Opens a session and returns a copy of it. QVERIFY can't be used here, because on failure it
    // returns without a value; qFatal stops the program before an empty optional is read.
    BetaSession start() {
        const std::optional<BetaSession> s = runTask(sessions.startSession());
        if (!s) qFatal("the session did not open");
        return *s;
    }
    // Counts n seconds without moving the clock: ticks(900) gives 900 counted seconds while the
    // clock still shows the start time.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) sessions.tick();
    }
    // Puts the detector into `state` by the detector's own rules.
    void make(ActivityState state) {
        // Each case except background begins with onForeground(), so it also works after an
        // earlier make(background). In the timed cases the clock has to move before
        // detector.tick(), which judges the quiet time: 31 seconds give possiblyIdle and 121 give
        // idle. None of the cases ticks the session manager, so changing state adds nothing to the
        // session's totals.
        switch (state) {
        case ActivityState::background:
            detector.onBackground();
            return;
        case ActivityState::active:
            detector.onForeground();
            return;
        case ActivityState::idle:
            detector.onForeground();
            clock.advanceSeconds(121);
            detector.tick();
            return;
        case ActivityState::possiblyIdle:
            detector.onForeground();
            clock.advanceSeconds(31);
            detector.tick();
            return;
        case ActivityState::suspicious:
            detector.onForeground();
            // The clock stands still here, so all three transitions fall at the same instant.
            for (int i = 0; i < 3; ++i) detector.onScreenTransition();
            detector.tick();
            return;
        }
    }
    // The last summary posted, once one arrived.
    QJsonObject waitForSummary() {
        // Polls with qWait, which keeps the event loop running so that the fake server can take
        // the request. This is needed where a tick ends the session and leaves no task to wait
        // for.
        QDeadlineTimer patience(testsupport::kPatienceMs);
        while (fake.count("POST", kSessions) == 0 && !patience.hasExpired()) QTest::qWait(10);
        // After a timeout the caller gets an empty object and its comparisons fail, whereas last()
        // on an empty list would be invalid.
        if (fake.count("POST", kSessions) == 0) return {};
        return fake.requests("POST", kSessions).last().json().toObject();
    }
};

} // namespace

class BetaSessionsTest : public QObject {
    Q_OBJECT

private slots:
    // The last two columns tell where an attempt stopped: 1 failure with 0 requests means it
    // failed before anything reached the server, 1 with 1 means the server's answer was turned
    // down.
    void outcomes_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("error"); // a prefix of the error text
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("verifyRequests");
        QTest::newRow("passes") << "" << true << "" << 0 << 1;
        QTest::newRow("local authentication without biometrics still prompts")
            << "no biometrics" << true << "" << 0 << 1;
        // Among the rows that don't pass, this one alone leaves the count at 0: a device without
        // either facility doesn't move the tester towards the lock.
        QTest::newRow("neither biometrics nor local authentication")
            << "no authentication" << false << "Biometric authentication not available on this device." << 0 << 0;
        QTest::newRow("the prompt throws")
            << "prompt throws" << false << "Biometric error: Biometric-only authentication is not supported." << 1 << 0;
        QTest::newRow("the prompt is declined") << "declined" << false << "Biometric authentication failed." << 1 << 0;
        QTest::newRow("the camera fails") << "camera throws" << false << "Camera capture failed: lens cap" << 1 << 0;
        QTest::newRow("no camera at all")
            << "no cameras" << false << "Camera capture failed: No camera is available on this device." << 1 << 0;
        QTest::newRow("no picture") << "no picture" << false << "No selfie captured." << 1 << 0;
        // The scripted bodies for 201 and 500 both say verified is true, so these rows show that
        // the status is judged before the body and that 201 isn't accepted in place of 200.
        QTest::newRow("201") << "201" << false << "Server error: 201" << 1 << 1;
        QTest::newRow("500") << "500" << false << "Server error: 500" << 1 << 1;
        QTest::newRow("200 without verified") << "no verified" << false << "Facial template mismatch." << 1 << 1;
        QTest::newRow("200 not JSON") << "not JSON" << false << "Network error during facial verify: " << 1 << 1;
        QTest::newRow("200 verified of another type")
            << "verified text" << false << "Network error during facial verify: " << 1 << 1;
        // The request count is 0 because it is read from the rig's fake server, while this row's
        // gate points at another port.
        QTest::newRow("nothing listens") << "unreachable" << false << "Network error during facial verify: " << 1 << 0;
    }
    void outcomes() {
        QFETCH(QString, setup);
        QFETCH(bool, verified);
        QFETCH(QString, error);
        QFETCH(int, failures);
        QFETCH(int, verifyRequests);
        Rig rig;
        std::unique_ptr<FacialIdGate> elsewhere;
        // Points at the rig's gate unless the "unreachable" row replaces it. The replacement is
        // owned by elsewhere, which lives until the end of the test.
        FacialIdGate *gate = &rig.gate;
        if (setup == "no biometrics") rig.auth->biometrics = false;
        // Both flags must be off, since the row with biometrics alone off still prompts and
        // passes.
        if (setup == "no authentication") rig.auth->biometrics = rig.auth->deviceSupported = false;
        if (setup == "prompt throws")
            rig.auth->throws = QStringLiteral("Biometric-only authentication is not supported.");
        if (setup == "declined") rig.auth->authenticated = false;
        if (setup == "camera throws") rig.camera->throws = QStringLiteral("lens cap");
        if (setup == "no cameras") rig.camera->cameras.clear();
        if (setup == "no picture") rig.camera->picture.reset();
        if (setup == "201") rig.script(Reply::json(201, QJsonObject{{"verified", true}}));
        if (setup == "500") rig.script(Reply::json(500, QJsonObject{{"verified", true}}));
        if (setup == "no verified") rig.script(Reply::json(200, QJsonObject{{"confidence", 0.4}}));
        if (setup == "not JSON") rig.script(Reply::text(200, "<html>"));
        if (setup == "verified text") rig.script(Reply::json(200, QJsonObject{{"verified", "yes"}}));
        // Listening on port 0 makes the system choose a free port; once the probe is closed, a
        // connection to that port is refused.
        if (setup == "unreachable") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            const quint16 port = probe.serverPort();
            probe.close();
            elsewhere = std::make_unique<FacialIdGate>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)),
                                                       QStringLiteral("t-9"));
            gate = elsewhere.get();
        }
        const FacialIdResult r = runTask(gate->verify());
        QCOMPARE(r.verified, verified);
        // No error means an absent value, not an empty text. The branch is needed because
        // startsWith("") is true for any text and would let an unexpected error through.
        if (error.isEmpty()) QCOMPARE(r.error, std::nullopt);
        else QVERIFY2(r.error.value_or(QString()).startsWith(error), qUtf8Printable(r.error.value_or("(none)")));
        QCOMPARE(gate->failureCount(), failures);
        QCOMPARE(rig.fake.count("POST", kVerify), verifyRequests);
        if (setup.isEmpty()) QCOMPARE(r.confidence, std::optional(0.93));
        // A refused check still reports the server's confidence, here 0.4.
        if (setup == "no verified") QCOMPARE(r.confidence, std::optional(0.4));
    }

    void sendsTheFrontCamerasPicture() {
        Rig rig;
        QVERIFY(rig.verify().verified);
        // The camera double records the name of each camera it took a picture with, so this also
        // shows that one picture was taken.
        QCOMPARE(rig.camera->taken, QStringList{"front"});
        const standin::ReceivedRequest sent = rig.fake.requests("POST", kVerify).first();
        QCOMPARE(sent.parts.size(), 2);
        // The parts are checked by position: the tester's id goes first, then the picture with its
        // file name.
        QCOMPARE(sent.parts.at(0).name, QStringLiteral("beta_tester_id"));
        QCOMPARE(sent.parts.at(0).body, QByteArray("t-9"));
        QCOMPARE(sent.parts.at(1).name, QStringLiteral("selfie"));
        QCOMPARE(sent.parts.at(1).fileName, QStringLiteral("selfie.jpg"));
        QCOMPARE(sent.parts.at(1).body, QByteArray("jpeg-bytes"));
        // The prompt as asked for.
        QCOMPARE(rig.auth->prompts.size(), 1);
        const BiometricPromptOptions &p = rig.auth->prompts.first();
        QCOMPARE(p.localizedReason, QStringLiteral("Verify your identity to start beta testing session"));
        QVERIFY(p.biometricOnly && p.stickyAuth && p.sensitiveTransaction && p.useErrorDialogs);

        // With no front camera in the list, the check takes the back one and still passes.
        Rig backOnly;
        backOnly.camera->cameras = {{QStringLiteral("back"), false}};
        QVERIFY(backOnly.verify().verified);
        QCOMPARE(backOnly.camera->taken, QStringList{"back"});
    }

    void thirdFailureLocksAndTellsTheServerOnce() {
        Rig rig;
        rig.auth->authenticated = false;
        // The results are ignored because only the gate's running count matters: it stands at 2
        // before the lock is checked and reaches 3 with the next call.
        rig.verify();
        rig.verify();
        QVERIFY(!rig.gate.locked());
        rig.verify();
        QVERIFY(rig.gate.locked());
        // The notice may still be under way when the third verify() returns, so its arrival is
        // polled for.
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.count("POST", kLock), 1, testsupport::kPatienceMs);
        QCOMPARE(rig.fake.requests("POST", kLock).first().body,
                 QByteArray(R"({"beta_tester_id":"t-9","reason":"facial_id_3_failures"})"));
        // Locked: the answer comes at once, with no prompt and nothing sent.
        rig.auth->authenticated = true;
        // The prompt would now succeed, so the refusal below can come only from the lock.
        // Comparing the number of prompts before and after shows that the tester wasn't asked
        // again.
        const int prompts = int(rig.auth->prompts.size());
        const FacialIdResult r = rig.verify();
        QVERIFY(!r.verified);
        QCOMPARE(r.error, std::optional(QStringLiteral("Account locked after 3 failed facial ID attempts.")));
        QCOMPARE(rig.auth->prompts.size(), prompts);
        QCOMPARE(rig.fake.count("POST", kVerify), 0);
        QCOMPARE(rig.fake.count("POST", kLock), 1);
    }

    // Two failures, a pass and two more failures make four in all. Without the reset the first
    // failure after the pass would be the third and would lock the gate.
    void aPassResetsTheCount() {
        Rig rig;
        rig.auth->authenticated = false;
        rig.verify();
        rig.verify();
        rig.auth->authenticated = true;
        QVERIFY(rig.verify().verified);
        QCOMPARE(rig.gate.failureCount(), 0);
        rig.auth->authenticated = false;
        rig.verify();
        rig.verify();
        QVERIFY(!rig.gate.locked());
    }

    // Registers no authentication or camera double, so the gate meets the platform's defaults. The
    // text matches the outcome row with neither facility, and count() without arguments covers
    // requests to every path.
    void desktopHasNeitherFacility() {
        platform::ManualClock clock(kStart);
        platform::ScopedService<platform::Clock> scoped(clock);
        FakeService fake(FakeService::Fallback::NotFound);
        FacialIdGate gate(QUrl(fake.origin()), QStringLiteral("t-9"));
        const FacialIdResult r = runTask(gate.verify());
        QVERIFY(!r.verified);
        QCOMPARE(r.error, std::optional(QStringLiteral("Biometric authentication not available on this device.")));
        QCOMPARE(fake.count(), 0);
    }

    void noSessionWithoutAPassedCheck() {
        Rig rig;
        rig.auth->authenticated = false;
        QCOMPARE(runTask(rig.sessions.startSession()), std::nullopt);
        QVERIFY(!rig.sessions.session());
        // With no session open, recording, ticking and ending must all be harmless and must not
        // post a summary.
        rig.sessions.recordInteraction();
        rig.ticks(5);
        runTask(rig.sessions.endSession(QStringLiteral("app_detached")));
        QCOMPARE(rig.fake.count("POST", kSessions), 0);
    }

    void opensOnceWithTheCheck() {
        Rig rig;
        const BetaSession s = rig.start();
        QCOMPARE(s.betaTesterId, QStringLiteral("t-9"));
        QCOMPARE(s.appId, QStringLiteral("bequora"));
        QCOMPARE(s.sessionStart, kStart);
        QCOMPARE(s.facialIdConfidence, std::optional(0.93));
        QVERIFY(s.facialIdVerified && !s.isValidSession && !s.sessionEnd && !s.invalidationReason);
        // The list comparison includes the order of the keys.
        QCOMPARE(s.deviceInfo.keys(), (QStringList{"platform", "os_version", "qt_version", "locale"}));
        // Nothing is sent when a session opens.
        QCOMPARE(rig.fake.count("POST", kSessions), 0);
        // A second start while a session is open gives back that session: the id is the same and
        // the count of verification requests stays at 1.
        const BetaSession again = rig.start();
        QCOMPARE(again.id, s.id);
        QCOMPARE(rig.fake.count("POST", kVerify), 1);
    }

    void countsByTheDetectorsState_data() {
        QTest::addColumn<ActivityState>("state");
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("idle");
        QTest::addColumn<int>("idleRun");
        QTest::newRow("active") << ActivityState::active << 3 << 0 << 0;
        QTest::newRow("possiblyIdle counts as active") << ActivityState::possiblyIdle << 3 << 0 << 0;
        QTest::newRow("idle") << ActivityState::idle << 0 << 3 << 3;
        QTest::newRow("suspicious") << ActivityState::suspicious << 0 << 3 << 3;
        // Background time is the case where the two idle figures part: three ticks add 3 to the
        // total, yet the run that leads to the automatic end stays at 0.
        QTest::newRow("background: idle time, no idle run") << ActivityState::background << 0 << 3 << 0;
    }
    void countsByTheDetectorsState() {
        QFETCH(ActivityState, state);
        QFETCH(int, active);
        QFETCH(int, idle);
        QFETCH(int, idleRun);
        Rig rig;
        rig.start();
        rig.make(state);
        // Confirms that make() reached the wanted state; otherwise a wrong count below could be
        // blamed on the session manager.
        QCOMPARE(rig.detector.state(), state);
        rig.ticks(3);
        QCOMPARE(rig.sessions.session()->totalActiveSeconds, active);
        QCOMPARE(rig.sessions.session()->totalIdleSeconds, idle);
        QCOMPARE(rig.sessions.idleRunSeconds(), idleRun);
    }

    void validity_data() {
        QTest::addColumn<int>("activeSeconds");
        QTest::addColumn<bool>("valid");
        QTest::newRow("899") << 899 << false;
        QTest::newRow("900") << 900 << true;
    }
    void validity() {
        QFETCH(int, activeSeconds);
        QFETCH(bool, valid);
        Rig rig;
        rig.start();
        // The detector is left in its initial state, in which each tick counts as active.
        rig.ticks(activeSeconds);
        rig.sessions.recordInteraction();
        rig.sessions.recordInteraction();
        rig.sessions.recordScreenTransition();
        // The ticks have already made up the active total; moving the clock only sets the end
        // time. For 900 seconds session_end is 10:15:00 UTC.
        rig.clock.advanceSeconds(activeSeconds);
        runTask(rig.sessions.endSession(QStringLiteral("app_detached")));
        QVERIFY(!rig.sessions.session());
        const QJsonObject sent = rig.waitForSummary();
        // The default is the opposite of the expected value, so a missing field fails the
        // comparison. A plain toBool() would read it as false and let the 899 row pass.
        QCOMPARE(sent.value("is_valid_session").toBool(!valid), valid);
        // The reason is sent in both rows, so its presence doesn't mean that the session was
        // invalid.
        QCOMPARE(sent.value("invalidation_reason").toString(), QStringLiteral("app_detached"));
        QCOMPARE(sent.value("total_active_seconds").toInteger(), activeSeconds);
        QCOMPARE(sent.value("interaction_count").toInteger(), 2);
        QCOMPARE(sent.value("screen_transitions").toInteger(), 1);
        QCOMPARE(sent.value("session_end").toString(), betarecords::isoUtc(kStart.addSecs(activeSeconds)));
        // Fixes the number of fields, so one added to or dropped from the summary shows up here.
        QCOMPARE(sent.size(), 14);
    }

    void tenIdleMinutesEndTheSession() {
        Rig rig;
        rig.start();
        // Suspicious and idle seconds feed one run: 300 + 299 = 599 keeps the session open, and
        // the next tick makes 600. The change between the two states passes through the
        // foreground, but no session tick falls there, so the run isn't broken.
        rig.make(ActivityState::suspicious);
        rig.ticks(300);
        rig.make(ActivityState::idle);
        rig.ticks(299);
        QVERIFY2(rig.sessions.session(), "599 idle seconds keep the session open");
        rig.ticks(1);
        QVERIFY(!rig.sessions.session());
        const QJsonObject sent = rig.waitForSummary();
        QCOMPARE(sent.value("invalidation_reason").toString(), QStringLiteral("auto_end_10min_idle"));
        QCOMPARE(sent.value("total_idle_seconds").toInteger(), 600);
        QCOMPARE(sent.value("is_valid_session").toBool(true), false);
    }

    // The idle total here is 3 × 599 plus the background second, 1798 in all and far beyond 600.
    // The session survives because the single background tick and the single active tick each set
    // the run back to 0.
    void aSecondActiveOrInBackgroundRestartsTheIdleRun() {
        Rig rig;
        rig.start();
        rig.make(ActivityState::idle);
        rig.ticks(599);
        rig.make(ActivityState::background);
        rig.ticks(1);
        rig.make(ActivityState::idle);
        rig.ticks(599);
        rig.make(ActivityState::active);
        rig.ticks(1);
        rig.make(ActivityState::idle);
        rig.ticks(599);
        QVERIFY(rig.sessions.session());
        QCOMPARE(rig.sessions.idleRunSeconds(), 599);
    }

    // No session is started, so the three transitions must be passed on to the detector even when
    // there is nothing to count them in.
    void routeChangesReachTheDetectorWithoutASession() {
        Rig rig;
        for (int i = 0; i < 3; ++i) rig.sessions.recordScreenTransition();
        rig.detector.tick();
        QCOMPARE(rig.detector.state(), ActivityState::suspicious);
    }

    void nothingCountsWhileTheSummaryIsOnItsWay() {
        Rig rig;
        rig.script(Reply::json(200, QJsonObject{{"verified", true}}), true);
        rig.start();
        rig.sessions.recordInteraction();
        // The task is kept rather than run to its end, because it can't finish while the server
        // holds back its answer.
        QCoro::Task<void> ending = rig.sessions.endSession(QStringLiteral("app_detached"));
        // The two requests are the verification from start() and the held summary; waiting for
        // both ensures that the calls below fall while the summary is in flight.
        QVERIFY(rig.fake.waitForRequests(2));
        rig.sessions.recordInteraction();
        rig.ticks(3);
        QVERIFY(!rig.sessions.session());
        QCOMPARE(rig.fake.releaseHeld(), 1);
        // Lets the ending finish before the rig it uses is destroyed.
        runTask(std::move(ending));
        QCOMPARE(rig.fake.requests("POST", kSessions).first().json().toObject().value("interaction_count").toInteger(),
                 1);
    }

    void aFailedSummaryIsDropped() {
        Rig rig;
        rig.start();
        // Removes the 201 set by the rig so that the 500 answers the summary. The verification
        // script goes too, which is harmless as the session is already open.
        rig.fake.clearScripts();
        rig.fake.reply("POST", kSessions, Reply::detail(500, "down"));
        // A refused summary must not surface as an exception: the task ends normally, one request
        // was made with no repeat, and the session is closed all the same.
        runTask(rig.sessions.endSession(QStringLiteral("app_detached")));
        QCOMPARE(rig.fake.count("POST", kSessions), 1);
        QVERIFY(!rig.sessions.session());
    }
};

QTEST_GUILESS_MAIN(BetaSessionsTest)
#include "tst_beta_sessions.moc"
