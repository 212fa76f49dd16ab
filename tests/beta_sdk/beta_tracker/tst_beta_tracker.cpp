// The engagement tracker without widgets: what each source records (and what it does
// not without an open session or under the privacy hold), the events' shapes as they
// are stored, the session's counts, the lifecycle, the idle changes in their order, and
// the active-seconds stream.

#include "tracker_rig.h"

#include <QSignalSpy>
#include <QTest>

using standin::FakeService;
using testsupport::runTask;

namespace {

QStringList allSources() {
    return {"tap", "long press", "scroll", "key", "route", "unnamed route", "resumed", "paused", "inactive", "hidden"};
}

} // namespace

class BetaTrackerTest : public QObject {
    Q_OBJECT

private slots:
    void noOpenSessionRecordsNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the identity check did not pass") << "check fails";
        QTest::newRow("the session ended") << "ended";
        QTest::newRow("held while a password field has focus") << "privacy hold";
    }
    void noOpenSessionRecordsNothing() {
        QFETCH(QString, how);
        Rig rig(how != "check fails");
        if (how == "ended") {
            rig.tracker->onAppLifecycle(AppLifecycleState::detached);
            QVERIFY(!rig.tracker->sessionManager()->session());
        }
        if (how == "privacy hold") rig.tracker->setPrivacyHold([] { return true; });
        QSignalSpy streamed(rig.tracker.get(), &EngagementTracker::activeSeconds);
        const ActivityState before = rig.tracker->idleDetector()->state();
        for (const QString &source : allSources()) {
            if (source == "resumed" || source == "paused" || source == "inactive" || source == "hidden") continue;
            rig.fire(source);
        }
        QCOMPARE(rig.events(), QList<QJsonObject>{});
        QCOMPARE(streamed.count(), 0);
        QCOMPARE(rig.tracker->idleDetector()->state(), before);
        if (how == "privacy hold") QCOMPARE(rig.tracker->sessionManager()->session()->interactionCount, 0);
        // The route's name is followed all the same.
        QCOMPARE(rig.tracker->currentScreenName(), std::nullopt);
    }

    void eventShapes_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QJsonObject>("expected"); // the members after id, session_id, timestamp
        QTest::newRow("tap") << "tap" << QJsonObject{{"event_type", "tap"}, {"x", 120.5}, {"y", 48.0}};
        QTest::newRow("long press") << "long press"
                                    << QJsonObject{{"event_type", "longPress"}, {"x", 10.0}, {"y", 20.25}};
        QTest::newRow("a scroll back of 12.7 px lasts 12")
            << "scroll" << QJsonObject{{"event_type", "scroll"}, {"x", 0.0}, {"y", 0.0}, {"duration_ms", 12}};
        QTest::newRow("key") << "key" << QJsonObject{{"event_type", "textInput"}};
        QTest::newRow("home route") << "route"
                                    << QJsonObject{{"event_type", "navigation"},
                                                   {"screen_name", "/"},
                                                   {"metadata", QJsonObject{{"screen", "/"}}}};
        QTest::newRow("unnamed route") << "unnamed route"
                                       << QJsonObject{{"event_type", "navigation"},
                                                      {"metadata", QJsonObject{{"screen", QJsonValue::Null}}}};
        QTest::newRow("resumed") << "resumed" << QJsonObject{{"event_type", "foreground"}};
        QTest::newRow("paused") << "paused" << QJsonObject{{"event_type", "background"}};
        QTest::newRow("inactive") << "inactive" << QJsonObject{{"event_type", "background"}};
        QTest::newRow("hidden") << "hidden" << QJsonObject{{"event_type", "background"}};
    }
    void eventShapes() {
        QFETCH(QString, source);
        QFETCH(QJsonObject, expected);
        Rig rig;
        rig.fire(source);
        const QList<QJsonObject> events = rig.events();
        QCOMPARE(events.size(), 1);
        QJsonObject event = events.first();
        QCOMPARE(event.value("session_id").toString(), rig.tracker->sessionManager()->session()->id);
        QVERIFY(!event.take("id").toString().isEmpty());
        event.remove("session_id");
        QCOMPARE(event.take("timestamp").toString(), QStringLiteral("2026-03-04T10:00:00.001Z"));
        QCOMPARE(event, expected);
    }

    void eventsCarryTheCurrentRouteName() {
        Rig rig;
        rig.tracker->onRouteChanged(QStringLiteral("/"));
        rig.fire("tap");
        rig.tracker->onRouteChanged(std::nullopt);
        rig.fire("key");
        const QList<QJsonObject> events = rig.events();
        QCOMPARE(events.size(), 4);
        QCOMPARE(events[1].value("screen_name").toString(), QStringLiteral("/"));
        QVERIFY(!events[3].contains("screen_name"));
    }

    void routeNameIsFollowedWithoutASession() {
        Rig rig(false);
        rig.tracker->onRouteChanged(QStringLiteral("/"));
        QCOMPARE(rig.tracker->currentScreenName(), std::optional<QString>(QStringLiteral("/")));
        // Three route changes make the detector suspicious, session or not.
        rig.tracker->onRouteChanged(std::nullopt);
        rig.tracker->onRouteChanged(std::nullopt);
        QCOMPARE(rig.tracker->currentScreenName(), std::nullopt);
        rig.tracker->idleDetector()->tick();
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::suspicious);
    }

    void sessionCountsInteractionsAndRouteChanges() {
        Rig rig;
        for (const char *source : {"tap", "route", "scroll", "unnamed route", "key"})
            rig.fire(QString::fromLatin1(source));
        const BetaSession &session = *rig.tracker->sessionManager()->session();
        QCOMPARE(session.interactionCount, 5);
        QCOMPARE(session.screenTransitions, 2);
    }

    void detachedEndsTheSessionWithoutAnEvent() {
        Rig rig;
        rig.tracker->onAppLifecycle(AppLifecycleState::detached);
        QCOMPARE(rig.events(), QList<QJsonObject>{});
        QVERIFY(rig.fake.waitForRequests(2)); // the check, then the summary
        QCOMPARE(rig.fake.requests("POST", kSessions).last().json().toObject().value("invalidation_reason").toString(),
                 QStringLiteral("app_detached"));
    }

    void resumingRecordsForegroundBeforeTheDetectorIsActive() {
        Rig rig;
        QList<ActivityState> statesWhenStored;
        rig.fire("paused");
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::background);
        connect(rig.tracker.get(), &EngagementTracker::activeSeconds, this,
                [&] { statesWhenStored.append(rig.tracker->idleDetector()->state()); });
        rig.fire("resumed");
        QCOMPARE(statesWhenStored, QList<ActivityState>{ActivityState::background});
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::active);
        QCOMPARE(rig.types(), (QStringList{"background", "foreground"}));
    }

    void idleStartThenIdleEndBeforeTheTap() {
        Rig rig;
        rig.clock.advanceSeconds(121);
        rig.tracker->idleDetector()->tick();
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::idle);
        QCOMPARE(rig.types(), QStringList{"idleStart"});
        rig.fire("tap");
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::active);
        QCOMPARE(rig.types(), (QStringList{"idleStart", "idleEnd", "tap"}));
        // Idle changes that are not into or out of idle record nothing.
        rig.clock.advanceSeconds(31);
        rig.tracker->idleDetector()->tick();
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::possiblyIdle);
        QCOMPARE(rig.types().size(), 3);
    }

    void activeSecondsFollowTheSession() {
        Rig rig;
        QSignalSpy streamed(rig.tracker.get(), &EngagementTracker::activeSeconds);
        rig.fire("tap");
        for (int i = 0; i < 75; ++i) rig.tracker->sessionManager()->tick();
        rig.fire("key");
        QCOMPARE(streamed.count(), 2);
        QCOMPARE(streamed.at(0).at(0).toLongLong(), 0);
        QCOMPARE(streamed.at(1).at(0).toLongLong(), 75);
    }

    void startsOnce() {
        Rig rig;
        runTask(rig.tracker->start());
        QCOMPARE(rig.fake.count("POST", kVerify), 1);
        QVERIFY(rig.tracker->started());
    }
};

QTEST_GUILESS_MAIN(BetaTrackerTest)
#include "tst_beta_tracker.moc"
