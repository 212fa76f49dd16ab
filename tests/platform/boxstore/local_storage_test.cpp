// LocalStorage over real box files in a temporary folder, with an in-memory secure
// store and a fixed clock.

#include "core/failures.h"
#include "core/local_storage.h"
#include "memories/capsule_seal.h"
#include "platform/boxstore/box.h"
#include "platform/securestore/file_secure_store.h"
#include "support/doubles/manual_clock.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"
#include "test_files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using platform::boxstore::Box;
using platform::boxstore::BoxValue;
using testsupport::runTask;

namespace {

// Local time is used because streaks, weeks and anniversaries follow the calendar day of the user.
// Months count from 1, and the default of noon keeps a date clear of midnight.
QDateTime local(int y, int m, int d, int h = 12, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

// A literal that is not valid JSON gives an empty object here, and an empty array in arr(),
// instead of an error. A typing mistake therefore shows up as missing data in the test that uses
// it.
QJsonObject obj(const char *json) { return QJsonDocument::fromJson(json).object(); }
QJsonArray arr(const char *json) { return QJsonDocument::fromJson(json).array(); }

} // namespace

// Each test runs against its own temporary folder and secure store. LocalStorage is reached
// through static functions and keeps its state between calls, so the tests close it with
// resetForTests() before they open a box file directly or start it again. Coroutines are driven to
// their end by runTask(), which also passes on what they throw.
class LocalStorageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Outlives a reopen(), as the keys of a real secure store outlive a run of the application:
    // closing LocalStorage leaves it alone, and the next open() finds the auth key in it.
    std::shared_ptr<platform::TestSecureStore> m_secure;

    QString folder() const { return m_dir->path(); }
    void open() { runTask(LocalStorage::init(folder())); }
    // Opens the store with the test's person signed in (kept signed in across reopens).
    void openAsPerson() {
        open();
        // After a reopen the person normally comes back from the auth box, and then nothing is
        // written. Only a store without an account is signed in here.
        if (!LocalStorage::account()) runTask(LocalStorage::saveAuth(kPerson()));
    }
    static QJsonObject kPerson() { return obj(R"({"isLoggedIn":true,"userId":"u-person","token":"tok-p"})"); }
    // The folder of the test's person's boxes.
    QString personFolder() {
        // The folder is known only while a person is signed in, so a closed store is opened for
        // the question and closed again. Callers that found it closed can then open the boxes
        // themselves.
        const bool wasOpen = LocalStorage::isInitialised();
        openAsPerson();
        const QString path = LocalStorage::accountFolder();
        if (!wasOpen) LocalStorage::resetForTests();
        return path;
    }
    void reopen() {
        // Closing and opening again stands for the next start of the application: values read
        // afterwards come from the files and the secure store, not from memory.
        LocalStorage::resetForTests();
        open();
    }
    // Puts a value straight into a box file while LocalStorage is closed.
    void plant(const QString &box, const QString &key, const BoxValue &value,
               std::optional<QByteArray> encryption = std::nullopt) {
        LocalStorage::resetForTests();
        // The box returned by open() is a temporary that is destroyed at the end of this
        // statement, so its file is closed again before LocalStorage opens it.
        Box::open(folder(), box, encryption)->put(key, value);
    }
    QByteArray storedAuthKey() {
        // The secure store holds text, so the key is kept there as Base64. A missing entry gives
        // an empty array, which no check for 32 bytes accepts.
        const auto text = runTask(m_secure->read(QStringLiteral("auth_key")));
        return text ? QByteArray::fromBase64(text->toLatin1()) : QByteArray();
    }
    // Every file of the "_enc_keys" box that exists.
    QStringList encKeysFiles() const {
        QStringList out;
        // A compaction writes a second file beside the data file, so a search for leftover key
        // bytes has to look at that one too, not at the data file alone.
        for (const QString &p :
             {Box::dataFilePath(folder(), "_enc_keys"), Box::compactionFilePath(folder(), "_enc_keys"),
              Box::lockFilePath(folder(), "_enc_keys")})
            if (QFile::exists(p)) out << p;
        return out;
    }

private slots:
    // Qt Test calls this before each test function, and for data-driven ones before each row, so
    // no row sees the files or keys of another. LocalStorage stays closed until the test opens it.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_secure = std::make_shared<platform::TestSecureStore>();
        // Has to be in place before open(), since LocalStorage looks up or creates the auth key
        // while it starts.
        platform::SecureStore::setInstance(m_secure);
    }

    void cleanup() {
        // The boxes are closed first, while the secure store and the folder still exist; the
        // folder is deleted last. This also runs after a failed test, so a store left open does
        // not reach the next one.
        LocalStorage::resetForTests();
        platform::SecureStore::setInstance(nullptr);
        m_dir.reset();
    }

    void freshInstallGivesEmptyValues() {
        platform::ManualClock clock(local(2026, 3, 5));
        // Declared after the clock and therefore destroyed before it, so the replacement of the
        // clock service ends while the clock still exists.
        platform::ScopedService<platform::Clock> scoped(clock);
        open();
        QVERIFY(!LocalStorage::getAuth().has_value());
        QVERIFY(LocalStorage::getMemories().toArray().isEmpty());
        QVERIFY(LocalStorage::getConnections().isEmpty());
        QVERIFY(LocalStorage::getFamilyMembers().isEmpty());
        QVERIFY(LocalStorage::getInterviews().toArray().isEmpty());
        QVERIFY(LocalStorage::getCapsules().toArray().isEmpty());
        QVERIFY(LocalStorage::getSyncQueue().isEmpty());
        QVERIFY(LocalStorage::getStreakData().isEmpty());
        QCOMPARE(LocalStorage::getCurrentStreak(), 0);
        QCOMPARE(LocalStorage::getWeeklyCount(), 0);
        QVERIFY(LocalStorage::getMoodHistory(30).isEmpty());
        QVERIFY(LocalStorage::getOnThisDayMemories().toArray().isEmpty());
        // A setting that was never stored gives the caller's default, and null when the caller
        // names none.
        QCOMPARE(LocalStorage::getSetting(QStringLiteral("app_open_count"), 0), QJsonValue(0));
        QCOMPARE(LocalStorage::getSetting(QStringLiteral("eco_velmo"), false), QJsonValue(false));
        QVERIFY(LocalStorage::getSetting(QStringLiteral("anything")).isNull());
        // A new random key was made and kept in the secure store only.
        QCOMPARE(storedAuthKey().size(), 32);
        for (const char *name : {"auth", "_enc_keys", "adoption"})
            QVERIFY2(QFile::exists(Box::dataFilePath(folder(), name)), name);
        // The person's boxes wait for a person.
        QVERIFY(!LocalStorage::account());
        runTask(LocalStorage::saveAuth(kPerson()));
        LocalStorage::finishWrites(); // the capsules box opens on the capsule queue
        for (const char *name : {"memories", "connections", "settings", "family", "sync_queue", "streaks", "interviews",
                                 "challenges", "capsules"}) {
            // Both places are checked: a box of the person's in the top folder would be shared by
            // all accounts on the device.
            QVERIFY2(!QFile::exists(Box::dataFilePath(folder(), name)), name);
            QVERIFY2(QFile::exists(Box::dataFilePath(LocalStorage::accountFolder(), name)), name);
        }
    }

    void operationsNeedInit() {
        // The fixture's init() prepares the folder and the secure store but does not start
        // LocalStorage, so these calls meet a closed store.
        QVERIFY_THROWS_EXCEPTION(StateError, LocalStorage::getMemories().toArray());
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(LocalStorage::saveMemories({})));
        QVERIFY_THROWS_EXCEPTION(StateError, LocalStorage::getSetting(QStringLiteral("x")));
    }

    void authIsKeptEncryptedAcrossRuns() {
        open();
        // The null members are part of the check: the comparison after reopening fails if they are
        // dropped on the way to the box and back.
        const QJsonObject user = obj(R"({"isLoggedIn":true,"userId":"u1","userName":null,"email":null,
                                         "kestruneCode":null,"token":"tok-3f9a-very-secret"})");
        runTask(LocalStorage::saveAuth(user));
        QCOMPARE(*LocalStorage::getAuth(), user);
        // The auth box is encrypted, so its file must not show even the beginning of the token.
        QVERIFY(!boxtest::readBytes(Box::dataFilePath(folder(), "auth")).contains("tok-3f9a"));
        reopen();
        QCOMPARE(*LocalStorage::getAuth(), user);
        runTask(LocalStorage::clearAuth());
        QVERIFY(!LocalStorage::getAuth().has_value());
        // Reading once more after a restart shows that the sign-out reached the file and did not
        // just clear a value in memory.
        reopen();
        QVERIFY(!LocalStorage::getAuth().has_value());
    }

    // The secure store of another desktop login hands out a key that does not open the
    // auth box: the box must survive byte for byte, the person starts signed out with
    // a reason, and the right key opens it again on a later start.
    void authUnderAnotherKeyIsKeptAndSignedOut() {
        open();
        const QJsonObject user = obj(R"({"isLoggedIn":true,"userId":"u1","token":"tok-kept"})");
        runTask(LocalStorage::saveAuth(user));
        // Kept so that it can be put back at the end, which is what shows that the untouched box
        // can still be opened.
        const QString rightKey = *runTask(m_secure->read(QStringLiteral("auth_key")));
        LocalStorage::resetForTests();
        const QByteArray before = boxtest::readBytes(Box::dataFilePath(folder(), "auth"));
        // Without this check, the comparisons below could hold between two reads that both found
        // nothing.
        QVERIFY(!before.isEmpty());

        // The replacement is well formed, 32 bytes in Base64, so the start gets as far as trying
        // it on the box. A malformed key is refused earlier with a FormatError, which is another
        // case.
        runTask(m_secure->write(QStringLiteral("auth_key"), QString::fromLatin1(QByteArray(32, 'z').toBase64())));
        open();
        QVERIFY(!LocalStorage::getAuth().has_value());
        // Tells a session that lives in memory from one that the next start will find.
        QVERIFY(!LocalStorage::isAuthStoredOnDisk());
        const QStringList notices = LocalStorage::takeStartupNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY(notices.first().contains(QStringLiteral("signed out")));
        // The notice is shown to the person and may be copied elsewhere, so it must not carry the
        // key.
        QVERIFY(!notices.first().contains(rightKey));
        QVERIFY(LocalStorage::takeStartupNotices().isEmpty()); // told once

        // Signing in during this run works, but leaves the unreadable box alone.
        const QJsonObject other = obj(R"({"isLoggedIn":true,"userId":"u2","token":"tok-session"})");
        // Saving, clearing and saving again are the operations that would normally write to the
        // auth box. Each has to act on the session in memory alone, or the stored sign-in of the
        // other key would be lost.
        runTask(LocalStorage::saveAuth(other));
        QCOMPARE(*LocalStorage::getAuth(), other);
        runTask(LocalStorage::clearAuth());
        QVERIFY(!LocalStorage::getAuth().has_value());
        runTask(LocalStorage::saveAuth(other));
        QCOMPARE(boxtest::readBytes(Box::dataFilePath(folder(), "auth")), before);

        LocalStorage::resetForTests();
        // Compared a second time after closing, because closing a box could also write to its
        // file.
        QCOMPARE(boxtest::readBytes(Box::dataFilePath(folder(), "auth")), before);
        runTask(m_secure->write(QStringLiteral("auth_key"), rightKey));
        open();
        QCOMPARE(*LocalStorage::getAuth(), user);
        QVERIFY(LocalStorage::isAuthStoredOnDisk());
        QVERIFY(LocalStorage::takeStartupNotices().isEmpty());
    }

    // With no key anywhere, a filled auth box gets no new key: a new key would be
    // the wrong one for good once the old one is found again.
    void noKeyAnywhereLeavesAFilledAuthBoxAlone() {
        open();
        runTask(LocalStorage::saveAuth(obj(R"({"isLoggedIn":true,"token":"t"})")));
        LocalStorage::resetForTests();
        const QByteArray before = boxtest::readBytes(Box::dataFilePath(folder(), "auth"));
        // Now the box holds an entry while the secure store is empty, which differs from a fresh
        // installation, where both are empty and a key is made.
        runTask(m_secure->remove(QStringLiteral("auth_key")));
        open();
        QVERIFY(!LocalStorage::getAuth().has_value());
        QCOMPARE(LocalStorage::takeStartupNotices().size(), 1);
        QCOMPARE(boxtest::readBytes(Box::dataFilePath(folder(), "auth")), before);
        // A key written here would be taken for the right one at the next start.
        QVERIFY(!runTask(m_secure->read(QStringLiteral("auth_key"))).has_value());
    }

    // The Secret Service of one login and the file of another: a key kept by the
    // backend not in use now still opens the box, and is copied to the one in use.
    void keyInAnotherBackendOpensTheBox_data() {
        QTest::addColumn<bool>("wrongKeyInUse");
        QTest::newRow("nothing in the store in use") << false;
        QTest::newRow("another key in the store in use") << true;
    }
    void keyInAnotherBackendOpensTheBox() {
        QFETCH(bool, wrongKeyInUse);
        open();
        const QJsonObject user = obj(R"({"isLoggedIn":true,"userId":"u1","token":"tok"})");
        runTask(LocalStorage::saveAuth(user));
        LocalStorage::resetForTests();

        auto inUse = std::make_shared<platform::TestSecureStore>();
        // In this row the store in use does answer, but with a key that does not open the box. The
        // search must therefore go on after a wrong key as well as after a missing one.
        if (wrongKeyInUse)
            runTask(inUse->write(QStringLiteral("auth_key"), QString::fromLatin1(QByteArray(32, 'z').toBase64())));
        auto failing = std::make_shared<platform::TestSecureStore>();
        failing->setFailing(true); // an unreadable backend is skipped
        // The failing store comes first, so the search has to get past its error before it reaches
        // the store with the right key.
        QList<std::shared_ptr<platform::SecureStore>> others{failing, m_secure};
        platform::SecureStore::setInstance(std::make_shared<platform::FallbackSecureStore>(inUse, others));
        open();
        QCOMPARE(*LocalStorage::getAuth(), user);
        QVERIFY(LocalStorage::takeStartupNotices().isEmpty());
        // The copy makes later starts independent of the other backend. In the row with a wrong
        // key it also replaces that key.
        QCOMPARE(runTask(inUse->read(QStringLiteral("auth_key"))), runTask(m_secure->read(QStringLiteral("auth_key"))));
    }

    // A damaged secure-store file no longer blocks the start: the person starts signed
    // out, the file is put aside, and the notice never shows its contents.
    void damagedSecureStoreFileStartsSignedOut() {
        const QString secure = m_dir->filePath(QStringLiteral("secure"));
        auto fileStore = std::make_shared<platform::FileSecureStore>(secure);
        platform::SecureStore::setInstance(fileStore);
        open();
        runTask(LocalStorage::saveAuth(obj(R"({"isLoggedIn":true,"token":"t"})")));
        LocalStorage::resetForTests();
        // The JSON breaks off inside a string, as after an interrupted write. The recognisable
        // value lets the test see whether the notice quotes the file.
        QVERIFY(boxtest::writeBytes(fileStore->filePath(), "{\"auth_key\":\"hunter2-secret"));

        open();
        QVERIFY(!LocalStorage::getAuth().has_value());
        const QString notices = LocalStorage::takeStartupNotices().join(QLatin1Char('\n'));
        QVERIFY(notices.contains(QStringLiteral("damaged")));
        QVERIFY(notices.contains(QStringLiteral("signed out")));
        QVERIFY(!notices.contains(QStringLiteral("hunter2")));
        // The damaged file is renamed and not deleted, so what is left of its contents can still
        // be recovered by hand.
        QCOMPARE(QDir(secure).entryList({QStringLiteral("secrets.json.damaged-*")}, QDir::Files).size(), 1);
    }

    void legacyKeyIsMovedAndLeavesNoCopy_data() {
        QTest::addColumn<bool>("asByteList");
        QTest::newRow("byte list") << true;
        QTest::newRow("list of integers") << false;
    }

    void legacyKeyIsMovedAndLeavesNoCopy() {
        QFETCH(bool, asByteList);
        // An older installation: the key in "_enc_keys", the signed-in user in "auth".
        QByteArray key;
        for (int i = 0; i < 32; ++i) key.append(char(0xA0 + i)); // a pattern easy to find in a file
        platform::boxstore::BoxList values;
        // The cast keeps the values in 0..255. All bytes of this key are 0xA0 or more, so where
        // char is signed they would otherwise be stored as negative numbers.
        for (const char c : key) values.push_back(BoxValue::integer(quint8(c)));
        {
            // The inner scope closes the key box before plant() and open() go on to use the
            // folder.
            auto encKeys = Box::open(folder(), QStringLiteral("_enc_keys"));
            encKeys->put(QStringLiteral("auth_key"), asByteList ? BoxValue::bytes(key) : BoxValue::list(values));
            // Makes sure the key is in the file to begin with, since its absence is tested later.
            // In list form the file holds 06 for integers and the count 32 as 20 00 00 00. The
            // explicit size 5 is needed because the array would otherwise end at the first zero
            // byte.
            QVERIFY(boxtest::readBytes(encKeys->dataFilePath())
                        .contains(asByteList ? key : QByteArray("\x06\x20\0\0\0", 5)));
        }
        const QJsonObject user = obj(R"({"isLoggedIn":true,"userId":"u7","token":"abc"})");
        // The auth box is encrypted with the old key, so the user can be read after the start only
        // if exactly this key was taken over.
        plant(QStringLiteral("auth"), QStringLiteral("user"),
              BoxValue::text(QString::fromUtf8(QJsonDocument(user).toJson(QJsonDocument::Compact))), key);

        open();
        QCOMPARE(LocalStorage::getAuth(), std::optional(user)); // still signed in
        QCOMPARE(storedAuthKey(), key);
        QCOMPARE(runTask(m_secure->read(QStringLiteral("auth_key"))),
                 std::optional(QString::fromLatin1(key.toBase64())));

        // No file of the key box holds the key any more, in either of its stored forms.
        const QByteArray asDoubles = platform::boxstore::format::encodeValue(BoxValue::list(values)).sliced(5, 16);
        for (const QString &path : encKeysFiles()) {
            const QByteArray bytes = boxtest::readBytes(path);
            QVERIFY2(!bytes.contains(key.first(8)), qPrintable(path));
            QVERIFY2(!bytes.contains(asDoubles), qPrintable(path));
        }
        // The file remains but is empty: a delete entry appended to it would have left the earlier
        // bytes of the key in place.
        QCOMPARE(QFileInfo(Box::dataFilePath(folder(), "_enc_keys")).size(), 0);

        // The next start takes the key from the secure store alone.
        reopen();
        QCOMPARE(LocalStorage::getAuth(), std::optional(user));
        LocalStorage::resetForTests();
        QVERIFY(!Box::open(folder(), QStringLiteral("_enc_keys"))->containsKey(QStringLiteral("auth_key")));
    }

    void leftoverLegacyKeyIsRemoved_data() {
        QTest::addColumn<bool>("deleteFrameWritten");
        QTest::newRow("key still in the box") << false;
        QTest::newRow("deleted, file not yet rewritten") << true;
    }

    void leftoverLegacyKeyIsRemoved() {
        // A move that stopped after the key reached the secure store.
        QFETCH(bool, deleteFrameWritten);
        const QByteArray key(32, '\x5a');
        runTask(m_secure->write(QStringLiteral("auth_key"), QString::fromLatin1(key.toBase64())));
        plant(QStringLiteral("_enc_keys"), QStringLiteral("auth_key"), BoxValue::bytes(key));
        // Removing an entry appends a delete frame and leaves the old bytes in the file, as the
        // next check confirms for both rows. The start must therefore rewrite the file even when
        // the box no longer lists the key.
        if (deleteFrameWritten) Box::open(folder(), QStringLiteral("_enc_keys"))->remove(QStringLiteral("auth_key"));
        QVERIFY(boxtest::readBytes(Box::dataFilePath(folder(), "_enc_keys")).contains(key));
        open();
        QCOMPARE(storedAuthKey(), key);
        for (const QString &path : encKeysFiles()) QVERIFY(!boxtest::readBytes(path).contains(key.first(8)));
        QCOMPARE(QFileInfo(Box::dataFilePath(folder(), "_enc_keys")).size(), 0);
    }

    void malformedLegacyKeyIsRefused_data() {
        QTest::addColumn<BoxValue>("stored");
        platform::boxstore::BoxList tooHigh, negative, reals, shortList;
        for (int i = 0; i < 32; ++i) {
            // If the values were simply narrowed to bytes, 256 would turn into 0 and -1 into 255,
            // giving a key of the right length that opens nothing.
            tooHigh.push_back(BoxValue::integer(i == 5 ? 256 : i));
            negative.push_back(BoxValue::integer(i == 0 ? -1 : i));
            reals.push_back(BoxValue::real(1.5));
            if (i < 31) shortList.push_back(BoxValue::integer(i));
        }
        QTest::newRow("31 bytes") << BoxValue::bytes(QByteArray(31, 'k'));
        QTest::newRow("33 bytes") << BoxValue::bytes(QByteArray(33, 'k'));
        QTest::newRow("31 values") << BoxValue::list(shortList);
        QTest::newRow("a value of 256") << BoxValue::list(tooHigh);
        QTest::newRow("a value of -1") << BoxValue::list(negative);
        QTest::newRow("real numbers") << BoxValue::list(reals);
        QTest::newRow("text") << BoxValue::text(QStringLiteral("key"));
    }

    void malformedLegacyKeyIsRefused() {
        QFETCH(BoxValue, stored);
        plant(QStringLiteral("_enc_keys"), QStringLiteral("auth_key"), stored);
        QVERIFY_THROWS_EXCEPTION(FormatError, open());
        QVERIFY(!LocalStorage::isInitialised());
        // The refused key must not reach the secure store either, where the next start would take
        // it for the right one.
        QVERIFY(!runTask(m_secure->read(QStringLiteral("auth_key"))).has_value());
    }

    void malformedSecureStoreKeyIsRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("16 bytes") << QString::fromLatin1(QByteArray(16, 'k').toBase64());
        // By default QByteArray::fromBase64 skips characters outside its alphabet and reports no
        // error, so this text decodes to nothing. The start has to refuse it and not carry on with
        // an empty key.
        QTest::newRow("not base64") << QStringLiteral("@@@@");
    }

    void malformedSecureStoreKeyIsRefused() {
        QFETCH(QString, text);
        runTask(m_secure->write(QStringLiteral("auth_key"), text));
        QVERIFY_THROWS_EXCEPTION(FormatError, open());
    }

    void secureStoreFailureFailsInit() {
        m_secure->setFailing(true);
        QVERIFY_THROWS_EXCEPTION(platform::SecureStoreFailure, open());
        // A start that failed halfway must not count as initialised, or later calls would work on
        // boxes that were never opened.
        QVERIFY(!LocalStorage::isInitialised());
        // Nothing stays locked: a later start works.
        m_secure->setFailing(false);
        open();
        QVERIFY(LocalStorage::isInitialised());
    }

    void valuesOfTheWrongFormFail_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::addColumn<BoxValue>("stored");
        QTest::newRow("not JSON") << "memories"
                                  << "list" << BoxValue::text("not json");
        QTest::newRow("object for a list") << "memories"
                                           << "list" << BoxValue::text("{}");
        QTest::newRow("items not objects") << "connections"
                                           << "list" << BoxValue::text("[1,2]");
        QTest::newRow("not text") << "family"
                                  << "members" << BoxValue::integer(4);
        QTest::newRow("list for an object") << "streaks"
                                            << "data" << BoxValue::text("[]");
        // The box holds a valid JSON object; the fault is one level deeper, in a counter stored as
        // the text "3". It is refused and not converted.
        QTest::newRow("counter not a number") << "streaks"
                                              << "data" << BoxValue::text(R"({"current_streak":"3"})");
    }

    void valuesOfTheWrongFormFail() {
        QFETCH(QString, box);
        QFETCH(QString, key);
        QFETCH(BoxValue, stored);
        // LocalStorage is closed at this point, so personFolder() closes it again and the box can
        // be opened directly on the next line.
        const QString boxes = personFolder();
        Box::open(boxes, box)->put(key, stored);
        // The start itself succeeds, because the form of a value is checked when it is read. One
        // damaged list does not keep the rest of the store from opening.
        open();
        if (box == "memories") QVERIFY_THROWS_EXCEPTION(FormatError, LocalStorage::getMemories().toArray());
        if (box == "connections") QVERIFY_THROWS_EXCEPTION(FormatError, LocalStorage::getConnections());
        if (box == "family") QVERIFY_THROWS_EXCEPTION(FormatError, LocalStorage::getFamilyMembers());
        if (box == "streaks") QVERIFY_THROWS_EXCEPTION(FormatError, LocalStorage::getCurrentStreak());
        // Nothing is repaired.
        LocalStorage::resetForTests();
        // The value is compared with the one planted: a failed read must leave it in place and not
        // replace it with an empty list.
        QVERIFY(*Box::open(boxes, box)->get(key) == stored);
    }

    void listsRoundTrip() {
        openAsPerson();
        const QJsonArray members = arr(R"([{"name":"Ann"},{"name":"Bo","born":1950}])");
        runTask(LocalStorage::saveFamilyMembers(members));
        runTask(LocalStorage::saveConnections(arr(R"([{"id":"c1"}])")));
        reopen();
        QCOMPARE(LocalStorage::getFamilyMembers(), members);
        QCOMPARE(LocalStorage::getConnections(), arr(R"([{"id":"c1"}])"));
        // The stored value is JSON text.
        LocalStorage::resetForTests();
        // The call to personFolder() opens and closes LocalStorage before Box::open runs, so the
        // two do not hold the box at the same time.
        const auto stored = Box::open(personFolder(), QStringLiteral("family"))->get(QStringLiteral("members"));
        QCOMPARE(stored->kind(), BoxValue::Kind::Text);
        QCOMPARE(QJsonDocument::fromJson(stored->toText().toUtf8()).array(), members);
    }

    void firstMemorySetsEveryCounter() {
        platform::ManualClock clock(local(2026, 3, 5, 10));
        platform::ScopedService<platform::Clock> scoped(clock);
        openAsPerson();
        runTask(LocalStorage::addMemory(obj(R"({"id":"m1"})")));
        const QJsonObject data = LocalStorage::getStreakData();
        const QString week = QStringLiteral("week_%1").arg(LocalStorage::weekNumber(clock.now()));
        QCOMPARE(week, QStringLiteral("week_9")); // 63 whole days after 1 January
        // The whole object is compared, so a counter that is missing, misnamed or added fails the
        // test. The entry counter is keyed by calendar day and the week counter by number.
        QCOMPARE(data, QJsonObject({{"total_memories", 1},
                                    {week, 1},
                                    {"entries_2026-03-05", 1},
                                    {"current_streak", 1},
                                    {"longest_streak", 1},
                                    {"last_entry_date", "2026-03-05"}}));
        QCOMPARE(LocalStorage::getCurrentStreak(), 1);
        QCOMPARE(LocalStorage::getWeeklyCount(), 1);
        QCOMPARE(LocalStorage::getMemories().toArray(), arr(R"([{"id":"m1"}])"));
    }

    void sameDayDoesNotRaiseTheStreak() {
        platform::ManualClock clock(local(2026, 3, 5, 9));
        platform::ScopedService<platform::Clock> scoped(clock);
        openAsPerson();
        runTask(LocalStorage::addMemory(obj(R"({"id":"a"})")));
        // Thirteen hours later but still the same calendar day: the day's entries and the total go
        // up, while the streak counts days and stays at 1.
        clock.set(local(2026, 3, 5, 22));
        runTask(LocalStorage::addMemory(obj(R"({"id":"b"})")));
        const QJsonObject data = LocalStorage::getStreakData();
        QCOMPARE(data.value("total_memories").toInt(), 2);
        QCOMPARE(data.value("entries_2026-03-05").toInt(), 2);
        QCOMPARE(LocalStorage::getWeeklyCount(), 2);
        QCOMPARE(data.value("current_streak").toInt(), 1);
        // Newest first.
        QCOMPARE(LocalStorage::getMemories().toArray(), arr(R"([{"id":"b"},{"id":"a"}])"));
    }

    void streakGrowsDayByDayAndResetsAfterAGap() {
        platform::ManualClock clock(local(2026, 3, 5, 20));
        platform::ScopedService<platform::Clock> scoped(clock);
        openAsPerson();
        for (int day = 5; day <= 7; ++day) {
            clock.set(local(2026, 3, day, 20));
            runTask(LocalStorage::addMemory(obj(R"({"id":"x"})")));
            // The streak is 1 on the 5th, 2 on the 6th and 3 on the 7th, hence day minus 4.
            QCOMPARE(LocalStorage::getCurrentStreak(), day - 4);
        }
        clock.set(local(2026, 3, 9, 8)); // nothing on the 8th
        runTask(LocalStorage::addMemory(obj(R"({"id":"y"})")));
        QJsonObject data = LocalStorage::getStreakData();
        // The entry of the 9th begins a new streak of 1 because the last one was on the 7th. The
        // longest streak keeps its 3 and stays there while the new one grows to 2.
        QCOMPARE(data.value("current_streak").toInt(), 1);
        QCOMPARE(data.value("longest_streak").toInt(), 3);
        clock.set(local(2026, 3, 10, 8));
        runTask(LocalStorage::addMemory(obj(R"({"id":"z"})")));
        data = LocalStorage::getStreakData();
        QCOMPARE(data.value("current_streak").toInt(), 2);
        QCOMPARE(data.value("longest_streak").toInt(), 3);
        QCOMPARE(data.value("last_entry_date").toString(), QStringLiteral("2026-03-10"));
        // Three entries before the gap and two after it: the total does not depend on streaks.
        QCOMPARE(data.value("total_memories").toInt(), 5);
    }

    // The number is the count of whole days since 1 January divided by seven and rounded up. 8
    // January is 7 days on and gives 1, 9 January is 8 days on and gives 2, and day 365 of a leap
    // year gives 53. The time of day has no influence.
    void weekNumber_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<int>("week");
        QTest::newRow("1 January, midnight") << local(2026, 1, 1, 0) << 0;
        QTest::newRow("1 January, late") << local(2026, 1, 1, 23, 59) << 0;
        QTest::newRow("2 January") << local(2026, 1, 2, 0) << 1;
        QTest::newRow("8 January") << local(2026, 1, 8, 23, 59) << 1;
        QTest::newRow("9 January") << local(2026, 1, 9, 0) << 2;
        QTest::newRow("31 December") << local(2026, 12, 31, 12) << 52;
        QTest::newRow("31 December of a leap year") << local(2024, 12, 31, 12) << 53;
    }

    void weekNumber() {
        QFETCH(QDateTime, time);
        QFETCH(int, week);
        QCOMPARE(LocalStorage::weekNumber(time), week);
    }

    void weekCountersAreSharedAcrossYears() {
        platform::ManualClock clock(local(2025, 1, 1, 10));
        platform::ScopedService<platform::Clock> scoped(clock);
        openAsPerson();
        runTask(LocalStorage::addMemory(obj(R"({"id":"a"})")));
        QCOMPARE(LocalStorage::getStreakData().value("week_0").toInt(), 1);
        clock.set(local(2025, 1, 2, 10));
        runTask(LocalStorage::addMemory(obj(R"({"id":"b"})")));
        clock.set(local(2026, 1, 3, 10));
        QCOMPARE(LocalStorage::getWeeklyCount(), 1); // week 1 of last year
        runTask(LocalStorage::addMemory(obj(R"({"id":"c"})")));
        // The key "week_1" carries no year, so the entry of 3 January 2026 adds to the one of 2
        // January 2025.
        QCOMPARE(LocalStorage::getStreakData().value("week_1").toInt(), 2);
        QCOMPARE(LocalStorage::getWeeklyCount(), 2);
    }

    void deleteMemoryRemovesEveryEntryWithTheId() {
        platform::ManualClock clock(local(2026, 3, 5));
        platform::ScopedService<platform::Clock> scoped(clock);
        openAsPerson();
        // Adding does not look for an existing id, so the list now holds "a" twice with "b"
        // between them.
        for (const char *m : {R"({"id":"a","n":1})", R"({"id":"b"})", R"({"id":"a","n":2})"})
            runTask(LocalStorage::addMemory(obj(m)));
        const QJsonObject counters = LocalStorage::getStreakData();
        runTask(LocalStorage::deleteMemory(QStringLiteral("a")));
        QCOMPARE(LocalStorage::getMemories().toArray(), arr(R"([{"id":"b"}])"));
        // The counters record what was written, so deleting lowers neither the total nor the
        // streak.
        QCOMPARE(LocalStorage::getStreakData(), counters);
        // An id that is not in the list changes nothing and is not an error.
        runTask(LocalStorage::deleteMemory(QStringLiteral("missing")));
        QCOMPARE(LocalStorage::getMemories().toArray(), arr(R"([{"id":"b"}])"));
    }

    void saveInterviewReplacesOrAppends() {
        openAsPerson();
        runTask(LocalStorage::saveInterview(obj(R"({"id":"1","step":1})")));
        runTask(LocalStorage::saveInterview(obj(R"({"id":"2"})")));
        runTask(LocalStorage::saveInterview(obj(R"({"id":"1","step":2})")));
        // The record with a known id is replaced where it stands, so it keeps its place ahead of
        // "2". New records go to the end, unlike memories and capsules, which are added in front.
        QCOMPARE(LocalStorage::getInterviews().toArray(), arr(R"([{"id":"1","step":2},{"id":"2"}])"));
        runTask(LocalStorage::saveInterview(obj(R"({"id":"3"})")));
        QCOMPARE(LocalStorage::getInterviews().toArray(), arr(R"([{"id":"1","step":2},{"id":"2"},{"id":"3"}])"));
    }

    void recordsKeepTheirMemberOrder() {
        using platform::http::JsonBody;
        openAsPerson();
        // JsonBody keeps members in the order given, whereas a QJsonObject sorts them by name. The
        // comparisons below use toJson() for the same reason: going through toArray() would hide a
        // changed order.
        runTask(LocalStorage::saveInterview(JsonBody{{"id", "1"}, {"template_id", "t"}, {"completed_at", "c"}}));
        runTask(LocalStorage::addCapsule(
            JsonBody{{"id", "c1"}, {"title", "T"}, {"contents", JsonBody{{"sealed", "s"}, {"cipher", "x"}}}}));
        // Later writes rewrite the lists: the earlier records keep their order, also
        // across a reopen.
        runTask(LocalStorage::saveInterview(JsonBody{{"id", "2"}, {"template_id", "u"}}));
        reopen();
        runTask(LocalStorage::addCapsule(JsonBody{{"id", "c2"}, {"add_window_days", 7}}));
        QCOMPARE(LocalStorage::getInterviews().toJson(),
                 QByteArray(R"([{"id":"1","template_id":"t","completed_at":"c"},{"id":"2","template_id":"u"}])"));
        QCOMPARE(LocalStorage::getCapsules().toJson(),
                 QByteArray(R"([{"id":"c2","add_window_days":7},)"
                            R"({"id":"c1","title":"T","contents":{"sealed":"s","cipher":"x"}}])"));
    }

    // The capsule list is read and written on a queue of its own: writes given one after
    // the other, none awaited in between, are all kept, the later in front, and a read
    // given after them sees them all.
    void capsuleWritesInARowAreAllKept() {
        using platform::http::JsonBody;
        using platform::http::JsonBodyList;
        openAsPerson();
        // Records of megabytes, as sealed capsules are: each write takes a while.
        const QString contents(4 * 1024 * 1024, QLatin1Char('c'));
        std::vector<QCoro::Task<void>> writes;
        for (const char *id : {"first", "second", "third"})
            writes.push_back(LocalStorage::addCapsule(JsonBody{{"id", id}, {"contents", contents}}));
        const auto idsOf = [](const JsonBodyList &list) {
            QStringList ids;
            for (const auto &record : list.values()) ids << record.body()->value(QStringLiteral("id")).toString();
            return ids;
        };
        const QStringList expected{"third", "second", "first"};
        // Asked for before any of the writes has been awaited: the expected result depends on the
        // queue running its jobs in the order they were given.
        QCOMPARE(runTask(LocalStorage::readCapsules<QStringList>(idsOf)), expected);
        // The tasks are awaited even though the list is already right, so that an exception from
        // one of the writes reaches the test.
        for (QCoro::Task<void> &write : writes) runTask(std::move(write));
        reopen();
        QCOMPARE(idsOf(LocalStorage::getCapsules()), expected);
        QCOMPARE(LocalStorage::getCapsules().values().at(0).body()->value(QStringLiteral("contents")).toString(),
                 contents);
    }

    // A capsule's contents go into a file named by a hash of its id alone, inside the
    // capsules' folder, whatever the id holds; the record goes to the list as given.
    void capsuleFilesAreNamedByTheIdAlone_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("a random uuid") << "0f8fad5b-d9cb-469f-a165-70867728950e";
        QTest::newRow("a way out of the folder") << "../../outside";
        QTest::newRow("an absolute path") << "/tmp/elsewhere";
        QTest::newRow("separators of every kind") << "a/b\\c:d";
        QTest::newRow("dots") << "..";
        QTest::newRow("not ASCII") << QStringLiteral("capsule-\u00e9\u4e2d");
        // A thousand characters exceed the usual limit of 255 for one file name, so the id could
        // not be used as a name even if all its characters were allowed.
        QTest::newRow("longer than a file name") << QString(1000, QLatin1Char('x'));
    }
    void capsuleFilesAreNamedByTheIdAlone() {
        QFETCH(QString, id);
        openAsPerson();
        // The contents include the id, so each row has bytes of its own to find again.
        const QByteArray contents("sealed bytes of " + id.toUtf8());
        runTask(LocalStorage::addCapsule(platform::http::JsonBody{{"id", id}}, contents));
        const QString name = LocalStorage::capsuleFileName(id);
        // A 256-bit hash written as 64 lower-case hex digits: the name has a fixed length and no
        // separators or dots from the id.
        static const QRegularExpression shape(QStringLiteral("^[0-9a-f]{64}\\.sealed$"));
        QVERIFY2(shape.match(name).hasMatch(), qPrintable(name));
        const QDir files(QDir(LocalStorage::accountFolder()).filePath(QStringLiteral("capsule_files")));
        // Hidden files are listed too, so a temporary file left behind by the write would fail the
        // comparison.
        QCOMPARE(files.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
        QCOMPARE(boxtest::readBytes(files.filePath(name)), contents);
        QCOMPARE(runTask(LocalStorage::readCapsuleFile(id)), contents);
        QCOMPARE(LocalStorage::getCapsules().values().at(0).body()->value(QStringLiteral("id")), QJsonValue(id));
        // Nothing else appeared beside the person's boxes, nor beside the device's.
        QStringList besideBoxes = QDir(LocalStorage::accountFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(besideBoxes, QStringList{"capsule_files"});
        QCOMPARE(QDir(folder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"accounts"});
        // Another id has no file.
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(LocalStorage::readCapsuleFile(id + QStringLiteral("-other"))));
    }

    // While a box compacts, its compaction file lies beside it and a listing of the folder
    // shows it; waitForCompactions() returns once no open box compacts, the capsules box
    // (on its queue) included, also while its opening compacts it. The compaction is held
    // at its first step (its file written) until the wait has begun, which the wait's job
    // on the held capsule queue shows: a listing that did not wait finds the file there.
    void waitForCompactionsLeavesNoCompactionFile_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("atOpening");
        QTest::newRow("a device box (auth), after a write") << "auth" << false;
        QTest::newRow("an account's box (settings), after a write") << "settings" << false;
        QTest::newRow("the capsules box, after a write") << "capsules" << false;
        QTest::newRow("the capsules box, compacted as it opens") << "capsules" << true;
    }
    void waitForCompactionsLeavesNoCompactionFile() {
        using namespace std::chrono_literals;
        QFETCH(QString, box);
        QFETCH(bool, atOpening);
        openAsPerson();
        const QString boxes = box == QLatin1String("auth") ? folder() : LocalStorage::accountFolder();
        // Only the auth box is encrypted here, and opening it directly takes the key LocalStorage
        // stored for it. The other two are opened without one.
        const std::optional<QByteArray> key =
            box == QLatin1String("auth") ? std::optional<QByteArray>(storedAuthKey()) : std::nullopt;
        LocalStorage::resetForTests();
        {
            // One superseded entry short of a compaction, the next write starts one. The
            // capsules' last list is the larger, unless the box is to compact as it opens
            // (more bytes superseded than alive).
            const std::unique_ptr<Box> planted = Box::open(boxes, box, key);
            // These are the entries that the later write through LocalStorage replaces. It has to
            // supersede a value already in the box, or the count would not pass the threshold.
            const QString entry = box == QLatin1String("auth")       ? QStringLiteral("user")
                                  : box == QLatin1String("settings") ? QStringLiteral("s")
                                                                     : QStringLiteral("list");
            // LocalStorage reads these values when it starts, so they have the form it expects.
            // The auth entry must name the person too, or the account's boxes would not open.
            const BoxValue filler =
                box == QLatin1String("auth")
                    ? BoxValue::text(QString::fromUtf8(QJsonDocument(kPerson()).toJson(QJsonDocument::Compact)))
                : box == QLatin1String("settings") ? BoxValue::integer(0)
                                                   : BoxValue::text(QStringLiteral("[]"));
            const BoxValue last =
                box == QLatin1String("capsules") && !atOpening
                    ? BoxValue::text(QStringLiteral(R"([{"id":"kept","title":"%1"}])").arg(QString(4096, u't')))
                    : filler;
            while (planted->supersededCount() < Box::kCompactionMinSuperseded - 1) planted->put(entry, filler);
            planted->put(entry, last);
            QCOMPARE(planted->supersededCount(), Box::kCompactionMinSuperseded);
            // For the capsules box the sizes decide when it compacts. With the small list the
            // superseded bytes outweigh the live ones and opening starts a compaction; the title
            // of 4096 characters turns that round, so it waits for the write.
            if (box == QLatin1String("capsules"))
                QCOMPARE(planted->supersededBytes() > planted->liveBytes(), atOpening);
            QVERIFY(!planted->isCompacting());
        }

        // The box's first compaction from here on stops at its first step until let go.
        struct Held {
            std::mutex lock;
            std::condition_variable changed;
            bool reached = false;
            bool letGo = false;
            std::optional<Box::CompactionStep> lastStep;
        };
        // Shared with the observer, which may still be called from the thread of a compaction. The
        // state lives for as long as any of its holders does.
        const auto held = std::make_shared<Held>();
        Box::setCompactionObserver([held, box](const Box &compacting, Box::CompactionStep step) {
            if (compacting.name() != box) return;
            std::unique_lock lock(held->lock);
            // Recorded before the early return, so the steps after the held one are seen as well
            // and the test can ask at the end which came last.
            held->lastStep = step;
            if (step != Box::CompactionStep::copied || held->reached) return;
            held->reached = true;
            // Waiting gives up the mutex, so the test can read "reached" in the meantime. The
            // condition covers wake-ups without a cause and a release that came before the wait.
            held->changed.wait(lock, [&] { return held->letGo; });
        });
        const auto letGo = [held] {
            {
                // The flag changes under the mutex, so a compaction that is just about to wait
                // cannot miss the notification.
                std::lock_guard lock(held->lock);
                held->letGo = true;
            }
            held->changed.notify_all();
        };
        std::optional<WorkerQueue::Hold> capsuleJobs;
        std::atomic<bool> stop{false};
        std::thread releaser;
        // Runs on each way out, including a failed check, which simply returns. The thread is
        // joined first because it uses the variables above, and destroying a joinable std::thread
        // ends the process. The compaction and the queue are let go before resetForTests(), which
        // could otherwise wait for them without end. The observer goes last, when no compaction
        // can call it.
        const auto end = qScopeGuard([&] {
            stop = true;
            if (releaser.joinable()) releaser.join();
            letGo();
            if (capsuleJobs) capsuleJobs->release();
            LocalStorage::resetForTests(); // the boxes closed, no compaction runs on
            Box::setCompactionObserver({});
        });

        open(); // the person still signed in; the capsules box's opening is given to its queue
        if (!atOpening) {
            if (box == QLatin1String("auth")) runTask(LocalStorage::saveAuth(kPerson()));
            else if (box == QLatin1String("settings")) runTask(LocalStorage::setSetting(QStringLiteral("s"), 1));
            else runTask(LocalStorage::addCapsule(platform::http::JsonBody{{"id", "added"}}));
        }
        // The compaction runs on another thread, so the test waits for it to arrive at its held
        // step, up to a limit, before it looks at the folder.
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(held->lock);
                return held->reached;
            },
            testsupport::kPatienceMs));
        const QString compactionFile = QFileInfo(Box::compactionFilePath(boxes, box)).fileName();
        // The file has to be visible while the compaction is held; otherwise the empty listing at
        // the end would prove nothing.
        QVERIFY(QDir(boxes).entryList(QDir::Files | QDir::Hidden).contains(compactionFile));

        // The capsule jobs held; ahead of the wait's own job, the hold's waits behind a
        // held opening.
        capsuleJobs.emplace(LocalStorage::holdCapsuleJobsForTests());
        // If the capsules box is still being opened, that job occupies the queue and the hold's
        // own job waits behind it, which makes one. Otherwise the hold is already running and
        // nothing waits.
        const int ahead = atOpening ? 1 : 0;
        QVERIFY(QTest::qWaitFor([&] { return capsuleJobs->waiting() == ahead; }, testsupport::kPatienceMs));
        std::atomic<bool> waitBegan{false};
        // waitForCompactions() blocks the thread of the test, so another thread has to notice that
        // the wait has begun and then release what it waits for.
        releaser = std::thread([&] {
            const QDeadlineTimer patience(testsupport::kPatienceMs);
            while (!stop && !patience.hasExpired() && capsuleJobs->waiting() <= ahead) std::this_thread::sleep_for(1ms);
            // More jobs waiting than before means that the wait has put its own job on the queue.
            // The result is noted before anything is released, and the release follows even when
            // time ran out, so the test fails instead of hanging.
            waitBegan = capsuleJobs->waiting() > ahead;
            letGo();
            capsuleJobs->release();
        });
        LocalStorage::waitForCompactions();
        // Listed directly after the return, before other work could give a compaction that is
        // still running the time to finish.
        const QStringList left = QDir(boxes).entryList({QStringLiteral("*.boxc")}, QDir::Files | QDir::Hidden);
        std::optional<Box::CompactionStep> lastStep;
        {
            std::lock_guard lock(held->lock);
            lastStep = held->lastStep;
        }
        stop = true;
        // Joined before the checks, so that "waitBegan" has its final value when it is read.
        releaser.join();
        QCOMPARE(left, QStringList());
        QVERIFY2(waitBegan, "the compaction was let go before the wait began");
        QCOMPARE(lastStep, std::optional(Box::CompactionStep::finished));
    }

    // A capsule write still running when the application leaves its event loop ends
    // before the process does: a child process starts one, quits at once, and returns
    // from main. The box's file held the record as the loop ended, and it reads back
    // whole.
    void aCapsuleWriteInFlightEndsBeforeTheProcess() {
        // These are 48 MiB of text, large enough for the write to be still running when the child
        // leaves its event loop.
        const qsizetype bytes = 48 * 1024 * 1024;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child is this same test program, which takes the switch as an order to play the
        // application instead of running tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--add-capsule-and-quit"), folder(), QString::number(bytes)});
        QVERIFY(child.waitForFinished(120000));
        // Checked before the exit code, which means something only when the process ended normally
        // and did not crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const qint64 onDiskAtQuit = child.readAllStandardOutput().trimmed().toLongLong();
        // The file must be larger than the contents alone, since the box also stores the other
        // members of the record and its own framing.
        QVERIFY2(onDiskAtQuit > bytes, qPrintable(QString::number(onDiskAtQuit)));
        openAsPerson(); // the child's person
        const platform::http::JsonBodyList stored = LocalStorage::getCapsules();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.values().at(0).body()->value(QStringLiteral("id")), QJsonValue("in-flight"));
        QCOMPARE(stored.values().at(0).body()->value(QStringLiteral("contents")).toString().size(), bytes);
    }

    // A write the person began just before the window closed (a capsule sealed, a
    // family member added) ends before the process does: a child process begins it,
    // leaves its event loop at once, as the application does when its window closes,
    // and returns from main. The next start finds it whole: the capsule opens with its
    // key from the secure store.
    void aWriteBegunBeforeTheWindowClosesEndsBeforeTheProcess_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("a capsule sealed") << "seal";
        QTest::newRow("a family member added") << "member";
    }
    void aWriteBegunBeforeTheWindowClosesEndsBeforeTheProcess() {
        QFETCH(QString, what);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-and-quit"), what, folder()});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // A seal is in flight when the loop ends (its key, its encryption); adding a
        // member may have ended by then. Either is in the store once the loop ended.
        const QList<QByteArray> printed = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(printed.size(), 2);
        if (what == QLatin1String("seal")) QCOMPARE(printed.at(0).toInt(), 1);
        QCOMPARE(printed.at(1).toInt(), 1);

        // The child kept its keys in files under the same folder. The in-memory store set by
        // init() does not know them, so it is replaced before the store opens.
        platform::SecureStore::setInstance(
            std::make_shared<platform::FileSecureStore>(folder() + QStringLiteral("/secure")));
        open();
        if (what == QLatin1String("member")) {
            QCOMPARE(LocalStorage::getFamilyMembers().size(), 1);
            QCOMPARE(LocalStorage::getFamilyMembers().at(0).toObject().value("name"), QJsonValue("Added at the close"));
            return;
        }
        const QJsonArray stored = LocalStorage::getCapsules().toArray();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).toObject().value("title"), QJsonValue("Sealed at the close"));
        const QJsonArray lines = runTask(capsules::openContents(stored.at(0).toObject()));
        QCOMPARE(lines.size(), 1);
        // Comparing all 2 MiB after decryption shows that the contents, and the key they were
        // sealed with, were stored whole and belong together.
        QCOMPARE(QByteArray::fromBase64(lines.at(0).toObject().value("data").toString().toLatin1()),
                 QByteArray(2 * 1024 * 1024, 'p'));
    }

    // No worker thread runs on while the process destroys its static objects: a child
    // starts one that outlasts main() and exits 7 should it see them go.
    void noWorkerThreadOutlivesTheApplication() {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--worker-thread-at-exit")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void capsulesNewestFirstAndQueueOldestFirst() {
        platform::ManualClock clock(local(2026, 3, 5, 10, 20));
        platform::ScopedService<platform::Clock> scoped(clock);
        openAsPerson();
        runTask(LocalStorage::addCapsule(obj(R"({"id":"old"})")));
        runTask(LocalStorage::addCapsule(obj(R"({"id":"new"})")));
        QCOMPARE(LocalStorage::getCapsules().toArray(), arr(R"([{"id":"new"},{"id":"old"}])"));

        const QJsonObject item = obj(R"({"op":"fix","id":"m1"})");
        runTask(LocalStorage::addToSyncQueue(item));
        // Ninety seconds after 10:20:00 gives the 10:21:30 expected for the second item.
        clock.advanceSeconds(90);
        runTask(LocalStorage::addToSyncQueue(obj(R"({"op":"second"})")));
        const QJsonArray queue = LocalStorage::getSyncQueue();
        QCOMPARE(queue.size(), 2);
        // The queue adds the time, in local time with milliseconds and no zone, and a retry
        // counter that begins at 0.
        QCOMPARE(queue.at(0).toObject(),
                 obj(R"({"op":"fix","id":"m1","queued_at":"2026-03-05T10:20:00.000","retries":0})"));
        QCOMPARE(queue.at(1).toObject().value("queued_at").toString(), QStringLiteral("2026-03-05T10:21:30.000"));
        QCOMPARE(item, obj(R"({"op":"fix","id":"m1"})")); // the caller's map is not changed
    }

    void onThisDayLeavesOutToday() {
        platform::ManualClock clock(local(2026, 3, 5, 12));
        platform::ScopedService<platform::Clock> scoped(clock);
        openAsPerson();
        // The entry of today matches in day and month but is not from an earlier year. An
        // unreadable or missing time leaves a memory out without an error. Noon UTC falls on 5
        // March in zones from twelve hours behind to just under twelve ahead, so that row barely
        // depends on where the test runs.
        runTask(LocalStorage::saveMemories(arr(R"([
            {"id":"today","created_at":"2026-03-05T09:00:00"},
            {"id":"two years","created_at":"2024-03-05T18:30:00"},
            {"id":"date only","created_at":"2020-03-05"},
            {"id":"next day","created_at":"2024-03-06T00:10:00"},
            {"id":"garbage","created_at":"yesterday"},
            {"id":"none"},
            {"id":"utc","created_at":"2023-03-05T12:00:00Z"}
        ])")));
        QStringList ids;
        for (const auto &m : LocalStorage::getOnThisDayMemories().toArray()) ids << m.toObject().value("id").toString();
        QCOMPARE(ids, QStringList({"two years", "date only", "utc"}));
    }

    void moodHistoryKeepsRecentEntriesWithAMood() {
        platform::ManualClock clock(local(2026, 3, 30, 12));
        platform::ScopedService<platform::Clock> scoped(clock);
        openAsPerson();
        // Only "a" and "b" qualify for the last seven days: "c" and "d" have no score, "e" is 57
        // days old, and "f" and "g" have no usable time.
        runTask(LocalStorage::saveMemories(arr(R"([
            {"id":"a","created_at":"2026-03-29T08:00:00","mood_score":4,"tags":["family"]},
            {"id":"b","created_at":"2026-03-28T08:00:00","mood_score":2},
            {"id":"c","created_at":"2026-03-27T08:00:00"},
            {"id":"d","created_at":"2026-03-27T08:00:00","mood_score":null},
            {"id":"e","created_at":"2026-02-01T08:00:00","mood_score":5},
            {"id":"f","created_at":"not a time","mood_score":3},
            {"id":"g","mood_score":3}
        ])")));
        // The creation time is returned as "date" exactly as stored, and a memory without tags
        // gets an empty list, so readers need not test for a missing member.
        QCOMPARE(LocalStorage::getMoodHistory(7), arr(R"([
            {"date":"2026-03-29T08:00:00","mood_score":4,"tags":["family"]},
            {"date":"2026-03-28T08:00:00","mood_score":2,"tags":[]}
        ])"));
        // The limit runs from the current hour and not from midnight: two days before 30 March
        // 12:00 is 28 March 12:00, and "b" was written at 08:00 that day.
        QCOMPARE(LocalStorage::getMoodHistory(2).size(), 1); // b is 52 hours old
        // Ninety days reach back far enough for "e", which joins "a" and "b". The entries without
        // a score or a time stay out however long the period.
        QCOMPARE(LocalStorage::getMoodHistory(90).size(), 3);
    }

    void settingsKeepTheirTypes_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("typeByte");
        QTest::newRow("whole number") << QJsonValue(3) << 1;
        QTest::newRow("bool") << QJsonValue(true) << 3;
        QTest::newRow("text") << QJsonValue(QStringLiteral("tok")) << 4;
        QTest::newRow("list of texts") << QJsonValue(QJsonArray{"a", "b"}) << 9;
        // An empty list has no item kind to record, so it takes the general list type 10 and not 9
        // like the list of texts.
        QTest::newRow("empty list") << QJsonValue(QJsonArray{}) << 10;
        QTest::newRow("mixed list") << QJsonValue(QJsonArray{"a", 1, QJsonValue::Null}) << 10;
        QTest::newRow("real") << QJsonValue(2.5) << 2;
        QTest::newRow("map") << QJsonValue(QJsonObject{{"on", true}}) << 11;
    }

    void settingsKeepTheirTypes() {
        QFETCH(QJsonValue, value);
        QFETCH(int, typeByte);
        openAsPerson();
        runTask(LocalStorage::setSetting(QStringLiteral("s"), value));
        QCOMPARE(LocalStorage::getSetting(QStringLiteral("s")), value);
        reopen();
        // A default is passed on purpose: if the stored value could not be read back, the default
        // would come instead and the comparison would fail.
        QCOMPARE(LocalStorage::getSetting(QStringLiteral("s"), QJsonValue(QStringLiteral("default"))), value);
        // The frame's value part starts with the type byte, right after the 3-byte key.
        const QByteArray file = boxtest::readBytes(Box::dataFilePath(LocalStorage::accountFolder(), "settings"));
        // Four bytes precede the key, and the key "s" takes three: its type, its length 1 and the
        // letter. The type of the value is therefore byte 7 of the first frame, the only one
        // written to this box.
        QCOMPARE(int(quint8(file.at(4 + 3))), typeByte);
    }

    void integerSettingIsStoredAsDouble() {
        openAsPerson();
        runTask(LocalStorage::setSetting(QStringLiteral("app_open_count"), 3));
        const QByteArray file = boxtest::readBytes(Box::dataFilePath(LocalStorage::accountFolder(), "settings"));
        // The key is 01, its length 0e for 14 characters, and the name. The value follows as type
        // 01 and the double 3.0 in eight bytes, lowest first.
        QVERIFY(file.contains(boxtest::hex("010e") + "app_open_count" + boxtest::hex("010000000000000840")));
        // The number is a double in the file, but its type byte marks it as an integer, so it
        // comes back as one. A plain double would give QMetaType::Double here.
        QCOMPARE(LocalStorage::getSetting(QStringLiteral("app_open_count")).toVariant().typeId(),
                 int(QMetaType::LongLong));
    }
};

// Gives callers outside this .cpp the test as a plain QObject, since the class is not declared in
// a header.
std::unique_ptr<QObject> makeLocalStorageTest() { return std::make_unique<LocalStorageTest>(); }

#include "local_storage_test.moc"
