// The practice release on the subject's device. With the key setup scripted so that the
// test holds every steward's seeds, the test plays the stewards: it opens the shares
// that the start published and releases them to the request's ephemeral key. Then the
// check reports each part, rebuilds the secret and opens the practice item, or fails
// without a report. Last, the whole run against the stand-in's own played stewards.

#include "core/failures.h"
#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/device_identity.h"
#include "keys/device/device_store.h"
#include "keys/device/rehearsal.h"
#include "keys/device/request_binding.h"
#include "keys/device/share_release.h"
#include "keys/track_b_api.h"
#include "story/bequora_api.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using standin::FakeService;
using testsupport::runTask;

namespace {

const QString kSetupPath = QStringLiteral("/v1/bequora/keys/setup");
const QString kRequestPath = QStringLiteral("/v1/bequora/keys/requests/{requestId}");
const QString kReportPath = QStringLiteral("/v1/bequora/keys/rehearsals/{requestId}/report");

struct TestSteward {
    QString id;
    tss::XKeys x = tss::XKeys::generate();
    tss::EdKeys ed = tss::EdKeys::fromSeed(tss::randomBytes(32));
};

template <typename E, typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const E &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// A subject signed in on the stand-in, with this device's keys in a memory store.
struct Subject {
    FakeService fake;
    std::unique_ptr<TrackBApi> keys;
    std::unique_ptr<BequoraApi> story;
    std::shared_ptr<platform::TestSecureStore> store = std::make_shared<platform::TestSecureStore>();
    DeviceIdentity me;

    Subject() {
        platform::SecureStore::setInstance(store);
        const auto &account = fake.standIn().createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                                           QStringLiteral("secret-pass"));
        const QString token = fake.standIn().issueToken(account.userId);
        keys = std::make_unique<TrackBApi>(token, QUrl(fake.baseUrl()));
        story = std::make_unique<BequoraApi>(token, QUrl(fake.baseUrl()));
        me = runTask(DeviceIdentity::load());
    }
    ~Subject() { platform::SecureStore::setInstance(nullptr); }

    QJsonObject lastBody(const QString &path) const {
        const auto received = fake.requests("POST", path);
        return received.isEmpty() ? QJsonObject() : received.last().json().toObject();
    }
};

// Stewards whose devices the test plays: the key setup lists them with their true
// safety codes, and the test opens what the start sealed to them.
struct PlayedStewards {
    QList<TestSteward> stewards;
    int threshold = 2;

    explicit PlayedStewards(int count) {
        for (int i = 0; i < count; ++i) stewards.append(TestSteward{QStringLiteral("stw-%1").arg(i + 1)});
    }

    QJsonObject setup() const {
        QJsonArray list;
        for (const TestSteward &s : stewards)
            list.append(QJsonObject{
                {"steward_id", s.id},
                {"name", s.id},
                {"devices", QJsonArray{QJsonObject{{"id", s.id + QStringLiteral("-dev")},
                                                   {"x25519_pub", tss::b64e(s.x.pub)},
                                                   {"ed25519_pub", tss::b64e(s.ed.pub)},
                                                   {"safety_code", tss::safetyCode(s.x.pub + s.ed.pub)}}}}});
        return QJsonObject{{"record", QStringLiteral("rec-test")}, {"threshold", threshold}, {"stewards", list}};
    }

    // The share value that steward i (0-based) holds in the published version.
    QString shareValue(const QJsonObject &version, const QString &keyset, int i) const {
        const QJsonObject entry = version.value("shares").toArray().at(i).toObject();
        const int index = entry.value("index").toInt();
        const QByteArray plain = tss::unseal(stewards.at(i).x, entry.value("sealed").toObject(),
                                             QStringLiteral("share|%1|1|%2").arg(keyset).arg(index));
        return QJsonDocument::fromJson(plain).object().value("y").toString();
    }
};

// What the start sent, and the release request the test builds from it.
struct Started {
    QString requestId;
    QString keyset;
    QJsonObject version;      // the published version document
    QJsonObject startBody;    // {"ephemeral_pub", "requester"}
    QByteArray ephemeralPub;  // as the start sent it
    QList<QJsonObject> items; // as the stand-in keeps them
};

Started startWith(Subject &s, const PlayedStewards &played) {
    Started out;
    out.requestId = runTask(rehearsal::start(*s.keys, s.me, played.setup()));
    out.version = s.lastBody(QStringLiteral("/v1/bequora/keys/keysets/{id}/versions"));
    out.startBody = s.lastBody(QStringLiteral("/v1/bequora/keys/keysets/{id}/rehearsal"));
    const QString path = s.fake.requests("POST", QStringLiteral("/v1/bequora/keys/keysets/{id}/rehearsal"))
                             .last()
                             .path; // "/v1/bequora/keys/keysets/<id>/rehearsal"
    out.keyset = path.section(QLatin1Char('/'), 5, 5);
    out.ephemeralPub = tss::b64d(out.startBody.value("ephemeral_pub").toString());
    out.items = runTask(s.keys->items(out.keyset));
    return out;
}

// The request as the service answers it once the stewards released: steward i seals
// its value under the release context, or under `wrongContext` for the indexes listed.
QJsonObject releasedRequest(const Started &started, const PlayedStewards &played, const QList<int> &stewardIndexes,
                            const QList<int> &underAnotherContext = {}) {
    QJsonArray shares;
    for (int i : stewardIndexes) {
        const int index = started.version.value("shares").toArray().at(i).toObject().value("index").toInt();
        const QString context = underAnotherContext.contains(i) ? releaseContext(QStringLiteral("req-other"), index)
                                                                : releaseContext(started.requestId, index);
        const QString y = played.shareValue(started.version, started.keyset, i);
        shares.append(QJsonObject{
            {"index", index}, {"sealed", tss::seal(started.ephemeralPub, y.toUtf8(), context)}, {"context", context}});
    }
    QJsonArray items;
    for (const QJsonObject &item : started.items) items.append(item);
    return QJsonObject{{"id", started.requestId},
                       {"k", started.version.value("k")},
                       {"commitments", started.version.value("commitments")},
                       {"shares", shares},
                       {"keyset", started.keyset},
                       {"items", items}};
}

QJsonObject runOf(const Started &started) {
    return QJsonObject{{"id", QStringLiteral("reh-1")},
                       {"status", QStringLiteral("open")},
                       {"state", QJsonObject{{"request_id", started.requestId}}}};
}

} // namespace

class RehearsalTest : public QObject {
    Q_OBJECT
private slots:
    void startSharesAPracticeSecretAndBindsTheRequest();
    void partUnderAnotherContextIsReportedNotValid();
    void checkFailsWithoutReport_data();
    void checkFailsWithoutReport();
    void checkOnAnotherDeviceFails();
    void startRefusesBeforeCreatingWithTooFewDevices();
    void practiceRunEndToEndAgainstTheStandIn();
};

void RehearsalTest::startSharesAPracticeSecretAndBindsTheRequest() {
    Subject s;
    const PlayedStewards played(3);
    const Started started = startWith(s, played);

    QCOMPARE(s.lastBody(QStringLiteral("/v1/bequora/keys/keysets")),
             (QJsonObject{{"purpose", "rehearsal"}, {"label", "Practice release"}}));
    QCOMPARE(started.version.value("version").toInt(), 1);
    QCOMPARE(started.version.value("k").toInt(), 2);
    QCOMPARE(started.version.value("terms").toObject(), (QJsonObject{{"purpose", "rehearsal"}}));
    QCOMPARE(started.version.value("shares").toArray().size(), 3);
    // The practice secret is not kept on this device.
    QVERIFY(!runTask(devicekeys::recallSecret(started.keyset, 1)));

    // The item: its form, and a plaintext of exactly {"body":"practice"} under the
    // secret the stewards' shares rebuild.
    const QJsonObject itemBody = s.lastBody(QStringLiteral("/v1/bequora/keys/keysets/{id}/items"));
    const QString clientRef = QStringLiteral("rehearsal-") + started.keyset;
    QCOMPARE(itemBody.value("item_type").toString(), QStringLiteral("rehearsal"));
    QCOMPARE(itemBody.value("client_ref").toString(), clientRef);
    QCOMPARE(itemBody.value("replace_server_copy"), QJsonValue(false));
    QList<tss::Share> shares;
    for (int i = 0; i < 3; ++i)
        shares.append(
            tss::Share{i + 1, tss::scalarDecode(tss::b64d(played.shareValue(started.version, started.keyset, i)))});
    QList<QByteArray> commitments;
    for (const QJsonValue &c : started.version.value("commitments").toArray())
        commitments.append(tss::b64d(c.toString()));
    const tss::BigInt secret = tss::reconstruct(shares, 2, commitments);
    const QByteArray contentKey =
        tss::unwrapContentKey(secret, started.keyset, clientRef, itemBody.value("wrapped_key").toString());
    QCOMPARE(tss::decryptItem(contentKey, clientRef, itemBody.value("ciphertext").toString()),
             QByteArray("{\"body\":\"practice\"}"));

    // The start binds its ephemeral key to this device, for this key set; the key's
    // seed is kept under the request id.
    const BoundRequester who = verifyRequestBinding(started.startBody.value("requester").toObject(), started.keyset);
    QCOMPARE(who.ephemeralPub, started.ephemeralPub);
    QCOMPARE(who.safetyCode, s.me.safety());
    const std::optional<tss::XKeys> kept = runTask(devicekeys::loadEphemeral(started.requestId));
    QVERIFY(kept);
    QCOMPARE(kept->pub, started.ephemeralPub);
}

void RehearsalTest::partUnderAnotherContextIsReportedNotValid() {
    Subject s;
    const PlayedStewards played(3);
    const Started started = startWith(s, played);
    s.fake.replyJson("GET", kRequestPath, 200, releasedRequest(started, played, {0, 1, 2}, {1}));

    const QJsonArray report = runTask(rehearsal::finish(*s.keys, s.me, runOf(started)));
    const QJsonArray expected{QJsonObject{{"index", 1}, {"valid", true}}, QJsonObject{{"index", 2}, {"valid", false}},
                              QJsonObject{{"index", 3}, {"valid", true}}};
    QCOMPARE(report, expected);
    QCOMPARE(s.fake.count("POST", kReportPath), 1);
    QCOMPARE(s.lastBody(kReportPath), (QJsonObject{{"report", expected}}));
    QCOMPARE(s.fake.requests("POST", kReportPath).last().path,
             QStringLiteral("/v1/bequora/keys/rehearsals/%1/report").arg(started.requestId));
}

void RehearsalTest::checkFailsWithoutReport_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure");
    QTest::newRow("one valid part of two") << "one valid"
                                           << "need 2 valid shares, have 1";
    QTest::newRow("practice item of another key set") << "other item"
                                                      << "<AuthenticationError>";
    QTest::newRow("no practice item") << "no item"
                                      << "The release request holds no practice item.";
}

void RehearsalTest::checkFailsWithoutReport() {
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    Subject s;
    const PlayedStewards played(3);
    const Started started = startWith(s, played);
    QJsonObject request = releasedRequest(started, played, {0, 1, 2});
    if (fault == "one valid") request = releasedRequest(started, played, {0, 1}, {0});
    if (fault == "other item") request.insert("keyset", QStringLiteral("ks_other"));
    if (fault == "no item") request.insert("items", QJsonArray{});
    s.fake.replyJson("GET", kRequestPath, 200, request);

    QString seen;
    try {
        runTask(rehearsal::finish(*s.keys, s.me, runOf(started)));
        seen = QStringLiteral("<no failure>");
    } catch (const tss::AuthenticationError &) {
        seen = QStringLiteral("<AuthenticationError>");
    } catch (const AppFailure &e) {
        seen = e.message();
    }
    QCOMPARE(seen, failure);
    QCOMPARE(s.fake.count("POST", kReportPath), 0);
}

void RehearsalTest::checkOnAnotherDeviceFails() {
    Subject s;
    const PlayedStewards played(2);
    const Started started = startWith(s, played);
    s.fake.replyJson("GET", kRequestPath, 200, releasedRequest(started, played, {0, 1}));
    // Another device: its own store, without this run's ephemeral key.
    platform::SecureStore::setInstance(std::make_shared<platform::TestSecureStore>());
    const DeviceIdentity other = runTask(DeviceIdentity::load());
    QCOMPARE(failureOf<StateError>(rehearsal::finish(*s.keys, other, runOf(started))),
             QStringLiteral("Open this practice run on the device that started it."));
    QCOMPARE(s.fake.count("GET", kRequestPath), 0);
    QCOMPARE(s.fake.count("POST", kReportPath), 0);
    // Back on the device that started it, the same run checks.
    platform::SecureStore::setInstance(s.store);
    QCOMPARE(runTask(rehearsal::finish(*s.keys, s.me, runOf(started))).size(), 2);
}

void RehearsalTest::startRefusesBeforeCreatingWithTooFewDevices() {
    Subject s;
    PlayedStewards played(1);
    QCOMPARE(failureOf<StateError>(rehearsal::start(*s.keys, s.me, played.setup())),
             QStringLiteral("Too few stewards have a device that can hold a key part: 1 of the 2 needed."));
    QCOMPARE(s.fake.count("POST", "/v1/bequora/keys/keysets"), 0);
}

void RehearsalTest::practiceRunEndToEndAgainstTheStandIn() {
    // The stand-in's own key setup and played stewards: they check the request's
    // binding, release their parts, and the report completes the run.
    Subject s;
    for (int i = 0; i < 3; ++i)
        runTask(s.story->addSteward(QJsonObject{{"name", QStringLiteral("Steward %1").arg(i + 1)}}));
    const QJsonObject setup = runTask(s.keys->keySetup());
    const QString requestId = runTask(rehearsal::start(*s.keys, s.me, setup));
    const QList<QJsonObject> runs = runTask(s.keys->rehearsals());
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).value("status").toString(), QStringLiteral("open"));
    QCOMPARE(runs.at(0).value("state").toObject().value("request_id").toString(), requestId);

    const QJsonArray report = runTask(rehearsal::finish(*s.keys, s.me, runs.at(0)));
    QCOMPARE(report.size(), 3);
    for (const QJsonValue &row : report) QCOMPARE(row.toObject().value("valid"), QJsonValue(true));
    QCOMPARE(s.fake.count("POST", kReportPath), 1);

    const QJsonObject done = runTask(s.keys->rehearsals()).at(0);
    QCOMPARE(done.value("status").toString(), QStringLiteral("complete"));
    const QJsonArray result = done.value("state").toObject().value("result").toArray();
    QCOMPARE(result.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(result.at(i).toObject().value("steward").toString(), QStringLiteral("Steward %1").arg(i + 1));
        QCOMPARE(result.at(i).toObject().value("valid"), QJsonValue(true));
    }
}

QTEST_GUILESS_MAIN(RehearsalTest)
#include "tst_rehearsal.moc"
