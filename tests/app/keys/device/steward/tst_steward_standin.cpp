// A practice release through the stand-in with a real steward's device: Ada's steward
// Ben accepts, registers his device, and Ada's practice key set seals a key part to it.
// When Ada's device asks for a release (binding its ephemeral key), Ben's device sees
// the request with a custodian-signed authorisation, checks it, releases after the
// code, and Ada's device opens the part; the stand-in takes each part once, only with
// the nonce it issued.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/keysets.h"
#include "keys/device/request_binding.h"
#include "keys/device/steward_release.h"
#include "keys/track_b_api.h"
#include "steward_fixture.h"
#include "story/bequora_api.h"
#include "support/doubles/test_secure_store.h"

#include <QTest>

#include <memory>

using namespace stewardtest;
using standin::FakeService;
using testsupport::runTask;

class StewardStandInTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        store = std::make_shared<platform::TestSecureStore>();
        platform::SecureStore::setInstance(store);
    }
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    void stewardReleasesAPracticePartOnce() {
        FakeService fake;
        auto &standIn = fake.standIn();
        const auto &ada = standIn.createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                                QStringLiteral("secret-pass"));
        const auto &ben = standIn.createAccount(QStringLiteral("Ben"), QStringLiteral("ben@example.org"),
                                                QStringLiteral("secret-pass"));
        const QString adaToken = standIn.issueToken(ada.userId);
        const QString benToken = standIn.issueToken(ben.userId);
        TrackBApi adaKeys(adaToken, QUrl(fake.baseUrl()));
        BequoraApi adaStory(adaToken, QUrl(fake.baseUrl()));
        TrackBApi benKeys(benToken, QUrl(fake.baseUrl()));
        BequoraApi benStory(benToken, QUrl(fake.baseUrl()));

        // Ben becomes Ada's steward and registers his device; a second steward is played.
        const QJsonObject invited = runTask(adaStory.addSteward(QJsonObject{{"name", "Ben"}}));
        runTask(adaStory.addSteward(QJsonObject{{"name", "Cleo"}}));
        runTask(benStory.acceptStewardship(invited.value("invite_code").toString()));
        DeviceIdentity benDevice = makeIdentity();
        runTask(benDevice.registerDevice(benKeys, QStringLiteral("Steward device")));

        // Ada's practice key set, shared among Ben's device and the played one.
        const DeviceIdentity adaDevice = makeIdentity();
        const QJsonObject setup = runTask(adaKeys.keySetup());
        const keysets::HolderChoice holders = keysets::stewardHolders(setup);
        QCOMPARE(holders.holders.size(), 2);
        QCOMPARE(holders.holders.first().publicKey, benDevice.x.pub);
        const QString keyset =
            runTask(adaKeys.createKeyset(QJsonObject{{"purpose", "rehearsal"}, {"label", "Practice"}}))
                .value("id")
                .toString();
        const tss::BigInt secret = tss::randomScalar();
        const QJsonObject version =
            runTask(keysets::buildVersion(adaDevice, setup.value("record").toString(), keyset, 1, secret, 2,
                                          holders.holders, QJsonObject{{"purpose", "rehearsal"}}));
        runTask(adaKeys.publishVersion(keyset, version));

        // Ada's device asks for a release, bound to its ephemeral key.
        const tss::XKeys ephemeral = tss::XKeys::generate();
        const QJsonObject started =
            runTask(adaKeys.post(QStringLiteral("bequora/keys/keysets/%1/rehearsal").arg(keyset),
                                 QJsonObject{{"ephemeral_pub", tss::b64e(ephemeral.pub)},
                                             {"requester", requestBinding(adaDevice, keyset, ephemeral.pub)}}));
        const QString requestId = started.value("request_id").toString();

        // Ben's device sees it, checks it and releases its part after the code.
        const QJsonObject pending = runTask(benKeys.stewardPending());
        const QJsonArray requests = pending.value("requests").toArray();
        QCOMPARE(requests.size(), 1);
        const QJsonObject request = requests.first().toObject();
        QCOMPARE(request.value("request_id").toString(), requestId);
        const PreparedRelease prepared =
            runTask(prepareRelease(benKeys, benDevice, pending, request, runTask(benKeys.stewardShares())));
        QCOMPARE(prepared.requester.safetyCode, adaDevice.safety());
        runTask(completeRelease(benKeys, prepared));

        // Ada's device opens Ben's part; with the played steward's, the secret comes back.
        const QJsonObject answer = runTask(adaKeys.request(requestId));
        QList<tss::Share> parts;
        for (const QJsonValue &v : answer.value("shares").toArray()) {
            const QJsonObject entry = v.toObject();
            const int index = entry.value("index").toInt();
            const QByteArray plain = tss::unseal(ephemeral, entry.value("sealed").toObject(),
                                                 QStringLiteral("release|%1|%2").arg(requestId).arg(index));
            parts.append(tss::Share{index, tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)))});
        }
        QCOMPARE(parts.size(), 2);
        QList<QByteArray> commitments;
        for (const QJsonValue &c : version.value("commitments").toArray()) commitments.append(tss::b64d(c.toString()));
        QVERIFY(tss::reconstruct(parts, 2, commitments) == secret);

        // Released once: no longer pending, and a second post is refused by the service.
        QVERIFY(runTask(benKeys.stewardPending()).value("requests").toArray().isEmpty());
        QVERIFY_THROWS_EXCEPTION(ApiError, runTask(completeRelease(benKeys, prepared)));
    }

private:
    std::shared_ptr<platform::TestSecureStore> store;
};

QTEST_GUILESS_MAIN(StewardStandInTest)
#include "tst_steward_standin.moc"
