// The secure store in a protected file, with a stand-in protector that behaves like
// the system's where the store depends on it: a blob opens only for the user it was
// protected for and only unchanged, and protection may fail.

#include "platform/securestore/protected_file_core.h"
#include "platform/securestore/protected_file_secure_store.h"
#include "support/file_bytes.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using platform::ProtectedFileSecureStore;
using platform::SecureStoreFailure;
using platform::protected_file::Bytes;
using platform::protected_file::DataProtector;
using testsupport::fileBytes;
using testsupport::runTask;

namespace {

// Seals with a key stream of the user's id and a checksum over the result; opens only
// for the same user and an unchanged blob.
class StandInProtector final : public DataProtector {
public:
    explicit StandInProtector(std::uint8_t user) : m_user(user) {}
    // Read by protect() alone: blobs sealed before it was set still open while it is true.
    bool failProtect = false;

    // The blob is the user id, the plain bytes XORed with the stream, then the checksum of all
    // that. For user 1 the single byte 0x6B becomes 01 0A 2B: 0x6B ^ 0x61 is 0x0A, and 1 * 33 + 10
    // is 0x2B.
    std::optional<Bytes> protect(const Bytes &plain) override {
        if (failProtect) return std::nullopt;
        Bytes out{m_user};
        for (std::size_t i = 0; i < plain.size(); ++i) out.push_back(plain[i] ^ stream(i));
        out.push_back(checksum(out));
        return out;
    }
    std::optional<Bytes> unprotect(const Bytes &sealed) override {
        // Two bytes, id and checksum, are the least protect() makes, so a blob of that size opens
        // to empty bytes, not to nullopt. The size test also has to come before front(), which
        // needs a byte to look at.
        if (sealed.size() < 2 || sealed.front() != m_user) return std::nullopt;
        Bytes body(sealed.begin(), sealed.end() - 1);
        if (checksum(body) != sealed.back()) return std::nullopt;
        Bytes out;
        // Index 0 of the body is the user id, so the stream position runs one behind; XOR with the
        // same stream undoes itself.
        for (std::size_t i = 1; i < body.size(); ++i) out.push_back(body[i] ^ stream(i - 1));
        return out;
    }

private:
    // The cast keeps the low eight bits, so long input wraps round. User 1 starts with 0x5A + 7 =
    // 0x61, then 0x80.
    std::uint8_t stream(std::size_t i) const { return static_cast<std::uint8_t>(0x5A + 31 * i + 7 * m_user); }
    // The sum is taken modulo 256. As 33 is odd, a change to any single byte always changes the
    // result, which the changed-byte case relies on.
    static std::uint8_t checksum(const Bytes &bytes) {
        std::uint8_t sum = 0;
        for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum * 33 + b);
        return sum;
    }
    std::uint8_t m_user;
};

struct Store {
    explicit Store(const QString &folder, std::uint8_t user = 1)
        : protector(std::make_shared<StandInProtector>(user)), store(folder, protector, QStringLiteral("dpapi")) {}
    // Declared before the store because members are initialised in this order and the store's
    // constructor takes it. Tests keep this pointer to switch failProtect on the protector the
    // store is using.
    std::shared_ptr<StandInProtector> protector;
    ProtectedFileSecureStore store;
};

// QVERIFY needs a void function and returns from this helper only, so after a failed open the
// calling test is marked failed but runs on. The file is closed, and its bytes flushed, when QFile
// goes out of scope.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives bare file names, so callers join them to the folder before reading.
QStringList damagedFiles(const QString &folder) {
    return QDir(folder).entryList({QStringLiteral("secrets.bin.damaged-*")}, QDir::Files);
}

} // namespace

class TestProtectedFileStore : public QObject {
    Q_OBJECT

private slots:
    void valuesComeBackAndAreNotInTheClear_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << QStringLiteral("auth_token") << QStringLiteral("s3cr3t-token-value");
        QTest::newRow("non-ASCII") << QStringLiteral("cl\u00e9") << QStringLiteral("m\u00f6t de passe \U0001F511");
        QTest::newRow("empty value") << QStringLiteral("flag") << QString();
    }
    void valuesComeBackAndAreNotInTheClear() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QTemporaryDir dir;
        {
            // This store is gone before the next one opens, so what is read back can only have
            // come from the file.
            Store s(dir.path());
            runTask(s.store.write(key, value));
            runTask(s.store.write(QStringLiteral("other"), QStringLiteral("another-secret")));
        }
        Store reopened(dir.path());
        QCOMPARE(runTask(reopened.store.read(key)), std::optional<QString>(value));
        QCOMPARE(runTask(reopened.store.read(QStringLiteral("missing"))), std::optional<QString>());

        const QByteArray bytes = fileBytes(reopened.store.filePath());
        QVERIFY(!bytes.isEmpty());
        // An empty byte array counts as contained in any other, so the empty value has to skip
        // this check.
        if (value.size() > 3) QVERIFY(!bytes.contains(value.toUtf8()));
        QVERIFY(!bytes.contains(key.toUtf8()));
        QVERIFY(!bytes.contains("another-secret"));
    }

    void removeTakesOneKeyOnly() {
        QTemporaryDir dir;
        Store s(dir.path());
        runTask(s.store.write(QStringLiteral("a"), QStringLiteral("1")));
        runTask(s.store.write(QStringLiteral("b"), QStringLiteral("2")));
        runTask(s.store.remove(QStringLiteral("a")));
        // Removing an absent key has to be silent: a failure would come out of runTask as an
        // exception and fail the test.
        runTask(s.store.remove(QStringLiteral("never there")));
        QCOMPARE(runTask(s.store.read(QStringLiteral("a"))), std::optional<QString>());
        QCOMPARE(runTask(s.store.read(QStringLiteral("b"))), std::optional<QString>(QStringLiteral("2")));
        QVERIFY(!QFile::exists(s.store.filePath() + QStringLiteral(".new")));
    }

    void noFileIsAnEmptyStore() {
        QTemporaryDir dir;
        // The folder does not exist yet: reading must cope with that, and the first write must
        // create the whole path.
        Store s(dir.path() + QStringLiteral("/not/yet"));
        QCOMPARE(runTask(s.store.read(QStringLiteral("k"))), std::optional<QString>());
        runTask(s.store.write(QStringLiteral("k"), QStringLiteral("v")));
        QCOMPARE(runTask(s.store.read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("v")));
        // A missing file is a normal start, not damage, so nothing is reported.
        QVERIFY(s.store.takeNotices().isEmpty());
    }

    void anUnopenableFileIsPutAsideAndKept_data() {
        QTest::addColumn<int>("damage"); // 0 another user, 1 a changed byte, 2 cut short, 3 no header
        QTest::newRow("protected for another user") << 0;
        QTest::newRow("a changed byte") << 1;
        QTest::newRow("cut short") << 2;
        QTest::newRow("not a store file") << 3;
    }
    void anUnopenableFileIsPutAsideAndKept() {
        QFETCH(int, damage);
        QTemporaryDir dir;
        {
            Store s(dir.path());
            runTask(s.store.write(QStringLiteral("k"), QStringLiteral("precious-secret")));
        }
        const QString path = QDir(dir.path()).filePath(QStringLiteral("secrets.bin"));
        QByteArray bytes = fileBytes(path);
        // Flipping the lowest bit guarantees a different byte, whatever was there.
        if (damage == 1) bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        if (damage == 2) bytes.chop(3);
        if (damage == 3) bytes = QByteArray("{\"k\":\"v\"}");
        writeBytes(path, bytes);

        // For case 0 the file is unchanged and only the user differs: the protector for user 2
        // refuses a blob whose first byte is 1.
        Store s(dir.path(), damage == 0 ? 2 : 1);
        QCOMPARE(runTask(s.store.read(QStringLiteral("k"))), std::optional<QString>());

        const QStringList aside = damagedFiles(dir.path());
        QCOMPARE(aside.size(), 1);
        QCOMPARE(fileBytes(QDir(dir.path()).filePath(aside.front())), bytes); // kept as it was
        const QStringList notices = s.store.takeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.front().contains(aside.front()));
        QVERIFY(!notices.front().contains(QStringLiteral("precious-secret")));
        // Taking the notices empties the list, so each is reported once.
        QVERIFY(s.store.takeNotices().isEmpty());

        // The store goes on, empty, in a new file.
        runTask(s.store.write(QStringLiteral("k2"), QStringLiteral("v2")));
        QCOMPARE(runTask(s.store.read(QStringLiteral("k2"))), std::optional<QString>(QStringLiteral("v2")));
        // Still one: the new file opened normally and was not put aside in its turn.
        QCOMPARE(damagedFiles(dir.path()).size(), 1);
    }

    void aFailedProtectionKeepsTheOldFileAndSaysNoValue() {
        QTemporaryDir dir;
        Store s(dir.path());
        runTask(s.store.write(QStringLiteral("k"), QStringLiteral("first")));
        const QByteArray before = fileBytes(s.store.filePath());

        s.protector->failProtect = true;
        try {
            runTask(s.store.write(QStringLiteral("k"), QStringLiteral("second-secret")));
            // Reached only if no exception came; it records the failure and returns from the test.
            QFAIL("the write did not fail");
        } catch (const SecureStoreFailure &failure) {
            QVERIFY(!QString::fromUtf8(failure.what()).contains(QStringLiteral("second-secret")));
        }
        QCOMPARE(fileBytes(s.store.filePath()), before);
        s.protector->failProtect = false;
        // The old value must also be what the store answers, so a failed write may not leave the
        // new one behind in memory.
        QCOMPARE(runTask(s.store.read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("first")));
    }

    void theMapFormatRefusesPartialEntries_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray() << true;
        // Each string is a four-byte length, lowest byte first, then its bytes; an entry is key
        // then value, here 4 + 1 + 4 + 1 = 10. The explicit sizes matter because the literals hold
        // zero bytes, where a plain C string would end.
        QTest::newRow("one entry") << QByteArray("\x01\0\0\0k\x01\0\0\0v", 10) << true;
        QTest::newRow("key without value") << QByteArray("\x01\0\0\0k", 5) << false;
        // The key claims 9 bytes but only 6 follow its length.
        QTest::newRow("length past the end") << QByteArray("\x09\0\0\0k\x01\0\0\0v", 10) << false;
        QTest::newRow("a key twice") << QByteArray("\x01\0\0\0k\x01\0\0\0v\x01\0\0\0k\x01\0\0\0w", 20) << false;
        QTest::newRow("stray byte") << QByteArray("\x01\0\0\0k\x01\0\0\0v\x00", 11) << false;
    }
    void theMapFormatRefusesPartialEntries() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        const Bytes input(bytes.begin(), bytes.end());
        const auto parsed = platform::protected_file::parse(input);
        QCOMPARE(parsed.has_value(), valid);
        // Valid input must serialise to the very same bytes, so parsing loses nothing.
        if (valid) QCOMPARE(platform::protected_file::serialize(*parsed), input);
    }
};

QTEST_GUILESS_MAIN(TestProtectedFileStore)
#include "tst_protected_file_store.moc"
