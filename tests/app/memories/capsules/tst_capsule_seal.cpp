// Sealing a time capsule into the local store over real box files, with the test's
// secure store: the record's members, the order of the stored capsules, the contents
// kept whole in a file of the capsule's own but readable only with the capsule's key,
// and a store written by an older version (tests/data/capsule-store-inline) taken over.

#include "core/failures.h"
#include "core/local_storage.h"
#include "keys/crypto/errors.h"
#include "memories/capsule_seal.h"
#include "platform/boxstore/box.h"
#include "platform/boxstore/test_files.h"
#include "platform/securestore/secure_store.h"
#include "support/run_task.h"
#include "support/test_data.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using platform::boxstore::Box;
using testsupport::runTask;

namespace {

// Every byte the local store keeps on disk.
QByteArray storedBytes(const QString &folder) {
    QByteArray all;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
}

// A secure store whose every value the test can see, and that can be made to fail.
class KeyStore final : public platform::SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        failIfAsked();
        co_return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
    }
    QCoro::Task<void> write(QString key, QString value) override {
        failIfAsked();
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        failIfAsked();
        values.remove(key);
        co_return;
    }
    QString kind() const override { return QStringLiteral("memory"); }

    QMap<QString, QString> values;
    bool failing = false;

private:
    void failIfAsked() const {
        if (failing) throw platform::SecureStoreFailure(QStringLiteral("The secure store is unavailable"));
    }
};

} // namespace

class CapsuleSealTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<KeyStore> m_secure;
    QString m_boxes; // the signed-in person's

    // The capsule keys the secure store holds (it also holds the local store's own key).
    QStringList capsuleKeys() const {
        QStringList keys;
        for (const QString &k : m_secure->values.keys())
            if (k.contains(QStringLiteral("capsule_key."))) keys << k;
        return keys;
    }
    QByteArray keyOf(const QJsonObject &record) {
        const QString entry = LocalStorage::secretName(capsules::capsuleKeyName(record.value("id").toString()));
        const QString text = m_secure->values.value(entry);
        return QByteArray::fromBase64(text.toLatin1());
    }
    QString filesFolder() const { return QDir(m_boxes).filePath(QStringLiteral("capsule_files")); }
    QString fileOf(const QJsonObject &record) const {
        return QDir(filesFolder()).filePath(LocalStorage::capsuleFileName(record.value("id").toString()));
    }
    QByteArray envelopeOf(const QJsonObject &record) {
        return runTask(LocalStorage::readCapsuleFile(record.value("id").toString()));
    }
    // The capsules box written by an older version, as the signed-in person's, with its
    // capsules' keys among the person's secure-store entries.
    void plantInlineStore() {
        const QString fixture = testsupport::testDataPath(QStringLiteral("capsule-store-inline"));
        QFile keys(fixture + "/capsule_keys.json");
        QVERIFY(keys.open(QIODevice::ReadOnly));
        const QJsonObject all = QJsonDocument::fromJson(keys.readAll()).object();
        for (auto it = all.begin(); it != all.end(); ++it)
            m_secure->values.insert(LocalStorage::secretName(it.key()), it.value().toString());
        LocalStorage::resetForTests();
        QFile::remove(Box::dataFilePath(m_boxes, "capsules"));
        QVERIFY(QFile::copy(fixture + "/capsules.box", Box::dataFilePath(m_boxes, "capsules")));
    }
    // The two capsules of the older store open with what was sealed there: "Second"
    // (the newer, first) a note, "Garden" a message and a photo.
    static QByteArray fixturePhoto() {
        QByteArray photo;
        for (int i = 0; i < 3000; ++i) photo.append(char((i * 131 + 7) % 256));
        return photo;
    }
    void checkInlineStoreLines(const QJsonArray &stored) {
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).toObject().value("title"), QJsonValue("Second"));
        QCOMPARE(stored.at(1).toObject().value("title"), QJsonValue("Garden"));
        const QJsonArray garden = runTask(capsules::openContents(stored.at(1).toObject()));
        QCOMPARE(garden.size(), 2);
        QCOMPARE(garden.at(0).toObject().value("text"),
                 QJsonValue("Dear future me, the plum tree by the shed was planted in 1987 by Gran."));
        QCOMPARE(garden.at(1).toObject().value("file_name"), QJsonValue("garden.png"));
        QCOMPARE(QByteArray::fromBase64(garden.at(1).toObject().value("data").toString().toLatin1()), fixturePhoto());
        const QJsonArray second = runTask(capsules::openContents(stored.at(0).toObject()));
        QCOMPARE(second.size(), 1);
        QCOMPARE(second.at(0).toObject().value("text"), QJsonValue("A short note."));
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_secure = std::make_shared<KeyStore>();
        platform::SecureStore::setInstance(m_secure);
        runTask(LocalStorage::init(m_dir->path()));
        runTask(LocalStorage::saveAuth(QJsonObject{{"isLoggedIn", true}, {"userId", "u-1"}, {"token", "tok-1"}}));
        m_boxes = LocalStorage::accountFolder();
    }
    void cleanup() {
        LocalStorage::resetForTests();
        platform::SecureStore::setInstance(nullptr);
        m_dir.reset();
    }

    void defaultSealStoresTheRecordInFrontOfEarlierOnes() {
        runTask(LocalStorage::addCapsule(QJsonObject{{"id", "earlier"}}));
        const QJsonObject sealed = runTask(capsules::seal(capsules::Draft{})).toObject();

        const QJsonArray stored = LocalStorage::getCapsules().toArray();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(0).toObject(), sealed);
        QCOMPARE(stored.at(1).toObject().value("id").toString(), QStringLiteral("earlier"));

        // Stored with exactly its members, in the record's own order.
        const QStringList expected{"id",           "title",        "description",     "type",
                                   "release_type", "release_date", "add_window_days", "status",
                                   "contents",     "created_at",   "sealed_at"};
        QCOMPARE(LocalStorage::getCapsules().values().at(0).body()->keys(), expected);
        QVERIFY(!QUuid::fromString(sealed.value("id").toString()).isNull());
        QCOMPARE(QUuid::fromString(sealed.value("id").toString()).version(), QUuid::Random);
        QCOMPARE(sealed.value("title"), QJsonValue(""));
        QCOMPARE(sealed.value("description"), QJsonValue(""));
        QCOMPARE(sealed.value("type"), QJsonValue("personal"));
        QCOMPARE(sealed.value("release_type"), QJsonValue("temporal"));
        QCOMPARE(sealed.value("release_date"), QJsonValue(QJsonValue::Null));
        QCOMPARE(sealed.value("add_window_days"), QJsonValue(7));
        QCOMPARE(sealed.value("status"), QJsonValue("sealed"));
        QVERIFY(QDateTime::fromString(sealed.value("created_at").toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(QDateTime::fromString(sealed.value("sealed_at").toString(), Qt::ISODateWithMs).isValid());
        // The empty list of lines, sealed into the capsule's own file, which the record names.
        const platform::http::JsonBody contents =
            *LocalStorage::getCapsules().values().at(0).body()->members().at(8).second.body();
        QCOMPARE(contents.keys(), (QStringList{"cipher", "key", "file"}));
        QCOMPARE(contents.value("cipher"), QJsonValue("AES-256-GCM"));
        QCOMPARE(contents.value("file"), QJsonValue(LocalStorage::capsuleFileName(sealed.value("id").toString())));
        QVERIFY(QFile::exists(fileOf(sealed)));
        QCOMPARE(runTask(capsules::openContents(sealed)), QJsonArray{});
    }

    void secondSealGoesInFront() {
        capsules::Draft first;
        first.title = "First";
        capsules::Draft second;
        second.title = "Second";
        runTask(capsules::seal(first));
        runTask(capsules::seal(second));
        const QJsonArray stored = LocalStorage::getCapsules().toArray();
        QCOMPARE(stored.at(0).toObject().value("title"), QJsonValue("Second"));
        QCOMPARE(stored.at(1).toObject().value("title"), QJsonValue("First"));
        QVERIFY(stored.at(0).toObject().value("id") != stored.at(1).toObject().value("id"));
    }

    void chosenDateIsMidnightLocalAndKeptWhateverTheReleaseKind() {
        capsules::Draft draft;
        draft.releaseType = "consensus";
        draft.releaseDate = QDate(2031, 3, 5);
        draft.addWindowDays = 25;
        const QJsonObject sealed = runTask(capsules::seal(draft)).toObject();
        QCOMPARE(sealed.value("release_type"), QJsonValue("consensus"));
        const QDateTime date = QDateTime::fromString(sealed.value("release_date").toString(), Qt::ISODateWithMs);
        QCOMPARE(date, QDateTime(QDate(2031, 3, 5), QTime(0, 0), Qt::LocalTime));
        QCOMPARE(sealed.value("add_window_days"), QJsonValue(25));
    }

    void contentsAreWholeAndReadableOnlyWithTheKey() {
        const QString message =
            QStringLiteral("Dear future me, the plum tree by the shed was planted in 1987 by Gran.");
        const QByteArray photo = QByteArray("\x89PNG-bytes-of-the-garden-photo", 30);
        capsules::Draft draft;
        draft.title = "Garden";
        draft.contents << capsules::messageEntry(message)
                       << capsules::mediaEntry("photo", "garden.png", "image/png", photo);
        const QJsonObject sealed = runTask(capsules::seal(draft)).toObject();

        // Nothing of the contents, nor the key, lies in the store's files.
        const QByteArray onDisk = storedBytes(m_dir->path());
        QVERIFY(onDisk.contains("Garden"));
        QVERIFY(!onDisk.contains("plum tree"));
        QVERIFY(!onDisk.contains("Dear future"));
        QVERIFY(!onDisk.contains("garden.png"));
        QVERIFY(!onDisk.contains(photo.toBase64()));
        const QByteArray key = keyOf(sealed);
        QCOMPARE(key.size(), 32);
        // The key is the person's entry of the name the record gives.
        const QString keyName = "capsule_key." + sealed.value("id").toString();
        QCOMPARE(capsuleKeys(), QStringList{LocalStorage::secretName(keyName)});
        QCOMPARE(sealed.value("contents").toObject().value("key"), QJsonValue(keyName));
        QVERIFY(!onDisk.contains(key.toBase64()));

        // With the key, every line comes back whole: the message's full text, the photo's bytes.
        const QJsonArray lines =
            runTask(capsules::openContents(LocalStorage::getCapsules().toArray().at(0).toObject()));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).toObject().value("type"), QJsonValue("text"));
        QCOMPARE(lines.at(0).toObject().value("title"), QJsonValue(message.left(40) + "..."));
        QCOMPARE(lines.at(0).toObject().value("text"), QJsonValue(message));
        QCOMPARE(lines.at(1).toObject().value("title"), QJsonValue("garden.png"));
        QCOMPARE(QByteArray::fromBase64(lines.at(1).toObject().value("data").toString().toLatin1()), photo);

        // Another key, or the envelope moved into another capsule's record or file, opens nothing.
        const QByteArray envelope = envelopeOf(sealed);
        QCOMPARE(capsules::openContents(key, sealed, envelope), lines);
        QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError,
                                 capsules::openContents(QByteArray(32, 'k'), sealed, envelope));
        QJsonObject moved = sealed;
        moved.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY_THROWS_EXCEPTION(FormatError, capsules::openContents(key, moved, envelope));
        QJsonObject movedContents = moved.value("contents").toObject();
        movedContents.insert("file", LocalStorage::capsuleFileName(moved.value("id").toString()));
        moved.insert("contents", movedContents);
        QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, capsules::openContents(key, moved, envelope));
    }

    // The record is a few hundred bytes; the photos and videos go, encrypted, into a
    // file of the capsule's own, about their size, readable by the user alone.
    void theContentsGoToAFileOfTheCapsulesOwn() {
        const QByteArray photo(1024 * 1024, 'p');
        capsules::Draft draft;
        draft.title = "Big";
        draft.contents << capsules::mediaEntry("photo", "big.jpg", "image/jpeg", photo)
                       << capsules::mediaEntry("video", "clip.mp4", "video/mp4", photo.left(1000));
        const QJsonObject sealed = runTask(capsules::seal(draft)).toObject();
        QVERIFY(QFileInfo(Box::dataFilePath(m_boxes, "capsules")).size() < 2048);
        const QFileInfo file(fileOf(sealed));
        QVERIFY(file.exists());
        QVERIFY(file.size() >= photo.size() + 1000);
        QVERIFY2(file.size() < photo.size() + 1000 + 512, qPrintable(QString::number(file.size())));
        QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFileInfo(filesFolder()).permissions() &
                     ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(QDir(filesFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{file.fileName()});
        const QJsonArray lines = runTask(capsules::openContents(sealed));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(QByteArray::fromBase64(lines.at(0).toObject().value("data").toString().toLatin1()), photo);
        QCOMPARE(lines.at(1).toObject().value("mime_type"), QJsonValue("video/mp4"));
        QCOMPARE(QByteArray::fromBase64(lines.at(1).toObject().value("data").toString().toLatin1()), photo.left(1000));
    }

    // A store written by the older version, each envelope inline in the list, is taken
    // over at the first start: every envelope moves into its capsule's file, the list
    // keeps each record's members in their order with "file" in place of "sealed", and
    // each capsule still opens with its key. The next start changes nothing.
    void aStoreWithTheContentsInTheListIsTakenOverOnce() {
        plantInlineStore();
        const QByteArray before = boxtest::readBytes(Box::dataFilePath(m_boxes, "capsules"));
        const platform::http::JsonBodyList inlineList =
            *platform::http::JsonBodyValue::parse(
                 platform::boxstore::Box::open(m_boxes, "capsules")->get(QStringLiteral("list"))->toText().toUtf8())
                 ->list();
        QVERIFY(before.contains("\"sealed\""));
        runTask(LocalStorage::init(m_dir->path()));

        const platform::http::JsonBodyList stored = LocalStorage::getCapsules();
        QCOMPARE(stored.size(), 2);
        for (qsizetype i = 0; i < stored.size(); ++i) {
            const platform::http::JsonBody &record = *stored.values().at(i).body();
            const platform::http::JsonBody &old = *inlineList.values().at(i).body();
            QCOMPARE(record.keys(), old.keys());
            for (const QString &member : record.keys())
                if (member != QLatin1String("contents")) QCOMPARE(record.value(member), old.value(member));
            const QJsonObject contents = record.value("contents").toObject();
            QCOMPARE(record.members().at(8).second.body()->keys(), (QStringList{"cipher", "key", "file"}));
            QCOMPARE(contents.value("key"), old.value("contents").toObject().value("key"));
            QCOMPARE(contents.value("file"), QJsonValue(LocalStorage::capsuleFileName(record.value("id").toString())));
            // The file holds the envelope's bytes, as sealed.
            const QByteArray envelope = QByteArray::fromBase64(
                old.value("contents").toObject().value("sealed").toString().toLatin1(), QByteArray::Base64UrlEncoding);
            QCOMPARE(envelopeOf(record.toObject()), envelope);
        }
        checkInlineStoreLines(stored.toArray());
        // No envelope is left in the box's file: it was compacted.
        const qint64 converted = QFileInfo(Box::dataFilePath(m_boxes, "capsules")).size();
        QVERIFY2(converted < 2048, qPrintable(QString::number(converted)));

        // Once only: the next start reads the list as it is.
        const QByteArray list = LocalStorage::getCapsules().toJson();
        const QByteArray file = boxtest::readBytes(fileOf(stored.values().at(0).body()->toObject()));
        LocalStorage::resetForTests();
        runTask(LocalStorage::init(m_dir->path()));
        QCOMPARE(LocalStorage::getCapsules().toJson(), list);
        QCOMPARE(QFileInfo(Box::dataFilePath(m_boxes, "capsules")).size(), converted);
        QCOMPARE(boxtest::readBytes(fileOf(stored.values().at(0).body()->toObject())), file);
        checkInlineStoreLines(LocalStorage::getCapsules().toArray());
    }

    // A conversion cut short after its list and before its compaction (the process
    // ended) left the envelopes' old frames in the box: the next start compacts it.
    void aConversionCutShortIsCompactedAtTheNextStart() {
        plantInlineStore();
        {
            // The list of the conversion written, the compaction not run.
            const std::unique_ptr<Box> box = Box::open(m_boxes, QStringLiteral("capsules"));
            const QString list = box->get(QStringLiteral("list"))->toText();
            QJsonArray records = QJsonDocument::fromJson(list.toUtf8()).array();
            for (QJsonValueRef record : records) {
                QJsonObject r = record.toObject();
                const QString id = r.value("id").toString();
                const QByteArray envelope =
                    QByteArray::fromBase64(r.value("contents").toObject().value("sealed").toString().toLatin1(),
                                           QByteArray::Base64UrlEncoding);
                QVERIFY(QDir().mkpath(filesFolder()));
                QVERIFY(boxtest::writeBytes(QDir(filesFolder()).filePath(LocalStorage::capsuleFileName(id)), envelope));
                QJsonObject contents = r.value("contents").toObject();
                contents.remove("sealed");
                contents.insert("file", LocalStorage::capsuleFileName(id));
                r.insert("contents", contents);
                record = r;
            }
            box->put(QStringLiteral("list"),
                     platform::boxstore::BoxValue::text(QString::fromUtf8(QJsonDocument(records).toJson())));
            QVERIFY(box->supersededBytes() > box->liveBytes());
            box->waitForCompaction();
        }
        const qint64 before = QFileInfo(Box::dataFilePath(m_boxes, "capsules")).size();
        QVERIFY2(before > 4096, qPrintable(QString::number(before))); // the envelopes' frames are still there
        runTask(LocalStorage::init(m_dir->path()));
        checkInlineStoreLines(LocalStorage::getCapsules().toArray());
        const qint64 after = QFileInfo(Box::dataFilePath(m_boxes, "capsules")).size();
        QVERIFY2(after < 2048, qPrintable(QString::number(after)));
    }

    // A capsule's file written just before a crash that came before its record names
    // nothing: the next start removes it, and keeps every file a record names.
    void aCapsuleFileThatNoRecordNamesGoesAtTheNextStart() {
        const QJsonObject sealed = runTask(capsules::seal(capsules::Draft{})).toObject();
        const QString named = fileOf(sealed);
        const QString stray =
            QDir(filesFolder()).filePath(LocalStorage::capsuleFileName(QStringLiteral("never-listed")));
        QVERIFY(boxtest::writeBytes(stray, "sealed bytes of a capsule never listed"));
        const QString other = QDir(filesFolder()).filePath(QStringLiteral("notes.txt"));
        QVERIFY(boxtest::writeBytes(other, "not a capsule's file"));
        LocalStorage::resetForTests();
        runTask(LocalStorage::init(m_dir->path()));
        QCOMPARE(LocalStorage::getCapsules().size(), 1); // (the open has run on the queue)
        QVERIFY(!QFileInfo::exists(stray));
        QVERIFY(QFileInfo::exists(named));
        QVERIFY(QFileInfo::exists(other));
        QCOMPARE(runTask(capsules::openContents(sealed)).size(), 0);
    }

    // A take-over that cannot write the files (here the folder's name is taken by a
    // file) leaves the list as it was: every capsule opens from it, a new seal fails
    // with the reason, and the next start with the folder free moves them.
    void aTakeOverThatCannotWriteLosesNothing() {
        plantInlineStore();
        QVERIFY(boxtest::writeBytes(filesFolder(), "in the way"));
        runTask(LocalStorage::init(m_dir->path()));
        const QJsonArray stored = LocalStorage::getCapsules().toArray();
        QVERIFY(stored.at(0).toObject().value("contents").toObject().value("sealed").isString());
        checkInlineStoreLines(stored);
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(capsules::seal(capsules::Draft{})));
        QCOMPARE(LocalStorage::getCapsules().size(), 2);

        LocalStorage::resetForTests();
        QVERIFY(QFile::remove(filesFolder()));
        runTask(LocalStorage::init(m_dir->path()));
        const QJsonArray moved = LocalStorage::getCapsules().toArray();
        QVERIFY(moved.at(0).toObject().value("contents").toObject().value("file").isString());
        checkInlineStoreLines(moved);
    }

    // The start reads no capsule's contents: with a capsule's file gone, the list still
    // shows it, and only opening it says what is missing.
    void theStartReadsNoContents() {
        const QJsonObject sealed = runTask(capsules::seal(capsules::Draft{})).toObject();
        LocalStorage::resetForTests();
        QVERIFY(QFile::remove(fileOf(sealed)));
        runTask(LocalStorage::init(m_dir->path()));
        QCOMPARE(LocalStorage::getCapsules().toArray().at(0).toObject(), sealed);
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(capsules::openContents(sealed)));
    }

    void eachCapsuleHasAKeyOfItsOwn() {
        const QJsonObject a = runTask(capsules::seal(capsules::Draft{})).toObject();
        const QJsonObject b = runTask(capsules::seal(capsules::Draft{})).toObject();
        QVERIFY(keyOf(a) != keyOf(b));
        QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, capsules::openContents(keyOf(a), b, envelopeOf(b)));
    }

    void messageTitles_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        const QString forty = QString(40, QLatin1Char('a'));
        QTest::newRow("40 characters: whole") << forty << forty;
        QTest::newRow("41 characters: 40 and dots") << forty + "b" << forty + "...";
        QTest::newRow("blanks only: kept as typed") << "   "
                                                    << "   ";
        // Counted in UTF-16 code units, as typed.
        QTest::newRow("emoji counts two") << QString(19, 'x') + QStringLiteral("\U0001F600") + QString(20, 'y')
                                          << QString(19, 'x') + QStringLiteral("\U0001F600") + QString(19, 'y') + "...";
    }
    void messageTitles() {
        QFETCH(QString, message);
        QFETCH(QString, title);
        const capsules::ContentEntry entry = capsules::messageEntry(message);
        QCOMPARE(entry.type, QStringLiteral("text"));
        QCOMPARE(entry.title, title);
        QCOMPARE(entry.text, message);
    }

    void secureStoreFailureKeepsNothing() {
        m_secure->failing = true;
        capsules::Draft draft;
        draft.contents << capsules::messageEntry("kept nowhere");
        QVERIFY_THROWS_EXCEPTION(platform::SecureStoreFailure, runTask(capsules::seal(draft)));
        m_secure->failing = false;
        QCOMPARE(LocalStorage::getCapsules().toArray(), QJsonArray{});
        QCOMPARE(capsuleKeys(), QStringList{});
    }

    void localStoreFailureRemovesTheKey() {
        LocalStorage::resetForTests(); // every store operation now fails
        QVERIFY_THROWS_EXCEPTION(StateError, runTask(capsules::seal(capsules::Draft{})));
        // No key is left behind for a capsule that was never stored.
        QCOMPARE(capsuleKeys(), QStringList{});
        runTask(LocalStorage::init(m_dir->path()));
        QCOMPARE(LocalStorage::getCapsules().toArray(), QJsonArray{});
    }

    void choicesInOrderWithTheirDefaultsFirst() {
        QStringList kinds, releases;
        for (const auto &c : capsules::capsuleKinds()) kinds << c.id;
        for (const auto &c : capsules::releaseKinds()) releases << c.id;
        QCOMPARE(kinds, (QStringList{"personal", "family", "bequora", "milestone", "community"}));
        QCOMPARE(releases, (QStringList{"temporal", "event", "mortality", "consensus"}));
        QCOMPARE(capsules::labelOf(capsules::releaseKinds(), "consensus"), QStringLiteral("Group Vote"));
        QCOMPARE(capsules::labelOf(capsules::releaseKinds(), "mortality"), QStringLiteral("Bequora Release"));
    }
};

QTEST_GUILESS_MAIN(CapsuleSealTest)
#include "tst_capsule_seal.moc"
