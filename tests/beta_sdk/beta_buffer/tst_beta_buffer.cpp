// The event buffer in a real SQLite file in the test's own home, and the upload
// service against the fake study server with its waits on an injected sleeper.

#include "beta_sdk/event_recorder.h"
#include "beta_sdk/sync_service.h"
#include "core/failures.h"
#include "fake_service.h"
#include "platform/clock/clock.h"
#include "support/doubles/manual_clock.h"
#include "support/run_task.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using standin::FakeService;
using standin::Reply;
using testsupport::runTask;

namespace {

// Exercises the path of an event from an EventRecorder into a SQLite file, back out in time order,
// and through a SyncService to a fake server, after which the event no longer reads as unsynced. A
// Rig ties these parts to one fixed clock and a temporary folder, and the service reads from the
// same recorder the test fills. Back-off waits go through a Sleeps object, so a test compares a
// list of seconds instead of waiting them out. Tests about the recorder's own end or closing build
// it on a path they keep, then open a second recorder there to see what was written.
const QDateTime kNow(QDate(2026, 3, 4), QTime(10, 0), QTimeZone::utc());
const QString kBatch = QStringLiteral("/api/v1/beta/events/batch");

// The number is padded to five digits, so 7 gives "e-00007" and ids sort as text in the same order
// as their numbers. Equal numbers give equal ids, which the duplicate test depends on. The
// optional fields stay unset.
EngagementEvent eventAt(const QDateTime &time, int n, EngagementEventType type = EngagementEventType::tap) {
    EngagementEvent e;
    e.id = QStringLiteral("e-%1").arg(n, 5, 10, QLatin1Char('0'));
    e.sessionId = QStringLiteral("s-1");
    e.type = type;
    e.timestamp = time;
    return e;
}

// Records `events` in one turn, as a burst of input does.
void recordAll(EventRecorder &recorder, const QList<EngagementEvent> &events) {
    std::vector<QCoro::Task<void>> tasks;
    // Every call is started before any is waited for: a QCoro task runs at once up to its first
    // suspension. Waiting inside this loop would turn the burst into separate turns.
    for (const EngagementEvent &e : events) tasks.push_back(recorder.record(e));
    for (QCoro::Task<void> &t : tasks) runTask(std::move(t));
}

// Records `event` and notes when the call finished.
QCoro::Task<void> recordAndNote(EventRecorder &recorder, EngagementEvent event, bool &finished) {
    co_await recorder.record(std::move(event));
    // Reached only if the recording did not throw. The flag is a reference, so the caller's
    // variable must outlive the task.
    finished = true;
}

QStringList idsOf(const QList<EngagementEvent> &events) {
    QStringList ids;
    for (const EngagementEvent &e : events) ids << e.id;
    return ids;
}

// A sleeper that notes each wait and returns at once, or holds until released.
struct Sleeps {
    // Seconds asked for, in the order of the waits.
    QList<qint64> waits;
    bool hold = false; // a held wait ends once this is false again

    // Polls rather than awaiting QTimer::timeout: that signal is private, and awaiting
    // it binds a reference to a null QPrivateSignal, which the sanitizers refuse.
    SyncService::Sleeper sleeper() {
        // The closure points at this Sleeps, and a held coroutine reads that pointer again after
        // each pause. Both the Sleeps and the closure must therefore outlive a wait in progress.
        return [this](std::chrono::seconds s) -> QCoro::Task<void> {
            // Noted before the hold, so a test can see that a wait has begun while it is still
            // being held.
            waits.append(s.count());
            while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        };
    }
};

// The order of the members matters: the recorder needs the folder's path, and the service needs
// the server's origin, the recorder and the sleeper. They are destroyed in reverse, so the service
// goes before the recorder it refers to, and the folder goes last of all.
struct Rig {
    QTemporaryDir dir;
    platform::ManualClock clock{kNow};
    platform::ScopedService<platform::Clock> scoped{clock};
    FakeService fake{FakeService::Fallback::NotFound};
    EventRecorder recorder{dir.filePath(QStringLiteral("beta_events.sqlite"))};
    Sleeps sleeps;
    SyncService sync{QUrl(fake.origin()), recorder, sleeps.sleeper()};

    // Uploads succeed unless a test calls clearScripts() and sets another reply.
    Rig() { fake.reply("POST", kBatch, Reply::empty(200)); }

    // n events a second apart, the oldest first.
    QList<EngagementEvent> record(int n, int from = 0) {
        QList<EngagementEvent> events;
        // Event i lies 3600 - i seconds before kNow, so event 0 is at 09:00:00 and event 1 at
        // 09:00:01. A nonzero `from` shifts both ids and times, which keeps a later call from
        // repeating earlier ids.
        for (int i = from; i < from + n; ++i) events.append(eventAt(kNow.addSecs(-3600 + i), i));
        recordAll(recorder, events);
        return events;
    }
    int batchSize(int request) {
        // `request` counts from 0, in the order the posts arrived.
        return int(fake.requests("POST", kBatch).at(request).json().toObject().value("events").toArray().size());
    }
};

} // namespace

class BetaBufferTest : public QObject {
    Q_OBJECT

private slots:
    void storesAndReadsBackEveryField() {
        Rig rig;
        // The half second checks that milliseconds survive the trip through the stored text.
        EngagementEvent full = eventAt(kNow.addMSecs(-1500), 1, EngagementEventType::navigation);
        full.screenName = QStringLiteral("/stories");
        // Zero is a set value and must not come back as an unset one.
        full.x = 0.0;
        full.y = 12.25;
        full.durationMs = 37;
        // A key holding JSON null must likewise be kept, not dropped.
        full.metadata = QJsonObject{{"screen", QJsonValue::Null}};
        const EngagementEvent bare = eventAt(kNow.addMSecs(-500), 2, EngagementEventType::textInput);
        // The later event is recorded first, so the order read back can only come from the
        // timestamps.
        recordAll(rig.recorder, {bare, full});
        const QList<EngagementEvent> read = runTask(rig.recorder.readUnsynced());
        QCOMPARE(read.size(), 2);
        // In time order, and as recorded.
        QCOMPARE(read.at(0), full);
        QCOMPARE(read.at(1), bare);
        // Unset fields are left out of the JSON altogether instead of being written as null.
        QCOMPARE(read.at(1).toJson().keys(), (QStringList{"id", "session_id", "event_type", "timestamp"}));
    }

    void theFileAndItsTable() {
        Rig rig;
        rig.record(1);
        const QString path = rig.recorder.databasePath();
        QVERIFY(QFileInfo::exists(path));
        // Masks out the read bits for group and others; both must be clear.
        QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
        // A connection under its own name, apart from the recorder's. The query lives in the inner
        // block and the handle is reset after it, because Qt wants no user of a connection left
        // when removeDatabase() is called.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        {
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // SQLite makes an index of its own for the text primary key and lists it with a null
            // sql, so the condition leaves just the statements that were really executed.
            QVERIFY(q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL")));
            QStringList tables;
            while (q.next()) tables << q.value(0).toString();
            // Compared as exact text: a change to a column, its order or even the spacing of the
            // statement fails here.
            QCOMPARE(tables,
                     QStringList{"CREATE TABLE event_buffer ("
                                 "id TEXT PRIMARY KEY, session_id TEXT NOT NULL, event_type TEXT NOT NULL, "
                                 "timestamp TEXT NOT NULL, screen_name TEXT, x REAL, y REAL, duration_ms INTEGER, "
                                 "metadata_json TEXT, synced INTEGER NOT NULL DEFAULT 0)"});
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            QVERIFY(q.exec(QStringLiteral("SELECT timestamp, synced FROM event_buffer")) && q.next());
            // kNow is 10:00 UTC and the single event is 3600 seconds older, hence 09:00, stored
            // with milliseconds and a Z.
            QCOMPARE(q.value(0).toString(), QStringLiteral("2026-03-04T09:00:00.000Z"));
            QCOMPARE(q.value(1).toInt(), 0);
            db.close();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    }

    void defaultFileIsInTheApplicationsDataFolder() {
        EventRecorder recorder;
        // The path is known before anything has been recorded.
        QCOMPARE(recorder.databasePath(), QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                              .filePath(QStringLiteral("beta_events.sqlite")));
        recordAll(recorder, {eventAt(kNow, 1)});
        QVERIFY(QFileInfo::exists(recorder.databasePath()));
    }

    void aRepeatedIdIsIgnored() {
        Rig rig;
        EngagementEvent first = eventAt(kNow, 7);
        // Same id, but another time and type. Comparing whole events below shows that the first
        // row stays as it was and is not overwritten.
        EngagementEvent again = eventAt(kNow.addSecs(5), 7, EngagementEventType::scroll);
        recordAll(rig.recorder, {first});
        recordAll(rig.recorder, {again});
        const QList<EngagementEvent> read = runTask(rig.recorder.readUnsynced());
        QCOMPARE(read, QList<EngagementEvent>{first});
    }

    void readsAtMost200OldestFirstAndMarksOnlyTheGivenIds() {
        Rig rig;
        // Fifty more than one read returns.
        const QList<EngagementEvent> events = rig.record(250);
        QList<EngagementEvent> read = runTask(rig.recorder.readUnsynced());
        QCOMPARE(idsOf(read), idsOf(events.mid(0, 200)));
        runTask(rig.recorder.markSynced(idsOf(events.mid(0, 3))));
        read = runTask(rig.recorder.readUnsynced());
        // With events 0 to 2 marked, the window moves on to events 3 to 202. The limit thus counts
        // unsynced rows only, and the rows not named are untouched.
        QCOMPARE(idsOf(read), idsOf(events.mid(3, 200)));
    }

    void markingNothingOpensNothing() {
        QTemporaryDir dir;
        EventRecorder recorder(dir.filePath(QStringLiteral("beta_events.sqlite")));
        // An empty list must end before the database is opened, as opening it would create the
        // file.
        runTask(recorder.markSynced({}));
        QVERIFY(!QFileInfo::exists(recorder.databasePath()));
    }

    void pruneDropsWhatIsOlderThanTwoDays() {
        Rig rig;
        // Two days are 172800 seconds. The events sit one second before the edge and one or two
        // after it, so the exact edge itself is not pinned down.
        const QDateTime edge = kNow.addSecs(-172800);
        EngagementEvent stale = eventAt(edge.addSecs(-1), 1);
        // This one gets marked as synced, to show that age decides and not delivery.
        EngagementEvent delivered = eventAt(edge.addSecs(-1), 2);
        EngagementEvent young = eventAt(edge.addSecs(1), 3);
        EngagementEvent youngDelivered = eventAt(edge.addSecs(2), 4);
        recordAll(rig.recorder, {stale, delivered, young, youngDelivered});
        runTask(rig.recorder.markSynced({delivered.id, youngDelivered.id}));
        runTask(rig.recorder.prune());
        // Reading the unsynced events cannot show whether a delivered row is still stored, so the
        // table is also read directly below.
        QCOMPARE(idsOf(runTask(rig.recorder.readUnsynced())), QStringList{young.id});
        // The delivered young row stays in the table.
        runTask(rig.recorder.markSynced({young.id}));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        {
            db.setDatabaseName(rig.recorder.databasePath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT id FROM event_buffer ORDER BY id")));
            QStringList left;
            while (q.next()) left << q.value(0).toString();
            QCOMPARE(left, (QStringList{young.id, youngDelivered.id}));
            db.close();
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("count"));
    }

    void theBufferOutlivesTheRun() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("beta_events.sqlite"));
        {
            // The block ends the first recorder before the second opens the same file.
            EventRecorder first(path);
            recordAll(first, {eventAt(kNow, 1), eventAt(kNow, 2)});
        }
        EventRecorder next(path);
        QCOMPARE(idsOf(runTask(next.readUnsynced())), (QStringList{"e-00001", "e-00002"}));
    }

    // An event recorded just before the recorder goes, its thread perhaps not yet
    // running, is still written, and the call that waits for it finishes.
    void theLastEventsAreWrittenAsTheRecorderGoes() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("beta_events.sqlite"));
        constexpr int kRounds = 20;
        // Repeated because the recorder's thread can be at a different point each time. The rounds
        // share one file and use a new id each, so all 20 rows must be there at the end.
        for (int i = 0; i < kRounds; ++i) {
            bool finished = false;
            // Declared outside the block so that the waiting call outlives the recorder. The flag
            // is checked right after the destructor, with no turn of the event loop between.
            std::optional<QCoro::Task<void>> call;
            {
                EventRecorder recorder(path);
                call = recordAndNote(recorder, eventAt(kNow, i), finished);
            }
            QVERIFY2(finished, qPrintable(QStringLiteral("round %1").arg(i)));
        }
        EventRecorder next(path);
        QCOMPARE(runTask(next.readUnsynced()).size(), kRounds);
    }

    // close(): the events of this turn are written and their calls resume before it
    // returns, without the event loop turning; every later call fails with its reason.
    void closeWritesTheTurnsEventsAndRefusesLaterCalls() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("beta_events.sqlite"));
        EventRecorder recorder(path);
        bool first = false;
        bool second = false;
        QCoro::Task<void> a = recordAndNote(recorder, eventAt(kNow, 0), first);
        QCoro::Task<void> b = recordAndNote(recorder, eventAt(kNow, 1), second);
        recorder.close();
        QVERIFY(first && second);
        QVERIFY(recorder.isClosed());
        recorder.close(); // a second close does nothing

        const QString closed = QStringLiteral("The event buffer is closed.");
        // Calls 0 to 2 must throw with the closed text, while prune(), call 3, may return
        // normally.
        for (int call = 0; call < 4; ++call) {
            try {
                switch (call) {
                case 0:
                    runTask(recorder.record(eventAt(kNow, 2)));
                    break;
                case 1:
                    runTask(recorder.readUnsynced());
                    break;
                case 2:
                    runTask(recorder.markSynced({QStringLiteral("e-0")}));
                    break;
                default:
                    runTask(recorder.prune());
                    break; // logs its failure and ends
                }
                // Only a call that did not throw gets here, which is right for prune() alone.
                QVERIFY2(call == 3, qPrintable(QStringLiteral("call %1 did not fail").arg(call)));
            } catch (...) {
                QCOMPARE(failureText(std::current_exception()), closed);
            }
        }
        EventRecorder next(path);
        // The event refused after closing, number 2, must not have reached the file.
        QCOMPARE(runTask(next.readUnsynced()).size(), 2);
    }

    void uploadsInBatchesOf200() {
        Rig rig;
        const QList<EngagementEvent> events = rig.record(450);
        // One call empties the buffer: 450 events go out as 200, 200 and 50.
        runTask(rig.sync.sync());
        QCOMPARE(rig.fake.count("POST", kBatch), 3);
        QCOMPARE(rig.batchSize(0), 200);
        QCOMPARE(rig.batchSize(1), 200);
        QCOMPARE(rig.batchSize(2), 50);
        // In the order read, each as its JSON form.
        const QJsonArray first = rig.fake.requests("POST", kBatch).at(0).json().toObject().value("events").toArray();
        QCOMPARE(first.at(0).toObject(), events.at(0).toJson().toObject());
        QCOMPARE(first.at(199).toObject().value("id").toString(), events.at(199).id);
        QVERIFY(runTask(rig.recorder.readUnsynced()).isEmpty());
        // Batches that succeed follow each other without a wait.
        QVERIFY(rig.sleeps.waits.isEmpty());
        QVERIFY(!rig.sync.syncing());
    }

    void anyTwoHundredStatusDelivers() {
        Rig rig;
        // Drops the 200 set by Rig, so that 201 is what the service gets.
        rig.fake.clearScripts();
        rig.fake.reply("POST", kBatch, Reply::empty(201));
        rig.record(3);
        runTask(rig.sync.sync());
        QVERIFY(runTask(rig.recorder.readUnsynced()).isEmpty());
    }

    void failuresBackOffUpTo300AndASuccessResets() {
        Rig rig;
        rig.fake.clearScripts();
        rig.fake.reply("POST", kBatch, Reply::detail(500, "down"));
        rig.record(5);
        // Each run posts once, waits once and ends without trying again, so 11 runs give 11 posts
        // and 11 waits.
        for (int i = 0; i < 11; ++i) runTask(rig.sync.sync());
        // The wait doubles from 2 seconds with each failure in a row. The eighth is 256; the ninth
        // would be 512 and is cut to 300.
        QCOMPARE(rig.sleeps.waits, (QList<qint64>{2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
        // A failed batch stays in the buffer, in the same order.
        QCOMPARE(runTask(rig.recorder.readUnsynced()).size(), 5);
        QCOMPARE(rig.fake.count("POST", kBatch), 11);

        rig.fake.clearScripts();
        rig.fake.reply("POST", kBatch, Reply::empty(200));
        runTask(rig.sync.sync());
        QCOMPARE(rig.sync.failureCount(), 0);
        QVERIFY(runTask(rig.recorder.readUnsynced()).isEmpty());
        rig.fake.clearScripts();
        rig.fake.reply("POST", kBatch, Reply::detail(500, "down"));
        // Starts at 100 because ids 0 to 4 are still in the table as delivered rows, and a
        // repeated id would be ignored, leaving nothing to send.
        rig.record(1, 100);
        runTask(rig.sync.sync());
        // Back to 2 seconds, not 300: the success above cleared the count.
        QCOMPARE(rig.sleeps.waits.last(), 2);
    }

    void silenceAndNoConnectionBackOffToo() {
        Rig rig;
        rig.record(2);
        QTcpServer probe;
        // Port 0 lets the system pick a free port. Closing the probe then leaves a port where
        // nobody listens, so the connection fails.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        // Shares the rig's recorder and sleeper, so its waits and the events it leaves behind can
        // be read from the rig.
        SyncService elsewhere(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), rig.recorder,
                              rig.sleeps.sleeper());
        runTask(elsewhere.sync());
        QCOMPARE(rig.sleeps.waits, QList<qint64>{2});
        QCOMPARE(runTask(rig.recorder.readUnsynced()).size(), 2);
    }

    void triggersDuringABackOffDoNothing() {
        Rig rig;
        rig.fake.clearScripts();
        rig.fake.reply("POST", kBatch, Reply::detail(500, "down"));
        rig.record(2);
        // Keeps the first run inside its back-off until the flag is cleared.
        rig.sleeps.hold = true;
        QCoro::Task<void> run = rig.sync.sync();
        QTRY_COMPARE_WITH_TIMEOUT(rig.sleeps.waits.size(), 1, testsupport::kPatienceMs);
        QVERIFY(rig.sync.syncing());
        // A timer tick and a reconnection while the run waits.
        runTask(rig.sync.sync());
        rig.sync.connectivityChanged({QStringLiteral("wifi")});
        QCOMPARE(rig.fake.count("POST", kBatch), 1);
        rig.sleeps.hold = false;
        runTask(std::move(run));
        QVERIFY(!rig.sync.syncing());
        // The end of the wait also ends the run; the batch is left for a later trigger.
        QCOMPARE(rig.fake.count("POST", kBatch), 1);
    }

    // An empty list counts as offline, and one real connection is enough even when "none" is
    // listed beside it.
    void connectivity_data() {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<int>("uploads");
        QTest::newRow("none") << QStringList{"none"} << 0;
        QTest::newRow("nothing reported") << QStringList{} << 0;
        QTest::newRow("wifi") << QStringList{"wifi"} << 1;
        QTest::newRow("none and ethernet") << QStringList{"none", "ethernet"} << 1;
    }
    void connectivity() {
        QFETCH(QStringList, kinds);
        QFETCH(int, uploads);
        Rig rig;
        rig.record(1);
        rig.sync.connectivityChanged(kinds);
        // connectivityChanged() gives nothing to await, so the end of the run is polled. This
        // needs syncing() to be true as soon as the call returns; otherwise the check would pass
        // before the upload.
        if (uploads) QTRY_VERIFY_WITH_TIMEOUT(!rig.sync.syncing(), testsupport::kPatienceMs);
        QVERIFY(!rig.sync.syncing());
        QCOMPARE(rig.fake.count("POST", kBatch), uploads);
    }

    void startUploadsNothingItself() {
        Rig rig;
        rig.record(1);
        // An event is waiting in the buffer, so an upload begun by start() would show up as a
        // request.
        rig.sync.start();
        rig.recorder.start();
        QCOMPARE(rig.fake.count(), 0);
        QVERIFY(!rig.sync.syncing());
    }
};

// Runs on a QCoreApplication, as no test here needs a window.
QTEST_GUILESS_MAIN(BetaBufferTest)
#include "tst_beta_buffer.moc"
