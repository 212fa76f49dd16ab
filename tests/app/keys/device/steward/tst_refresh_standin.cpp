// Refresh rounds through the stand-in with a real steward's device. Ada's key set
// (k = 2) is shared among Ben's registered device (key part 1) and two devices the
// stand-in plays (Cleo, 2; Dan, 3). Adding Eve, who registers a device of her own,
// starts an enrolling refresh that names her device as key part 4, as the service
// would; it waits for Ada's device to vouch for Eve's device. Once Ada's device sent
// its signed statement, Ben's device and the played ones send round 1 and round 2, and
// afterwards Ben's refreshed part, Eve's enrolled part and the played parts (through a
// practice release) all give back the old secret. A refresh never vouched for stops on
// every device, and the stand-in relays no statement for another refresh. It refuses
// a round-1 message whose parts are sealed under another context than the round gives
// them.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/keysets.h"
#include "keys/device/refresh.h"
#include "keys/device/request_binding.h"
#include "keys/track_b_api.h"
#include "steward_fixture.h"
#include "story/bequora_api.h"
#include "support/doubles/test_secure_store.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace stewardtest;
using standin::FakeService;
using testsupport::runTask;

namespace {

const QString kWrongContext = QStringLiteral("A sealed part is not sealed under this refresh round’s context.");

// Ada with a published key set shared among Ben's device and two played stewards,
// and Eve, a steward who joined afterwards with a registered device of her own.
struct RefreshWorld {
    FakeService fake;
    std::unique_ptr<TrackBApi> adaKeys, benKeys, eveKeys;
    std::unique_ptr<BequoraApi> adaStory, benStory, eveStory;
    DeviceIdentity adaDevice = makeIdentity();
    DeviceIdentity benDevice = makeIdentity();
    DeviceIdentity eveDevice = makeIdentity();
    QString keyset;
    tss::BigInt secret = tss::randomScalar();

    RefreshWorld() {
        auto &standIn = fake.standIn();
        const QUrl url(fake.baseUrl());
        const auto account = [&](const QString &name) {
            const auto &a = standIn.createAccount(name, name.toLower() + QStringLiteral("@example.org"),
                                                  QStringLiteral("secret-pass"));
            return standIn.issueToken(a.userId);
        };
        const QString ada = account(QStringLiteral("Ada"));
        const QString ben = account(QStringLiteral("Ben"));
        const QString eve = account(QStringLiteral("Eve"));
        adaKeys = std::make_unique<TrackBApi>(ada, url);
        benKeys = std::make_unique<TrackBApi>(ben, url);
        eveKeys = std::make_unique<TrackBApi>(eve, url);
        adaStory = std::make_unique<BequoraApi>(ada, url);
        benStory = std::make_unique<BequoraApi>(ben, url);
        eveStory = std::make_unique<BequoraApi>(eve, url);

        const QJsonObject invited = runTask(adaStory->addSteward(QJsonObject{{"name", "Ben"}}));
        runTask(adaStory->addSteward(QJsonObject{{"name", "Cleo"}}));
        runTask(adaStory->addSteward(QJsonObject{{"name", "Dan"}}));
        runTask(benStory->acceptStewardship(invited.value("invite_code").toString()));
        runTask(benDevice.registerDevice(*benKeys, QStringLiteral("Steward device")));
        runTask(adaDevice.registerDevice(*adaKeys, QStringLiteral("Ada’s device")));

        const QJsonObject setup = runTask(adaKeys->keySetup());
        const keysets::HolderChoice holders = keysets::stewardHolders(setup);
        keyset = runTask(adaKeys->createKeyset(QJsonObject{{"purpose", "release"}, {"label", "For Eve"}}))
                     .value("id")
                     .toString();
        const QJsonObject version =
            runTask(keysets::buildVersion(adaDevice, setup.value("record").toString(), keyset, 1, secret, 2,
                                          holders.holders, QJsonObject{{"purpose", "release"}}));
        runTask(adaKeys->publishVersion(keyset, version));
    }

    // Ada adds Eve as a steward; Eve accepts and registers her own device, which the
    // service then names as the new holder of a refresh of the key set.
    // Gives Eve's steward id.
    QString addEve() {
        const QJsonObject eveInvite = runTask(adaStory->addSteward(QJsonObject{{"name", "Eve"}}));
        runTask(eveStory->acceptStewardship(eveInvite.value("invite_code").toString()));
        runTask(eveDevice.registerDevice(*eveKeys, QStringLiteral("Steward device")));
        return eveInvite.value("id").toString();
    }

    // The refreshes Ada's device is asked to vouch for, as the keys screen reads them.
    QList<PendingEnrolment> toVouch() {
        const QJsonObject setup = runTask(adaKeys->keySetup());
        return enrolmentsToVouch(setup, runTask(adaKeys->keysets()));
    }

    // Ada's device vouches for the one new device waiting for it.
    void vouch() {
        const QList<PendingEnrolment> pending = toVouch();
        QCOMPARE_EQ(pending.size(), 1);
        const QString record = runTask(adaKeys->keySetup()).value("record").toString();
        runTask(vouchForEnrolment(*adaKeys, adaDevice, record, pending.first()));
    }

    QJsonObject onlyRound(TrackBApi &api) {
        const JsonList rounds = runTask(api.protocols());
        if (rounds.size() != 1) return {};
        return rounds.first();
    }

    // The one key part `api`'s account holds in the key set, opened by `device`.
    tss::Share openedPart(TrackBApi &api, const DeviceIdentity &device) {
        for (const QJsonObject &part : runTask(api.stewardShares())) {
            if (part.value("keyset").toString() != keyset || part.value("status") != QLatin1String("active")) continue;
            const OpenedShare opened = runTask(openShare(device, part.value("sealed").toObject(), keyset,
                                                         part.value("version").toInt(), part.value("index").toInt()));
            return opened.share;
        }
        return {};
    }

    // The played stewards' parts through a practice release, with the commitments the
    // release carries: {shares, commitments}.
    std::pair<QList<tss::Share>, QList<QByteArray>> playedRelease() {
        const tss::XKeys ephemeral = tss::XKeys::generate();
        const QJsonObject started =
            runTask(adaKeys->post(QStringLiteral("bequora/keys/keysets/%1/rehearsal").arg(keyset),
                                  QJsonObject{{"ephemeral_pub", tss::b64e(ephemeral.pub)},
                                              {"requester", requestBinding(adaDevice, keyset, ephemeral.pub)}}));
        const QString requestId = started.value("request_id").toString();
        const QJsonObject answer = runTask(adaKeys->request(requestId));
        QList<tss::Share> parts;
        for (const QJsonValue &v : answer.value("shares").toArray()) {
            const QJsonObject entry = v.toObject();
            const int index = entry.value("index").toInt();
            const QByteArray plain = tss::unseal(ephemeral, entry.value("sealed").toObject(),
                                                 QStringLiteral("release|%1|%2").arg(requestId).arg(index));
            parts.append(tss::Share{index, tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)))});
        }
        QList<QByteArray> commitments;
        for (const QJsonValue &c : answer.value("commitments").toArray()) commitments.append(tss::b64d(c.toString()));
        return {parts, commitments};
    }
};

QList<int> intsOf(const QJsonValue &list) {
    QList<int> out;
    for (const QJsonValue &v : list.toArray()) out.append(v.toInt());
    return out;
}

// Makes a round-1 message for key part 1 from the round as Ben's device sees it.
using MakeRoundOne = std::function<QJsonObject(const QJsonObject &round)>;

} // namespace

Q_DECLARE_METATYPE(MakeRoundOne)

class RefreshStandInTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        store = std::make_shared<platform::TestSecureStore>();
        platform::SecureStore::setInstance(store);
    }
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    void addingAStewardAsksTheSubjectToVouchForTheDevice() {
        RefreshWorld w;
        QVERIFY(w.toVouch().isEmpty());
        const QString eveId = w.addEve();
        const QList<PendingEnrolment> pending = w.toVouch();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().keyset, w.keyset);
        QCOMPARE(pending.first().version, 1);
        QCOMPARE(pending.first().newIndex, 4);
        QCOMPARE(pending.first().x25519Pub, w.eveDevice.x.pub);
        QCOMPARE(pending.first().safetyCode, w.eveDevice.safety()); // what Eve reads out
        // One refresh of the key set at a time, whatever is asked meanwhile.
        QCOMPARE(runTask(w.benKeys->protocols()).size(), 1);
        QCOMPARE(w.toVouch().size(), 1);
        // Eve removed before Ada vouched: the refresh ends, nothing is left to vouch for.
        runTask(w.adaStory->removeSteward(eveId));
        QVERIFY(w.toVouch().isEmpty());
        QVERIFY(runTask(w.benKeys->protocols()).isEmpty());
    }

    void refreshEnrolsANewHolderAndKeepsTheSecret() {
        RefreshWorld w;
        const tss::Share before = w.openedPart(*w.benKeys, w.benDevice);
        QCOMPARE(before.index, 1);
        w.addEve();
        w.vouch();
        QVERIFY(w.toVouch().isEmpty());

        // Round 1: the played participants have sent; Ben's device owes its part.
        QJsonObject round = w.onlyRound(*w.benKeys);
        QVERIFY(!round.isEmpty());
        QCOMPARE(intsOf(round.value("my_indexes")), QList<int>{1});
        const QJsonObject state = round.value("state").toObject();
        QCOMPARE(intsOf(state.value("participants")), (QList<int>{1, 2, 3}));
        QCOMPARE(state.value("holders").toObject().keys(), (QStringList{"1", "2", "3"}));
        QCOMPARE(state.value("new_index").toInt(), 4);
        QCOMPARE(state.value("new_pub").toString(), tss::b64e(w.eveDevice.x.pub));
        QCOMPARE(state.value("round1").toObject().keys(), (QStringList{"2", "3"}));
        QVERIFY(w.onlyRound(*w.eveKeys).isEmpty()); // the new holder takes no part in the rounds
        runTask(refreshStep(*w.benKeys, w.benDevice, round));

        // Round 2: every participant sent round 1, the played ones have sent round 2.
        round = w.onlyRound(*w.benKeys);
        QCOMPARE(refreshStepNumber(round), 2);
        QCOMPARE(round.value("state").toObject().value("round2").toObject().keys(), (QStringList{"2", "3"}));
        runTask(refreshStep(*w.benKeys, w.benDevice, round));

        // Done: no round left; Ben's part moved, Eve's enrolled part exists, and both
        // (and the played parts) give back the old secret under the moved commitments.
        QVERIFY(runTask(w.benKeys->protocols()).isEmpty());
        const tss::Share refreshed = w.openedPart(*w.benKeys, w.benDevice);
        QCOMPARE(refreshed.index, 1);
        QVERIFY(!(refreshed.y == before.y));
        const tss::Share enrolled = w.openedPart(*w.eveKeys, w.eveDevice);
        QCOMPARE(enrolled.index, 4);
        const auto [played, commitments] = w.playedRelease();
        QCOMPARE(played.size(), 2);
        QVERIFY(tss::reconstruct(played, 2, commitments) == w.secret);
        QVERIFY(tss::reconstruct({refreshed, enrolled}, 2, commitments) == w.secret);
        QVERIFY(tss::reconstruct({enrolled, played.first()}, 2, commitments) == w.secret);
        QVERIFY(tss::verifyShare(refreshed, commitments));
        QVERIFY(!tss::verifyShare(before, commitments));
        // Eve now holds a part: nothing more to vouch for, no new refresh.
        QVERIFY(w.toVouch().isEmpty());
        QVERIFY(runTask(w.benKeys->protocols()).isEmpty());
    }

    void refreshNeverVouchedForStopsOnEveryDevice() {
        RefreshWorld w;
        const tss::Share before = w.openedPart(*w.benKeys, w.benDevice);
        w.addEve();
        const QJsonObject round = w.onlyRound(*w.benKeys);
        QVERIFY(!round.isEmpty());
        const QString pid = round.value("id").toString();
        // The played devices sent nothing; Ben's device refuses and sends nothing.
        QCOMPARE(round.value("state").toObject().value("round1").toObject().size(), 0);
        QCOMPARE(failureOf<StateError>(refreshStep(*w.benKeys, w.benDevice, round)), kNotVouchedText);
        QCOMPARE(w.onlyRound(*w.benKeys).value("state").toObject().value("round1").toObject().size(), 0);

        // Statements that are not Ada's for this very refresh are not relayed.
        const QString record = runTask(w.adaKeys->keySetup()).value("record").toString();
        const tss::EnrolmentFacts facts{record, w.keyset, 1, pid, 4, w.eveDevice.x.pub};
        tss::EnrolmentFacts earlier = facts;
        earlier.protocol = QStringLiteral("rfp-earlier");
        tss::EnrolmentFacts otherVersion = facts;
        otherVersion.version = 2;
        for (const QJsonObject &statement :
             {tss::signEnrolment(w.adaDevice.ed, earlier), tss::signEnrolment(w.adaDevice.ed, otherVersion),
              tss::signEnrolment(w.benDevice.ed, facts)}) {
            QString id = pid;
            QVERIFY_THROWS_EXCEPTION(ApiError, runTask(w.adaKeys->sendEnrolment(id, statement)));
        }
        // Only the subject's account sends it.
        QString id = pid;
        QVERIFY_THROWS_EXCEPTION(ApiError,
                                 runTask(w.benKeys->sendEnrolment(id, tss::signEnrolment(w.adaDevice.ed, facts))));

        // Still nothing sent by anyone; Eve holds nothing; the old parts still work.
        const QJsonObject after = w.onlyRound(*w.benKeys);
        QCOMPARE(after.value("state").toObject().value("round1").toObject().size(), 0);
        QCOMPARE(after.value("state").toObject().value("enrolment"), QJsonValue(QJsonValue::Null));
        QCOMPARE(failureOf<StateError>(refreshStep(*w.benKeys, w.benDevice, after)), kNotVouchedText);
        QVERIFY(runTask(w.eveKeys->stewardShares()).isEmpty());
        QCOMPARE(w.toVouch().size(), 1);
        const auto [played, commitments] = w.playedRelease();
        QVERIFY(tss::reconstruct({before, played.first()}, 2, commitments) == w.secret);
    }

    void roundOneUnderWrongContextIsRefused_data() {
        QTest::addColumn<MakeRoundOne>("make");
        const auto roundOne = [](const QJsonObject &round, const QString &pid) {
            const QJsonObject state = round.value("state").toObject();
            return refreshRound1(1, 2, state.value("holders").toObject(), intsOf(state.value("participants")),
                                 state.value("new_index").toInt(), tss::b64d(state.value("new_pub").toString()), pid);
        };
        QTest::newRow("another protocol") << MakeRoundOne([=](const QJsonObject &round) {
            return roundOne(round, round.value("id").toString() + QStringLiteral("x"));
        });
        QTest::newRow("delta of another key part") << MakeRoundOne([=](const QJsonObject &round) {
            QJsonObject body = roundOne(round, round.value("id").toString());
            QJsonObject deltas = body.value("sealed_deltas").toObject();
            const QJsonValue two = deltas.value("2");
            deltas.insert("2", deltas.value("3"));
            deltas.insert("3", two);
            body.insert("sealed_deltas", deltas);
            return body;
        });
        QTest::newRow("mask sealed as a delta") << MakeRoundOne([=](const QJsonObject &round) {
            QJsonObject body = roundOne(round, round.value("id").toString());
            QJsonObject masks = body.value("sealed_masks").toObject();
            masks.insert("2", body.value("sealed_deltas").toObject().value("2"));
            body.insert("sealed_masks", masks);
            return body;
        });
        QTest::newRow("mask left out") << MakeRoundOne([=](const QJsonObject &round) {
            QJsonObject body = roundOne(round, round.value("id").toString());
            QJsonObject masks = body.value("sealed_masks").toObject();
            masks.remove("1");
            body.insert("sealed_masks", masks);
            return body;
        });
    }

    void roundOneUnderWrongContextIsRefused() {
        QFETCH(MakeRoundOne, make);
        RefreshWorld w;
        w.addEve();
        w.vouch();
        const QJsonObject round = w.onlyRound(*w.benKeys);
        try {
            runTask(w.benKeys->refreshRound1(round.value("id").toString(), make(round)));
            QFAIL("a round-1 message under a wrong context was accepted");
        } catch (const ApiError &e) {
            QCOMPARE(e.detail(), kWrongContext);
        }
        // Nothing was taken: the round still waits for key part 1, and the right message
        // then completes it.
        const QJsonObject after = w.onlyRound(*w.benKeys);
        QCOMPARE(after.value("state").toObject().value("round1").toObject().keys(), (QStringList{"2", "3"}));
        runTask(refreshStep(*w.benKeys, w.benDevice, after));
        runTask(refreshStep(*w.benKeys, w.benDevice, w.onlyRound(*w.benKeys)));
        QVERIFY(runTask(w.benKeys->protocols()).isEmpty());
        const auto [played, commitments] = w.playedRelease();
        QVERIFY(tss::reconstruct({w.openedPart(*w.benKeys, w.benDevice), played.last()}, 2, commitments) == w.secret);
    }

private:
    std::shared_ptr<platform::TestSecureStore> store;
};

QTEST_GUILESS_MAIN(RefreshStandInTest)
#include "tst_refresh_standin.moc"
