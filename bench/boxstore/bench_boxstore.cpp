// The box store against SQLite doing the same work in the same run: synced puts of
// 200-byte values (p50 and p99), the same puts while compaction runs (a small box whose
// keys are overwritten in turn, so that it compacts every few dozen puts; SQLite
// checkpoints its log meanwhile), and reopening a store of 10,000 entries (the box's
// open builds its whole index; SQLite opens and reads every row). SQLite runs in WAL
// mode with synchronous=FULL, one transaction per put, like a box's synced append.
//
// The files go to a temporary folder under the current folder (or $BENCH_DIR): run it
// on the disk to be measured, not on a memory file system, or syncs cost nothing.
// Prints one `RATIO <name> <value>` line per comparison (ours divided by SQLite's).

#include "../common/compare.h"
#include "platform/boxstore/box.h"
#include "platform/boxstore/box_format.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <vector>

using platform::boxstore::Box;
using platform::boxstore::BoxValue;
namespace format = platform::boxstore::format;

namespace {

constexpr int kValueBytes = 200;

QByteArray valueBytes(int i) {
    QByteArray v(kValueBytes, '\0');
    for (int j = 0; j < kValueBytes; ++j) v[j] = char((i * 31 + j * 7) & 0xFF);
    return v;
}

QString keyOf(int i) { return QStringLiteral("entry-%1").arg(i); }

void sqlCheck(int rc, sqlite3 *db, const char *what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, db ? sqlite3_errmsg(db) : "failed");
        std::exit(1);
    }
}

// One SQLite store: a key-value table, WAL, synchronous=FULL.
class SqlStore {
public:
    explicit SqlStore(const QString &path) {
        sqlCheck(sqlite3_open(path.toUtf8().constData(), &m_db), m_db, "open");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value BLOB NOT NULL)");
        sqlCheck(
            sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)", -1, &m_put, nullptr),
            m_db, "prepare");
    }
    ~SqlStore() {
        sqlite3_finalize(m_put);
        sqlite3_close(m_db);
    }
    SqlStore(const SqlStore &) = delete;
    SqlStore &operator=(const SqlStore &) = delete;

    void put(const QString &key, const QByteArray &value) {
        const QByteArray k = key.toUtf8();
        sqlite3_bind_text(m_put, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(m_put, 2, value.constData(), int(value.size()), SQLITE_TRANSIENT);
        sqlCheck(sqlite3_step(m_put), m_db, "put");
        sqlite3_reset(m_put);
    }

    // Reads every row into memory, as a box's open builds its index; returns the count.
    int readAll() {
        sqlite3_stmt *st = nullptr;
        sqlCheck(sqlite3_prepare_v2(m_db, "SELECT key, value FROM kv", -1, &st, nullptr), m_db, "prepare");
        std::vector<std::pair<QByteArray, QByteArray>> rows;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            rows.emplace_back(
                QByteArray(static_cast<const char *>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0)),
                QByteArray(static_cast<const char *>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1)));
        }
        sqlCheck(rc, m_db, "read");
        sqlite3_finalize(st);
        return int(rows.size());
    }

    void exec(const char *sql) { sqlCheck(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), m_db, sql); }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_put = nullptr;
};

double msSince(const QElapsedTimer &t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Synced puts in interleaved rounds; `keys` distinct keys are written in turn (a small
// number makes the box compact and SQLite checkpoint while the puts run).
void putLatencies(const QString &folder, const char *name, int keys, int rounds, int perRound) {
    const QString boxName = QStringLiteral("puts_%1").arg(QString::fromLatin1(name));
    std::unique_ptr<Box> box = Box::open(folder, boxName);
    SqlStore sql(folder + QLatin1Char('/') + boxName + QStringLiteral(".sqlite"));
    std::vector<double> ours, peer;
    int boxNext = 0, sqlNext = 0;
    int compactions = 0;
    const auto runOurs = [&] {
        for (int i = 0; i < perRound; ++i, ++boxNext) {
            const BoxValue v = BoxValue::bytes(valueBytes(boxNext));
            const int supersededBefore = box->supersededCount();
            QElapsedTimer t;
            t.start();
            box->put(keyOf(boxNext % keys), v);
            ours.push_back(msSince(t));
            if (box->supersededCount() < supersededBefore) ++compactions;
        }
    };
    const auto runPeer = [&] {
        for (int i = 0; i < perRound; ++i, ++sqlNext) {
            const QByteArray v = valueBytes(sqlNext);
            QElapsedTimer t;
            t.start();
            sql.put(keyOf(sqlNext % keys), v);
            peer.push_back(msSince(t));
        }
    };
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            runOurs();
            runPeer();
        } else {
            runPeer();
            runOurs();
        }
    }
    const double o50 = bench::quantile(ours, 0.5), p50 = bench::quantile(peer, 0.5);
    const double o99 = bench::quantile(ours, 0.99), p99 = bench::quantile(peer, 0.99);
    std::printf("%-28s box p50 %7.3f ms  p99 %7.3f ms | sqlite p50 %7.3f ms  p99 %7.3f ms  (%zu puts each, %d "
                "compactions)\n",
                name, o50, o99, p50, p99, ours.size(), compactions);
    char label[96];
    std::snprintf(label, sizeof label, "%s_p50", name);
    bench::printRatio(label, o50, p50);
    std::snprintf(label, sizeof label, "%s_p99", name);
    bench::printRatio(label, o99, p99);
}

// Reopening a store of `entries` entries: the box's open (the whole index) against
// SQLite's open and a read of every row.
void reopen(const QString &folder, int entries) {
    const QString boxName = QStringLiteral("reopen");
    const QString sqlPath = folder + QStringLiteral("/reopen.sqlite");
    {
        // Both filled without a sync per entry, which changes nothing in what a reopen
        // reads: the box file is written as the frames its puts would append (the same
        // bytes), SQLite's rows go in one transaction.
        QByteArray file;
        for (int i = 0; i < entries; ++i) {
            const QByteArray keyBytes = format::encodeTextKey(keyOf(i));
            const QByteArray part = format::encodeValue(BoxValue::bytes(valueBytes(i)));
            file.append(format::buildFrame(keyBytes, part, 0));
        }
        QFile out(Box::dataFilePath(folder, boxName));
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) std::abort();
        out.close();
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        SqlStore sql(sqlPath);
        sql.exec("BEGIN");
        for (int i = 0; i < entries; ++i) sql.put(keyOf(i), valueBytes(i));
        sql.exec("COMMIT");
    }
    char label[64];
    std::snprintf(label, sizeof label, "reopen_%d", entries);
    bench::compare(
        label, 15, 3,
        [&] {
            std::unique_ptr<Box> box = Box::open(folder, boxName);
            if (box->length() != entries) std::abort();
        },
        [&] {
            SqlStore sql(sqlPath);
            if (sql.readAll() != entries) std::abort();
        });
}

} // namespace

int main() {
    const QString base =
        qEnvironmentVariableIsSet("BENCH_DIR") ? qEnvironmentVariable("BENCH_DIR") : QDir::currentPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_boxstore-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder under %s\n", qPrintable(base));
        return 1;
    }
    std::printf("files in %s\n", qPrintable(dir.path()));
    putLatencies(dir.path(), "put_synced", 1000000, 10, 40);
    putLatencies(dir.path(), "put_during_compaction", 200, 20, 80);
    reopen(dir.path(), 10000);
    return 0;
}
