#include "beta_sdk/event_recorder.h"

#include "core/failures.h"
#include "platform/clock/clock.h"
#include "platform/device_folders.h"
#include "platform/log/log.h"
#include "platform/worker_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <coroutine>
#include <mutex>
#include <vector>

namespace {

const QString kCreateTable =
    QStringLiteral("CREATE TABLE IF NOT EXISTS event_buffer ("
                   "id TEXT PRIMARY KEY, session_id TEXT NOT NULL, event_type TEXT NOT NULL, timestamp TEXT NOT NULL, "
                   "screen_name TEXT, x REAL, y REAL, duration_ms INTEGER, metadata_json TEXT, "
                   "synced INTEGER NOT NULL DEFAULT 0)");
const QString kInsert =
    QStringLiteral("INSERT OR IGNORE INTO event_buffer "
                   "(id, session_id, event_type, timestamp, screen_name, x, y, duration_ms, metadata_json, synced) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");

std::atomic<int> connectionCounter{0};

QString defaultPath() {
    const QString folder = platform::applicationDataFolder();
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QStringLiteral("beta_events.sqlite"));
}

template <typename T>
QVariant orNull(const std::optional<T> &value) {
    if (!value) return QVariant(QMetaType::fromType<T>());
    return QVariant::fromValue(*value);
}

// The connection, used only on the buffer's own thread.
class BufferDatabase {
public:
    explicit BufferDatabase(QString path)
        : m_path(std::move(path)), m_name(QStringLiteral("beta_events_%1").arg(++connectionCounter)) {}

    QSqlDatabase &db() {
        if (!m_open) open();
        return m_db;
    }

    void close() {
        if (!m_db.isValid()) return;
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        m_open = false;
    }

    // Runs one statement; throws with the database's own account when it fails.
    static void exec(QSqlQuery &query) {
        if (!query.exec()) throw AppFailure(QStringLiteral("The event buffer: ") + query.lastError().text());
    }
    void exec(const QString &statement) {
        QSqlQuery query(db());
        if (!query.exec(statement)) throw AppFailure(QStringLiteral("The event buffer: ") + query.lastError().text());
    }

private:
    void open() {
        if (m_path.isEmpty()) throw AppFailure(QStringLiteral("The event buffer: no data folder."));
        const QFileInfo file(m_path);
        if (!QDir().mkpath(file.absolutePath()))
            throw AppFailure(QStringLiteral("The event buffer: cannot make ") + file.absolutePath());
        close();
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(m_path);
        if (!m_db.open()) {
            const QString error = m_db.lastError().text();
            close();
            throw AppFailure(QStringLiteral("The event buffer: ") + error);
        }
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_open = true;
        try {
            // A log beside the file and syncs at checkpoints only: a commit does not wait
            // for the disk, and a crash loses at most the last commits, never the file.
            QSqlQuery pragma(m_db);
            pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            // The pages of two days of events in memory: the ids' index takes inserts
            // at random places, which with the default 2 MB cache go back to the disk.
            pragma.exec(QStringLiteral("PRAGMA cache_size=-16384"));
            // Checkpoints every 16 MB of log rather than every 4 MB: a page that many
            // commits change goes into the file once per checkpoint.
            pragma.exec(QStringLiteral("PRAGMA wal_autocheckpoint=4096"));
            QSqlQuery version(m_db);
            if (version.exec(QStringLiteral("PRAGMA user_version")) && version.next() && version.value(0).toInt() == 0)
                exec(QStringLiteral("PRAGMA user_version = 1"));
            exec(kCreateTable);
        } catch (...) {
            close();
            throw;
        }
    }

    QString m_path;
    QString m_name;
    QSqlDatabase m_db;
    bool m_open = false;
};

void insertAll(BufferDatabase &buffer, const QList<EngagementEvent> &events) {
    QSqlDatabase &db = buffer.db();
    if (!db.transaction()) throw AppFailure(QStringLiteral("The event buffer: ") + db.lastError().text());
    try {
        QSqlQuery query(db);
        query.prepare(kInsert);
        for (const EngagementEvent &e : events) {
            query.bindValue(0, e.id);
            query.bindValue(1, e.sessionId);
            query.bindValue(2, betarecords::typeName(e.type));
            query.bindValue(3, betarecords::isoUtc(e.timestamp));
            query.bindValue(4, orNull(e.screenName));
            query.bindValue(5, orNull(e.x));
            query.bindValue(6, orNull(e.y));
            query.bindValue(7, orNull(e.durationMs));
            query.bindValue(
                8, e.metadata ? QVariant(QString::fromUtf8(QJsonDocument(*e.metadata).toJson(QJsonDocument::Compact)))
                              : QVariant(QMetaType::fromType<QString>()));
            BufferDatabase::exec(query);
        }
        if (!db.commit()) throw AppFailure(QStringLiteral("The event buffer: ") + db.lastError().text());
    } catch (...) {
        db.rollback();
        throw;
    }
}

// The columns of a row of "SELECT *", in the table's order.
enum Column { cId, cSessionId, cEventType, cTimestamp, cScreenName, cX, cY, cDurationMs, cMetadataJson };

std::optional<EngagementEvent> eventOf(const QSqlQuery &row) {
    const std::optional<EngagementEventType> type = betarecords::typeFromName(row.value(cEventType).toString());
    const std::optional<QDateTime> time = betarecords::fromIsoUtc(row.value(cTimestamp).toString());
    if (!type || !time) return std::nullopt;
    EngagementEvent e;
    e.id = row.value(cId).toString();
    e.sessionId = row.value(cSessionId).toString();
    e.type = *type;
    e.timestamp = *time;
    if (const QVariant v = row.value(cScreenName); !v.isNull()) e.screenName = v.toString();
    if (const QVariant v = row.value(cX); !v.isNull()) e.x = v.toDouble();
    if (const QVariant v = row.value(cY); !v.isNull()) e.y = v.toDouble();
    if (const QVariant v = row.value(cDurationMs); !v.isNull()) e.durationMs = v.toLongLong();
    if (const QVariant v = row.value(cMetadataJson); !v.isNull()) {
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        if (doc.isObject()) e.metadata = doc.object();
    }
    return e;
}

// The write of the events recorded in one turn, and the calls that wait for it. The
// buffer's thread settles it with one event to the UI thread, which resumes every
// waiting call there: a burst of a thousand events costs one wake-up, not a thousand.
struct PendingWrite {
    bool finished = false;
    std::exception_ptr failure;
    std::vector<std::coroutine_handle<>> waiting;

    struct Awaiter {
        std::shared_ptr<PendingWrite> write;
        bool await_ready() const noexcept { return write->finished; }
        void await_suspend(std::coroutine_handle<> h) { write->waiting.push_back(h); }
        void await_resume() const {
            if (write->failure) std::rethrow_exception(write->failure);
        }
    };

    void settle(std::exception_ptr error) {
        finished = true;
        failure = std::move(error);
        const std::vector<std::coroutine_handle<>> resume = std::move(waiting);
        waiting.clear();
        for (const std::coroutine_handle<> h : resume) h.resume();
    }
};

AppFailure closedFailure() { return AppFailure(QStringLiteral("The event buffer is closed.")); }

} // namespace

// What the UI side and the buffer's thread share: the thread's queue, the connection
// (touched on that thread only), the writes done and not yet settled, and the events
// waiting for the next write.
struct EventRecorder::Shared {
    QString path;
    BufferDatabase database{QString()};
    // The buffer's thread; gone once the buffer is closed.
    std::unique_ptr<platform::WorkerQueue> queue = std::make_unique<platform::WorkerQueue>();

    std::mutex mutex;
    std::vector<std::pair<std::shared_ptr<PendingWrite>, std::exception_ptr>> written; // under mutex

    // The UI thread's.
    QObject uiContext; // where the settling of written writes runs
    QList<EngagementEvent> pending;
    std::shared_ptr<PendingWrite> pendingWrite;
    bool closed = false;

    explicit Shared(QString p) : path(std::move(p)), database(path) {}

    // Runs `job` on the buffer's thread after every job posted before it; false once
    // the buffer is closed.
    bool post(std::function<void()> job) {
        if (closed) return false;
        queue->post(std::move(job));
        return true;
    }

    // The buffer's thread: `write` is done. The first write done since the last
    // settling asks the UI thread for one.
    void noteWritten(std::shared_ptr<PendingWrite> write, std::exception_ptr failure) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = written.empty();
            written.emplace_back(std::move(write), std::move(failure));
        }
        if (first)
            QMetaObject::invokeMethod(
                &uiContext, [this] { settleWritten(); }, Qt::QueuedConnection);
    }

    // The UI thread: resumes the calls waiting for every write done so far.
    void settleWritten() {
        std::vector<std::pair<std::shared_ptr<PendingWrite>, std::exception_ptr>> done;
        {
            std::lock_guard lock(mutex);
            done.swap(written);
        }
        for (auto &[write, failure] : done) write->settle(failure);
    }

    // Runs `job` on the connection, after every job posted before it (posted at the
    // call); fails once the buffer is closed.
    template <typename T>
    QCoro::Task<T> run(std::function<T(BufferDatabase &)> job) {
        if (closed) throw closedFailure();
        std::function<T()> onConnection = [this, job = std::move(job)] { return job(database); };
        QCoro::Task<T> ran = queue->run<T>(std::move(onConnection));
        co_return co_await std::move(ran);
    }
};

EventRecorder::EventRecorder(QString databasePath)
    : m_shared(std::make_shared<Shared>(databasePath.isEmpty() ? defaultPath() : std::move(databasePath))) {}

EventRecorder::~EventRecorder() { close(); }

void EventRecorder::close() {
    Shared &shared = *m_shared;
    if (shared.closed) return;
    m_pruneTimer.reset();
    flushPending();
    shared.post([&shared] { shared.database.close(); });
    shared.closed = true;
    shared.queue.reset(); // runs what is left, then ends the thread
    // Settled here rather than by the event the thread sent, which may never come: the
    // calls waiting for the last writes resume now.
    shared.settleWritten();
}

bool EventRecorder::isClosed() const { return m_shared->closed; }

QString EventRecorder::databasePath() const { return m_shared->path; }

void EventRecorder::start() {
    if (m_shared->closed) return;
    m_pruneTimer = std::make_unique<QTimer>();
    m_pruneTimer->setInterval(kPruneInterval);
    QObject::connect(m_pruneTimer.get(), &QTimer::timeout, m_pruneTimer.get(), [this] {
        QCoro::Task<void> pruned = prune(); // runs on by itself; its failure is only logged
    });
    m_pruneTimer->start();
}

void EventRecorder::flushPending() {
    if (m_shared->pending.isEmpty()) return;
    QList<EngagementEvent> events = std::move(m_shared->pending);
    m_shared->pending.clear();
    std::shared_ptr<PendingWrite> write = std::move(m_shared->pendingWrite);
    Shared *shared = m_shared.get();
    const bool posted = shared->post([shared, write, events = std::move(events)] {
        std::exception_ptr failure;
        try {
            insertAll(shared->database, events);
        } catch (...) {
            failure = std::current_exception();
        }
        shared->noteWritten(write, failure);
    });
    if (!posted) write->settle(std::make_exception_ptr(closedFailure()));
}

QCoro::Task<void> EventRecorder::record(EngagementEvent event) {
    if (m_shared->closed) throw closedFailure();
    if (m_shared->pending.isEmpty()) {
        m_shared->pendingWrite = std::make_shared<PendingWrite>();
        // Everything recorded until the event loop turns goes in with this event.
        QTimer::singleShot(0, &m_shared->uiContext, [this] { flushPending(); });
    }
    m_shared->pending.append(std::move(event));
    PendingWrite::Awaiter written{m_shared->pendingWrite}; // a named local: see the README on temporaries
    co_await written;
}

QCoro::Task<QList<EngagementEvent>> EventRecorder::readUnsynced() {
    flushPending();
    QCoro::Task<QList<EngagementEvent>> rows = m_shared->run<QList<EngagementEvent>>([](BufferDatabase &buffer) {
        QSqlQuery query(buffer.db());
        query.prepare(QStringLiteral("SELECT * FROM event_buffer WHERE synced = 0 ORDER BY timestamp ASC LIMIT ?"));
        query.bindValue(0, kReadLimit);
        BufferDatabase::exec(query);
        QList<EngagementEvent> out;
        while (query.next()) {
            if (std::optional<EngagementEvent> e = eventOf(query)) out.append(std::move(*e));
            else qCWarning(lcApp, "an unreadable row in the event buffer was skipped");
        }
        return out;
    });
    QList<EngagementEvent> events = co_await std::move(rows);
    co_return events;
}

QCoro::Task<void> EventRecorder::markSynced(QStringList ids) {
    if (ids.isEmpty()) co_return;
    flushPending();
    QCoro::Task<void> done = m_shared->run<void>([ids = std::move(ids)](BufferDatabase &buffer) {
        QStringList marks(ids.size(), QStringLiteral("?"));
        QSqlQuery query(buffer.db());
        query.prepare(QStringLiteral("UPDATE event_buffer SET synced = 1 WHERE id IN (") +
                      marks.join(QStringLiteral(", ")) + QLatin1Char(')'));
        for (qsizetype i = 0; i < ids.size(); ++i) query.bindValue(int(i), ids.at(i));
        BufferDatabase::exec(query);
    });
    co_await std::move(done);
}

QCoro::Task<void> EventRecorder::prune() {
    flushPending();
    const QString cutoff = betarecords::isoUtc(platform::Clock::instance().now().addSecs(-kKeepFor.count()));
    QCoro::Task<void> done = m_shared->run<void>([cutoff](BufferDatabase &buffer) {
        QSqlQuery query(buffer.db());
        query.prepare(QStringLiteral("DELETE FROM event_buffer WHERE timestamp < ?"));
        query.bindValue(0, cutoff);
        BufferDatabase::exec(query);
    });
    try {
        co_await std::move(done);
    } catch (...) {
        qCWarning(lcApp, "pruning the event buffer failed: %s", qUtf8Printable(failureText(std::current_exception())));
    }
}
