// Sealing a time capsule into the local store over real box files, with the test's
// secure store: the record's members, the order of the stored capsules, and the
// contents kept whole but readable only with the capsule's key.

#include "core/failures.h"
#include "core/local_storage.h"
#include "keys/crypto/errors.h"
#include "memories/capsule_seal.h"
#include "platform/boxstore/box.h"
#include "platform/securestore/secure_store.h"
#include "support/run_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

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

    // The capsule keys the secure store holds (it also holds the local store's own key).
    QStringList capsuleKeys() const {
        QStringList keys;
        for (const QString &k : m_secure->values.keys())
            if (k.startsWith(QStringLiteral("capsule_key."))) keys << k;
        return keys;
    }
    QByteArray keyOf(const QJsonObject &record) {
        const QString text = m_secure->values.value(capsules::capsuleKeyName(record.value("id").toString()));
        return QByteArray::fromBase64(text.toLatin1());
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_secure = std::make_shared<KeyStore>();
        platform::SecureStore::setInstance(m_secure);
        runTask(LocalStorage::init(m_dir->path()));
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
        // The empty list of lines, sealed.
        QCOMPARE(sealed.value("contents").toObject().value("cipher"), QJsonValue("AES-256-GCM"));
        QCOMPARE(capsules::openContents(keyOf(sealed), sealed), QJsonArray{});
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
        QCOMPARE(capsuleKeys(), QStringList{"capsule_key." + sealed.value("id").toString()});
        QCOMPARE(sealed.value("contents").toObject().value("key"), QJsonValue(capsuleKeys().value(0)));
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

        // Another key, or the envelope moved into another capsule's record, opens nothing.
        QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, capsules::openContents(QByteArray(32, 'k'), sealed));
        QJsonObject moved = sealed;
        moved.insert("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, capsules::openContents(key, moved));
    }

    void eachCapsuleHasAKeyOfItsOwn() {
        const QJsonObject a = runTask(capsules::seal(capsules::Draft{})).toObject();
        const QJsonObject b = runTask(capsules::seal(capsules::Draft{})).toObject();
        QVERIFY(keyOf(a) != keyOf(b));
        QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, capsules::openContents(keyOf(a), b));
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
