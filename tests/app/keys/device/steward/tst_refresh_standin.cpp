// Refresh rounds through the stand-in with a real steward's device. Ada's key set
// (k = 2) is shared among Ben's registered device (key part 1) and two devices the
// stand-in plays (Cleo, 2; Dan, 3). A refresh with participants [1, 2] enrols Eve's
// registered device as key part 4 under Ada's signed statement: Ben's device and the
// played one send round 1 and round 2, and afterwards Ben's refreshed part, Eve's
// enrolled part and the played parts (through a practice release) all give back the
// old secret. The stand-in refuses a round-1 message whose parts are sealed under
// another context than the round gives them.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/keysets.h"
#include "keys/device/refresh.h"
#include "keys/device/request_binding.h"
#include "keys/track_b_api.h"
#include "platform/securestore/memory_secure_store.h"
#include "story/bequora_api.h"
#include "steward_fixture.h"

#include <QtTest>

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
        keyset = runTask(adaKeys->createKeyset(QJsonObject{{"purpose", "rehearsal"}, {"label", "Practice"}}))
                     .value("id")
                     .toString();
        const QJsonObject version =
            runTask(keysets::buildVersion(adaDevice, setup.value("record").toString(), keyset, 1, secret, 2,
                                          holders.holders, QJsonObject{{"purpose", "rehearsal"}}));
        runTask(adaKeys->publishVersion(keyset, version));

        const QJsonObject eveInvite = runTask(adaStory->addSteward(QJsonObject{{"name", "Eve"}}));
        runTask(eveStory->acceptStewardship(eveInvite.value("invite_code").toString()));
        runTask(eveDevice.registerDevice(*eveKeys, QStringLiteral("Steward device")));
    }

    // Starts a refresh of the current version on the stand-in's own route.
    QJsonObject startRefresh(const QJsonObject &body) {
        return runTask(adaKeys->post(QStringLiteral("bequora/keys/keysets/%1/refresh").arg(keyset), body));
    }

    QJsonObject newHolder(int index) const {
        return QJsonObject{{"device_id", *eveDevice.id},
                           {"index", index},
                           {"enrolment", enrolmentStatement(adaDevice, keyset, index, eveDevice.x.pub)}};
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
        store = std::make_shared<platform::MemorySecureStore>();
        platform::SecureStore::setInstance(store);
    }
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    void refreshEnrolsANewHolderAndKeepsTheSecret() {
        RefreshWorld w;
        const tss::Share before = w.openedPart(*w.benKeys, w.benDevice);
        QCOMPARE(before.index, 1);

        const QJsonObject started =
            w.startRefresh(QJsonObject{{"participants", QJsonArray{1, 2}}, {"new_holder", w.newHolder(4)}});
        QCOMPARE(started.value("done").toBool(), false);

        // Round 1: the played participant has sent; Ben's device owes its part.
        QJsonObject round = w.onlyRound(*w.benKeys);
        QVERIFY(!round.isEmpty());
        QCOMPARE(intsOf(round.value("my_indexes")), QList<int>{1});
        const QJsonObject state = round.value("state").toObject();
        QCOMPARE(intsOf(state.value("participants")), (QList<int>{1, 2}));
        QCOMPARE(state.value("holders").toObject().keys(), (QStringList{"1", "2", "3"}));
        QCOMPARE(state.value("new_index").toInt(), 4);
        QCOMPARE(state.value("new_pub").toString(), tss::b64e(w.eveDevice.x.pub));
        QCOMPARE(state.value("round1").toObject().keys(), QStringList{"2"});
        QVERIFY(w.onlyRound(*w.eveKeys).isEmpty()); // the new holder takes no part in the rounds
        runTask(refreshStep(*w.benKeys, w.benDevice, round));

        // Round 2: every participant sent round 1, the played one has sent round 2.
        round = w.onlyRound(*w.benKeys);
        QCOMPARE(refreshStepNumber(round), 2);
        QCOMPARE(round.value("state").toObject().value("round2").toObject().keys(), QStringList{"2"});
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
    }

    void refreshWithoutNewHolderHasOnlyRoundOne() {
        RefreshWorld w;
        w.startRefresh(QJsonObject{});
        const QJsonObject round = w.onlyRound(*w.benKeys);
        QCOMPARE(round.value("state").toObject().value("new_index"), QJsonValue(QJsonValue::Null));
        QCOMPARE(round.value("state").toObject().value("round1").toObject().keys(), (QStringList{"2", "3"}));
        runTask(refreshStep(*w.benKeys, w.benDevice, round));

        QVERIFY(runTask(w.benKeys->protocols()).isEmpty());
        const tss::Share refreshed = w.openedPart(*w.benKeys, w.benDevice);
        const auto [played, commitments] = w.playedRelease();
        QVERIFY(tss::reconstruct({refreshed, played.first()}, 2, commitments) == w.secret);
        // A round-2 message for it is refused: there is no round left.
        QVERIFY_THROWS_EXCEPTION(
            ApiError, runTask(w.benKeys->refreshRound2(round.value("id").toString(), JsonMap{{"index", 1}})));
    }

    void newHolderNeedsTheSubjectsStatement() {
        RefreshWorld w;
        QJsonObject holder = w.newHolder(4);
        holder.remove("enrolment");
        try {
            w.startRefresh(QJsonObject{{"new_holder", holder}});
            QFAIL("a new holder without the subject's statement was accepted");
        } catch (const ApiError &e) {
            QCOMPARE(e.detail(), QStringLiteral("The new holder needs the subject’s signed statement naming its key."));
        }
        QVERIFY(runTask(w.benKeys->protocols()).isEmpty());
    }

    void roundOneUnderWrongContextIsRefused_data() {
        QTest::addColumn<MakeRoundOne>("make");
        const auto roundOne = [](const QJsonObject &round, const QString &pid) {
            const QJsonObject state = round.value("state").toObject();
            return refreshRound1(1, 2, state.value("holders").toObject(), intsOf(state.value("participants")),
                                 std::nullopt, std::nullopt, pid);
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
        w.startRefresh(QJsonObject{{"participants", QJsonArray{1, 2}}});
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
        QCOMPARE(after.value("state").toObject().value("round1").toObject().keys(), QStringList{"2"});
        runTask(refreshStep(*w.benKeys, w.benDevice, after));
        QVERIFY(runTask(w.benKeys->protocols()).isEmpty());
        const auto [played, commitments] = w.playedRelease();
        QVERIFY(tss::reconstruct({w.openedPart(*w.benKeys, w.benDevice), played.last()}, 2, commitments) == w.secret);
    }

private:
    std::shared_ptr<platform::MemorySecureStore> store;
};

QTEST_GUILESS_MAIN(RefreshStandInTest)
#include "tst_refresh_standin.moc"
