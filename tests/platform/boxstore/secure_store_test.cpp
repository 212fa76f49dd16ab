// The secure store: the in-memory and file backends, the process-wide instance and
// the choice of backend.

#include "platform/securestore/file_secure_store.h"
#include "platform/securestore/memory_secure_store.h"
#include "platform/securestore/secret_service_store.h"
#include "platform/securestore/secure_store.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using platform::FileSecureStore;
using platform::MemorySecureStore;
using platform::SecureStore;
using platform::SecureStoreFailure;
using platform::TestSecureStore;
using testsupport::runTask;

namespace {

// Gives the nine permission bits of `path`, or -1 when stat() fails, so a file that is missing can
// never pass for one with the expected mode. The mask drops the file type: a regular file whose
// st_mode is 0100600 gives 0600.
int modeOf(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

// Sets an environment variable for a scope and restores it.
class ScopedEnv {
public:
    // A null `value` unsets the variable, while an empty but non-null one sets it to the empty
    // string. Whether it was set is noted before the change, since the destructor must tell an
    // unset variable from one that was set but empty.
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        m_old = qgetenv(name);
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive this
    // object; the tests pass string literals.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// The round trip each backend must pass. It expects a store without these keys and leaves "other"
// behind while "k" is gone; callers build on that, reading "other" afterwards or removing it. A
// failed check returns from this helper only, so the calling test still runs on, though it is
// counted as failed.
void exercise(SecureStore &store) {
    QCOMPARE(runTask(store.read(QStringLiteral("missing"))), std::nullopt);
    runTask(store.write(QStringLiteral("k"), QStringLiteral("v1")));
    runTask(store.write(QStringLiteral("k"), QStringLiteral("v2")));
    // Letters outside ASCII and quotation marks show whether a backend encodes and escapes values
    // properly on their way out and back.
    runTask(store.write(QStringLiteral("other"), QString::fromUtf8("ünïcode \"quoted\"")));
    QCOMPARE(runTask(store.read(QStringLiteral("k"))), std::optional(QStringLiteral("v2")));
    QCOMPARE(runTask(store.read(QStringLiteral("other"))), std::optional(QString::fromUtf8("ünïcode \"quoted\"")));
    runTask(store.remove(QStringLiteral("k")));
    // Removing a key that was never stored must pass quietly: an exception here would fail the
    // test.
    runTask(store.remove(QStringLiteral("never-there")));
    QCOMPARE(runTask(store.read(QStringLiteral("k"))), std::nullopt);
    QVERIFY(runTask(store.read(QStringLiteral("other"))).has_value());
}

} // namespace

class SecureStoreTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this after each test function and each data row, so an instance set by one test
    // doesn't reach the next.
    void cleanup() { SecureStore::setInstance(nullptr); }

    void memoryStore() {
        MemorySecureStore store;
        exercise(store);
        QCOMPARE(store.kind(), QStringLiteral("memory"));
        // The tests' store keeps values the same way, and fails when told to.
        TestSecureStore testStore;
        exercise(testStore);
        QCOMPARE(testStore.kind(), QStringLiteral("memory"));
        testStore.setFailing(true);
        // "other" is still stored from exercise(), and a key that is absent would give nullopt, so
        // the exception can only come from the failing switch.
        QVERIFY_THROWS_EXCEPTION(SecureStoreFailure, runTask(testStore.read(QStringLiteral("other"))));
    }

    void fileStoreKeepsValuesForTheUserAlone() {
        QTemporaryDir dir;
        // Neither "data" nor "secure" exists yet, so the store has to create the whole path
        // itself.
        const QString folder = dir.filePath(QStringLiteral("data/secure"));
        FileSecureStore store(folder);
        exercise(store);
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(store.filePath()), 0600);
        // Another instance (a later run) reads what this one wrote.
        FileSecureStore later(folder);
        QCOMPARE(runTask(later.read(QStringLiteral("other"))), std::optional(QString::fromUtf8("ünïcode \"quoted\"")));
        // Only the store file is left in the folder (the atomic write cleaned up).
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("secrets.json")});
    }

    void fileStoreTightensAnOpenFolderAndFile() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("secure"));
        QVERIFY(QDir().mkpath(folder));
        // Qt's permission flags take one hex digit each for owner, user, group and other, so
        // 0x7755 is mode 0755 and 0x6644 below is 0644: both readable by others until the store
        // tightens them.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
        QVERIFY(boxtest::writeBytes(folder + QStringLiteral("/secrets.json"), "{\"a\":\"b\"}"));
        QVERIFY(QFile::setPermissions(folder + QStringLiteral("/secrets.json"), QFileDevice::Permissions(0x6644)));
        FileSecureStore store(folder);
        runTask(store.write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(store.filePath()), 0600);
        // The entry that was in the file before must survive the write of "k", which shows that a
        // write keeps the other values.
        QCOMPARE(runTask(store.read(QStringLiteral("a"))), std::optional(QStringLiteral("b")));
    }

    // A damaged store file must not block every start: it is put aside (user-only),
    // the store starts empty, and the notice neither shows nor logs its contents.
    void damagedFileIsPutAsideAndTheStoreStartsEmpty_data() {
        // Each row breaks the format at a different depth: JSON that doesn't parse, valid JSON
        // with an array at the top, and an object whose value is an array. All hold "hunter2",
        // which the check on the notice looks for.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut short") << QByteArray("{\"k\":\"hunter2-secret\"");
        QTest::newRow("not an object") << QByteArray("[\"hunter2-secret\"]");
        QTest::newRow("a value that is not text") << QByteArray("{\"k\":[\"hunter2-secret\"]}");
    }
    void damagedFileIsPutAsideAndTheStoreStartsEmpty() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        FileSecureStore store(dir.path());
        QVERIFY(boxtest::writeBytes(store.filePath(), content));
        QVERIFY(QFile::setPermissions(store.filePath(), QFileDevice::Permissions(0x6644)));

        // The first read meets the damage, and has to answer as an empty store would instead of
        // throwing.
        QCOMPARE(runTask(store.read(QStringLiteral("k"))), std::nullopt);
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("secrets.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        const QString asidePath = QDir(dir.path()).filePath(aside.first());
        QCOMPARE(boxtest::readBytes(asidePath), content);
        // The file was 0644 when it was found, so keeping its old mode while moving it aside would
        // fail here.
        QCOMPARE(modeOf(asidePath), 0600);

        const QStringList notices = store.takeNotices();
        QCOMPARE(notices.size(), 1);
        // The notice names the file put aside, so that it can be found again.
        QVERIFY(notices.first().contains(aside.first()));
        QVERIFY(!notices.first().contains(QStringLiteral("hunter2")));
        // Taking the notices empties the list, so each is handed out once.
        QVERIFY(store.takeNotices().isEmpty());

        // The store works again, and the damaged bytes stay where they were put.
        runTask(store.write(QStringLiteral("n"), QStringLiteral("v")));
        QCOMPARE(runTask(store.read(QStringLiteral("n"))), std::optional(QStringLiteral("v")));
        QCOMPARE(boxtest::readBytes(asidePath), content);
    }

    void fallbackStoreReadsEveryBackendAndWritesTheFirst() {
        auto primary = std::make_shared<TestSecureStore>();
        auto broken = std::make_shared<TestSecureStore>();
        auto other = std::make_shared<TestSecureStore>();
        runTask(primary->write(QStringLiteral("k"), QStringLiteral("mine")));
        runTask(other->write(QStringLiteral("k"), QStringLiteral("theirs")));
        broken->setFailing(true);
        // The failing backend stands before the working one, so "theirs" is found only if the
        // search goes on past a failure.
        platform::FallbackSecureStore store(primary, {broken, other});
        QCOMPARE(store.kind(), QStringLiteral("memory"));
        QCOMPARE(runTask(store.readEverywhere(QStringLiteral("k"))),
                 (QList<QString>{QStringLiteral("mine"), QStringLiteral("theirs")}));
        // A plain read answers from the first store, even though another backend holds a different
        // value for the same key.
        QCOMPARE(runTask(store.read(QStringLiteral("k"))), std::optional(QStringLiteral("mine")));
        runTask(store.write(QStringLiteral("n"), QStringLiteral("v")));
        QVERIFY(runTask(primary->read(QStringLiteral("n"))).has_value());
        QVERIFY(!runTask(other->read(QStringLiteral("n"))).has_value());
        // A failure of the store in use is not hidden.
        primary->setFailing(true);
        QVERIFY_THROWS_EXCEPTION(SecureStoreFailure, runTask(store.readEverywhere(QStringLiteral("k"))));
    }

    void instanceIsReplaceable() {
        auto memory = std::make_shared<MemorySecureStore>();
        SecureStore::setInstance(memory);
        QCOMPARE(SecureStore::instance().get(), memory.get());
        SecureStore::setInstance(nullptr);
        QVERIFY(SecureStore::instance() != nullptr);
        // `memory` still holds the old store here, so its address can't have been reused and
        // differing pointers do mean another store.
        QVERIFY(SecureStore::instance().get() != memory.get());
        // Two calls give the same store: the default is kept, not made anew for each caller.
        QCOMPARE(SecureStore::instance().get(), SecureStore::instance().get());
    }

    void environmentForcesABackend_data() {
        QTest::addColumn<QByteArray>("forced");
        QTest::addColumn<QString>("kind");
        QTest::newRow("memory") << QByteArray("memory") << QStringLiteral("memory");
        QTest::newRow("file") << QByteArray("file") << QStringLiteral("file");
        // Spaces around the name and its case are ignored.
        QTest::newRow("file, any case") << QByteArray(" File ") << QStringLiteral("file");
    }

    void environmentForcesABackend() {
        QFETCH(QByteArray, forced);
        QFETCH(QString, kind);
        ScopedEnv env("BEQUORA_SECURE_STORE", forced);
        // With a forced backend the kind is known at once, before any read or write.
        QCOMPARE(platform::createSecureStore()->kind(), kind);
    }

    void withoutASessionBusTheFileIsUsed() {
        QTemporaryDir home;
        // The null value unsets the variable, so a backend forced from outside can't decide this
        // test.
        ScopedEnv forced("BEQUORA_SECURE_STORE", QByteArray());
        ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        // With no address given, D-Bus clients may still look for a socket named "bus" in the
        // runtime folder. This one points at a folder that was never created, so none is found.
        ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath(QStringLiteral("run"))));
        // Moves the default folder of the file store into the temporary one, away from the data of
        // the person running the tests.
        ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("share"))));
        auto store = platform::createSecureStore();
        QCOMPARE(store->kind(), QString()); // chosen on first use
        runTask(store->write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(store->kind(), QStringLiteral("file"));
        QVERIFY(FileSecureStore::defaultFolder().startsWith(home.path()));
        // A separate file store on the default folder finds the value, which proves where the
        // chosen store wrote it.
        QCOMPARE(runTask(FileSecureStore(FileSecureStore::defaultFolder()).read(QStringLiteral("k"))),
                 std::optional(QStringLiteral("v")));
    }

    // Runs only in a session that offers a Secret Service (for instance under
    // dbus-run-session with an unlocked gnome-keyring-daemon); skipped elsewhere.
    void secretService() {
#ifdef BEQUORA_HAVE_SECRET_SERVICE
        if (!runTask(platform::SecretServiceStore::isAvailable())) QSKIP("No Secret Service in this session");
        // The process id in the name keeps runs at the same time from meeting each other's items.
        platform::SecretServiceStore store(
            QStringLiteral("bequora-boxstore-test-%1").arg(QCoreApplication::applicationPid()));
        exercise(store);
        // A keyring can outlast this process, so what exercise() left is removed here, and "k"
        // further down.
        runTask(store.remove(QStringLiteral("other")));
        QCOMPARE(runTask(store.read(QStringLiteral("other"))), std::nullopt);
        // Items of another application are apart.
        platform::SecretServiceStore other(
            QStringLiteral("bequora-boxstore-other-%1").arg(QCoreApplication::applicationPid()));
        runTask(store.write(QStringLiteral("k"), QStringLiteral("mine")));
        QCOMPARE(runTask(other.read(QStringLiteral("k"))), std::nullopt);
        runTask(store.remove(QStringLiteral("k")));

        ScopedEnv forced("BEQUORA_SECURE_STORE", QByteArray());
        auto chosen = platform::createSecureStore();
        // The read makes the store choose its backend, which kind() then reports. Reading an
        // absent key leaves nothing behind in the keyring.
        QCOMPARE(runTask(chosen->read(QStringLiteral("no-such-key-here"))), std::nullopt);
        QCOMPARE(chosen->kind(), QStringLiteral("secret-service"));
#else
        QSKIP("Built without the Secret Service module");
#endif
    }
};

// The class is defined in this source file alone, so main() gets the test through this function,
// as a plain QObject.
std::unique_ptr<QObject> makeSecureStoreTest() { return std::make_unique<SecureStoreTest>(); }

#include "secure_store_test.moc"
