// The engagement tracker without widgets: what each source records (and what it does
// not without an open session or under the privacy hold), the events' shapes as they
// are stored, the session's counts, the lifecycle, the idle changes in their order, and
// the active-seconds stream.

#include "tracker_rig.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using standin::FakeService;
using testsupport::runTask;

namespace {

// The names Rig::fire is called with. The last four are application states; detached is not among
// them, so the tests that need it call onAppLifecycle themselves.
QStringList allSources() {
    return {"tap", "long press", "scroll", "key", "route", "unnamed route", "resumed", "paused", "inactive", "hidden"};
}

} // namespace

// The tests share no state: those that need a tracker build a Rig of their own, so they can run in
// any order or alone. The last one drives a second process instead.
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
        // The rig's argument decides whether the identity check passes; without a pass no session
        // is opened.
        Rig rig(how != "check fails");
        if (how == "ended") {
            rig.tracker->onAppLifecycle(AppLifecycleState::detached);
            // Makes sure of the row's premise, so that an empty event list below cannot come from
            // anything but the missing session.
            QVERIFY(!rig.tracker->sessionManager()->session());
        }
        // The session stays open in this row, so the hold alone has to stop the recording.
        if (how == "privacy hold") rig.tracker->setPrivacyHold([] { return true; });
        QSignalSpy streamed(rig.tracker.get(), &EngagementTracker::activeSeconds);
        // Compared with itself later, not with a fixed state: the ended row has already been
        // through detached by now.
        const ActivityState before = rig.tracker->idleDetector()->state();
        for (const QString &source : allSources()) {
            // Application states are meant to move the detector (paused takes it to background in
            // resumingRecordsForegroundBeforeTheDetectorIsActive), which would spoil the
            // comparison with the state before. What remains holds only two route changes, one
            // short of the three that make the detector suspicious.
            if (source == "resumed" || source == "paused" || source == "inactive" || source == "hidden") continue;
            rig.fire(source);
        }
        QCOMPARE(rig.events(), QList<QJsonObject>{});
        QCOMPARE(streamed.count(), 0);
        QCOMPARE(rig.tracker->idleDetector()->state(), before);
        // Only this row has a session to look into; in the other two the pointer is null.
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
        // The distance is stored in duration_ms without its sign and with the fraction cut off:
        // 12.7 px back gives 12, where rounding would give 13.
        QTest::newRow("a scroll back of 12.7 px lasts 12")
            << "scroll" << QJsonObject{{"event_type", "scroll"}, {"x", 0.0}, {"y", 0.0}, {"duration_ms", 12}};
        QTest::newRow("key") << "key" << QJsonObject{{"event_type", "textInput"}};
        QTest::newRow("home route") << "route"
                                    << QJsonObject{{"event_type", "navigation"},
                                                   {"screen_name", "/"},
                                                   {"metadata", QJsonObject{{"screen", "/"}}}};
        // Without a name the screen_name member is left out altogether, while the metadata keeps
        // its screen member with an explicit null.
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
        // take and remove strip the members that differ from run to run or are checked on their
        // own. What is left is compared whole, so a member too many fails the test as surely as a
        // missing one.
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
        // In order: navigation to "/", the tap, navigation to no name, the key. The tap at index 1
        // therefore carries "/", and the key at index 3 has no screen_name member at all.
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
        // Run by hand, so that the test does not wait for a timer.
        rig.tracker->idleDetector()->tick();
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::suspicious);
    }

    void sessionCountsInteractionsAndRouteChanges() {
        Rig rig;
        for (const char *source : {"tap", "route", "scroll", "unnamed route", "key"})
            rig.fire(QString::fromLatin1(source));
        const BetaSession &session = *rig.tracker->sessionManager()->session();
        // A route change counts twice over: the two of them are among the five interactions and
        // are also the two screen transitions.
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
        // Connected only after the pause, so the background event is not in the list. The signal
        // comes while an event is being recorded, so the slot sees the detector as it is at that
        // moment: still in background when foreground is recorded, active only once fire has
        // returned.
        connect(rig.tracker.get(), &EngagementTracker::activeSeconds, this,
                [&] { statesWhenStored.append(rig.tracker->idleDetector()->state()); });
        rig.fire("resumed");
        QCOMPARE(statesWhenStored, QList<ActivityState>{ActivityState::background});
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::active);
        QCOMPARE(rig.types(), (QStringList{"background", "foreground"}));
    }

    void idleStartThenIdleEndBeforeTheTap() {
        Rig rig;
        // 121 s without input take the detector to idle in a single tick; the 31 s further down
        // only reach possiblyIdle.
        rig.clock.advanceSeconds(121);
        rig.tracker->idleDetector()->tick();
        QCOMPARE(rig.tracker->idleDetector()->state(), ActivityState::idle);
        QCOMPARE(rig.types(), QStringList{"idleStart"});
        // The tap wakes the detector first, and the idleEnd this causes has to be stored ahead of
        // the tap itself.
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
        // Each tick counts one active second. The stream speaks once for each recorded event and
        // not for each tick, hence two values after 75 ticks: 0 with the tap, 75 with the key.
        for (int i = 0; i < 75; ++i) rig.tracker->sessionManager()->tick();
        rig.fire("key");
        QCOMPARE(streamed.count(), 2);
        QCOMPARE(streamed.at(0).at(0).toLongLong(), 0);
        QCOMPARE(streamed.at(1).at(0).toLongLong(), 75);
    }

    void startsOnce() {
        Rig rig;
        // The rig has started the tracker already, so this is the second start; a second identity
        // check would make the count 2.
        runTask(rig.tracker->start());
        QCOMPARE(rig.fake.count("POST", kVerify), 1);
        QVERIFY(rig.tracker->started());
    }

    // The run ends when the application quits: what was recorded before is written,
    // nothing after it is, and the buffer's thread is gone.
    void finishingTheRunWritesWhatCameBefore() {
        Rig rig;
        rig.fire("tap");
        rig.fire("key");
        rig.tracker->finishRun(); // in the turn of the recording: nothing written yet
        QVERIFY(rig.tracker->finished());
        QVERIFY(rig.tracker->eventRecorder()->isClosed());
        rig.fire("scroll");
        // A second recorder on the same file, as the rig's own is closed: what it reads must
        // really have reached the database.
        EventRecorder reader(rig.databasePath);
        QStringList types;
        for (const EngagementEvent &e : runTask(reader.readUnsynced())) types.append(betarecords::typeName(e.type));
        QCOMPARE(types, (QStringList{"tap", "textInput"}));
    }

    // The run of an enrolled tester, in a program of its own whose application object
    // goes as an application's does: the process ends, with every event it recorded in
    // the buffer, the last ones recorded in the very turn it quit while an earlier write
    // was still under way.
    void theLastEventsAreWrittenAsTheApplicationEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the application quits") << "quit";
        QTest::newRow("the application object goes without a quit") << "destroy";
    }
    void theLastEventsAreWrittenAsTheApplicationEnds() {
        QFETCH(QString, how);
        QProcess run;
        // The program is built apart from this one; its argument picks the way its application
        // object ends.
        run.start(QStringLiteral(BEQUORA_TRACKER_RUN_END), {how});
        QVERIFY(run.waitForStarted());
        if (!run.waitForFinished(testsupport::kPatienceMs)) {
            run.kill();
            run.waitForFinished();
            QFAIL("the application never ended");
        }
        const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 run.readAllStandardError().constData());
        // The program prints the path of its database and the number of taps it recorded. If
        // either line is missing, the capture is empty and the number 0, which the next check
        // catches.
        const QString database = QRegularExpression(QStringLiteral("database (.+)\n")).match(out).captured(1);
        const int recorded = QRegularExpression(QStringLiteral("recorded (\\d+)")).match(out).captured(1).toInt();
        QVERIFY2(!database.isEmpty() && recorded > 0, qPrintable(out));
        {
            // The connection and its query live in a block of their own, because removeDatabase
            // must not be called while an object still uses the connection.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("run_end"));
            db.setDatabaseName(database);
            QVERIFY(db.open());
            QSqlQuery count(db);
            // Distinct ids are counted, so an event written twice cannot make up for one that was
            // lost.
            QVERIFY(count.exec(QStringLiteral("SELECT COUNT(DISTINCT id) FROM event_buffer WHERE event_type = 'tap'")));
            QVERIFY(count.next());
            QCOMPARE(count.value(0).toInt(), recorded);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("run_end"));
        QFile::remove(database);
    }
};

// A QCoreApplication is enough, since no test here makes a widget.
QTEST_GUILESS_MAIN(BetaTrackerTest)
#include "tst_beta_tracker.moc"
