// Refresh rounds end to end on real key-set documents: holders 1 to 3 of a version
// built by the subject's side, participants [1, 2], a new holder at index 4. The
// refreshed and enrolled key parts open through openShare and rebuild the old secret;
// masks open only under the contexts computed here; the rounds a device owes are
// posted in order, and nothing is sealed to a new holder the subject did not vouch for
// in this very refresh (a statement for another protocol or version does not count).

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/refresh.h"
#include "keys/track_b_api.h"
#include "steward_fixture.h"
#include "support/doubles/test_secure_store.h"

#include <QTest>

#include <memory>

using namespace stewardtest;
using standin::FakeService;
using testsupport::runTask;

namespace {

const QString kRecord = QStringLiteral("rec-1");
const QString kKeyset = QStringLiteral("ks-1");
// The contexts and paths in the tests below spell this id out, as in "refresh-delta|p1|1|2", so a
// change here must be made there too.
const QString kPid = QStringLiteral("p1");

tss::BigInt L() { return tss::groupOrder(); }

// The secret of the points (index, y) by Lagrange interpolation at 0; no commitment
// check (the refreshed shares no longer match the version's commitments).
tss::BigInt interpolate(const QList<tss::Share> &shares) {
    // The weights depend on the whole set of indexes, so these are collected first. For indexes 1
    // and 2 the weights at 0 are 2 and -1: on the line s + a*x this gives 2(s + a) - (s + 2a) = s.
    QList<int> xs;
    for (const tss::Share &s : shares) xs.append(s.index);
    tss::BigInt acc;
    for (const tss::Share &s : shares) acc = (acc + tss::lagrangeAt(xs, s.index) * s.y).mod(L());
    return acc;
}

// A subject's key set of version 1 shared among three steward devices, and a fourth
// device to enrol.
struct KeySet {
    DeviceIdentity subject = makeIdentity();
    QList<DeviceIdentity> devices{makeIdentity(), makeIdentity(), makeIdentity(), makeIdentity()}; // index - 1
    // Kept in the clear so that the tests can compare it with what the refreshed shares rebuild.
    tss::BigInt secret = tss::randomScalar();
    QJsonObject version;
    QJsonObject holders; // "1".."3" -> {"x25519_pub"}

    // Shares the secret with threshold 2 among the first three devices. The fourth gets no share
    // and no entry in holders, which leaves it free to be enrolled at index 4.
    KeySet() {
        QList<keysets::Holder> list;
        for (int i = 0; i < 3; ++i) {
            list.append(keysets::Holder{QStringLiteral("steward"), QStringLiteral("s%1").arg(i + 1), std::nullopt,
                                        devices[i].x.pub});
            // The same public key goes into the list for buildVersion and into the map by index
            // that the refresh calls take. The two must agree, or deltas would be sealed to a key
            // other than the holder's.
            holders.insert(QString::number(i + 1), QJsonObject{{"x25519_pub", tss::b64e(devices[i].x.pub)}});
        }
        version = runTask(keysets::buildVersion(subject, kRecord, kKeyset, 1, secret, 2, list, releaseTerms()));
    }

    // Relies on the shares being listed in index order, so that index 1 is at position 0. An index
    // outside 1 to 3 yields an empty object rather than a failure.
    QJsonObject sealedShare(int index) const {
        return version.value("shares").toArray().at(index - 1).toObject().value("sealed").toObject();
    }

    // Opens the share with the holder's own key, as the device would. This works for indexes 1 to
    // 3 only, since device 4 has no share in version 1.
    tss::Share share(int index) const {
        return runTask(openShare(devices[index - 1], sealedShare(index), kKeyset, 1, index)).share;
    }

    tss::EnrolmentFacts facts(int newIndex) const {
        return tss::EnrolmentFacts{kRecord, kKeyset, 1, kPid, newIndex, devices[newIndex - 1].x.pub};
    }

    // The signer is a parameter so that a test can have true facts signed by the wrong key.
    QJsonObject enrolment(int newIndex, const DeviceIdentity &signer) const {
        return tss::signEnrolment(signer.ed, facts(newIndex));
    }

    // The protocol as the service lists it to the device holding `index`.
    QJsonObject round(int index, const QJsonObject &round1, const QJsonObject &round2, bool withNew,
                      const QJsonObject &enrolment) const {
        // The keys of round1 and round2 are the indexes of the senders whose messages are in, and
        // these decide which step the device owes. Without a new holder, new_index and new_pub are
        // present but null.
        QJsonObject state{
            {"participants", QJsonArray{1, 2}},
            {"holders", holders},
            {"round1", round1},
            {"round2", round2},
            {"new_index", withNew ? QJsonValue(4) : QJsonValue(QJsonValue::Null)},
            {"new_pub", withNew ? QJsonValue(tss::b64e(devices[3].x.pub)) : QJsonValue(QJsonValue::Null)}};
        QJsonObject r{{"id", kPid},
                      {"k", 2},
                      {"keyset", kKeyset},
                      {"from_version", 1},
                      {"my_indexes", QJsonArray{index}},
                      {"my_sealed_shares", QJsonObject{{QString::number(index), sealedShare(index)}}},
                      {"state", state}};
        // An empty statement leaves the member out altogether, so "no statement" is tested as an
        // absent member and not as an empty object.
        if (!enrolment.isEmpty()) r.insert("enrolment", enrolment);
        return r;
    }

    // Rebuilds the terms the subject signed for version 1. Each value has to match what
    // buildVersion used, including threshold 2 and three holders, or the signature comparison in
    // the end-to-end test fails.
    QJsonObject termsDocument() const {
        QList<QByteArray> commitments;
        for (const QJsonValue &c : version.value("commitments").toArray()) commitments.append(tss::b64d(c.toString()));
        return QJsonObject{{"typ", "bequora-terms"},
                           {"record", kRecord},
                           {"keyset", kKeyset},
                           {"version", 1},
                           {"k", 2},
                           {"n", 3},
                           {"commitments_hash", tss::commitmentsHash(commitments)},
                           {"terms", releaseTerms()}};
    }
};

// The round-1 state entry of a sender: what the service keeps of its body.
QJsonObject round1Entry(const QJsonObject &body) {
    // The masks are renamed from sealed_masks to masks, and the deltas are left out because they
    // go to the holders by another way, inside the share documents.
    return QJsonObject{{"commitments", body.value("commitments")}, {"masks", body.value("sealed_masks")}};
}

} // namespace

class RefreshTest : public QObject {
    Q_OBJECT

private slots:
    // The fresh store matters here beyond tidiness: a device records the refreshes it has sent by
    // protocol id, and nearly all the tests use p1, so a kept store would have later steps refused
    // as repeated.
    void init() {
        store = std::make_shared<platform::TestSecureStore>();
        platform::SecureStore::setInstance(store);
    }
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    void roundOneSealsDeltasAndMasks_data() {
        QTest::addColumn<bool>("withNew");
        QTest::newRow("enrolling index 4") << true;
        QTest::newRow("no new holder") << false;
    }
    void roundOneSealsDeltasAndMasks() {
        QFETCH(bool, withNew);
        const KeySet ks;
        // Sender 1, threshold 2. The new index and the new key are given together or not at all.
        const QJsonObject body =
            refreshRound1(1, 2, ks.holders, {1, 2}, withNew ? std::optional<int>(4) : std::nullopt,
                          withNew ? std::optional<QByteArray>(ks.devices[3].x.pub) : std::nullopt, kPid);
        QCOMPARE(body.value("index").toInt(), 1);
        // Every holder needs a delta, participant or not, and so does a new one, while masks pass
        // between participants only. QJsonObject returns its keys sorted, so these lists must be
        // in ascending order.
        const QStringList deltaTo = withNew ? QStringList{"1", "2", "3", "4"} : QStringList{"1", "2", "3"};
        QCOMPARE(body.value("sealed_deltas").toObject().keys(), deltaTo);
        QCOMPARE(body.value("sealed_masks").toObject().keys(), (QStringList{"1", "2"}));

        const QJsonArray commitments = body.value("commitments").toArray();
        QCOMPARE(commitments.size(), 2);
        // The first commitment belongs to the constant term. The identity there shows that the
        // delta polynomial is 0 at 0, so the secret stays as it is: with 5x the holders 1 to 4 add
        // 5, 10, 15 and 20, and the line s + a*x becomes s + (a + 5)x.
        QCOMPARE(tss::b64d(commitments[0].toString()), tss::ptEncode(tss::identity()));

        // Each delta opens for its holder under its own context and matches the commitments.
        QList<QByteArray> points;
        for (const QJsonValue &c : commitments) points.append(tss::b64d(c.toString()));
        for (const QString &j : deltaTo) {
            const int idx = j.toInt();
            // The context names protocol, sender and recipient, so the delta from 1 to 3 opens
            // under "refresh-delta|p1|1|3" and under no other.
            const QByteArray plain = tss::unseal(ks.devices[idx - 1].x, body.value("sealed_deltas")[j].toObject(),
                                                 QStringLiteral("refresh-delta|p1|1|%1").arg(j));
            QVERIFY(tss::verifyShare(tss::Share{idx, tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)))}, points));
        }
        // Without a new holder every mask is 0; with one, the masks are not all 0.
        tss::BigInt maskSum;
        for (const QString &j : {QStringLiteral("1"), QStringLiteral("2")}) {
            const QByteArray plain = tss::unseal(ks.devices[j.toInt() - 1].x, body.value("sealed_masks")[j].toObject(),
                                                 QStringLiteral("refresh-mask|p1|1|%1").arg(j));
            // The sum is deliberately left unreduced: masks that cancel modulo the group order,
            // such as 3 and L() - 3, add up to L() and not to 0. With a mod(L()) here they would
            // look like zero masks.
            maskSum += tss::scalarDecode(tss::b64d(QString::fromUtf8(plain)));
        }
        QCOMPARE(maskSum.isZero(), !withNew);
    }

    void participantMustBeAHolder() {
        const KeySet ks;
        // Index 5 is missing from holders, which has only 1 to 3, so there is no key to seal for
        // and the call must throw.
        QVERIFY_THROWS_EXCEPTION(TypeFailure,
                                 refreshRound1(1, 2, ks.holders, {1, 5}, std::nullopt, std::nullopt, kPid));
    }

    // Holders 1 to 3, participants [1, 2], index 4 enrolled: every pair of the refreshed
    // and enrolled key parts rebuilds the old secret, and every key part changed.
    void refreshedAndEnrolledSharesKeepTheSecret() {
        const KeySet ks;
        const QJsonObject b1 = refreshRound1(1, 2, ks.holders, {1, 2}, 4, ks.devices[3].x.pub, kPid);
        const QJsonObject b2 = refreshRound1(2, 2, ks.holders, {1, 2}, 4, ks.devices[3].x.pub, kPid);
        // Both participants' entries are needed before either can do round 2, as each one opens
        // the masks addressed to it.
        const QJsonObject round1{{"1", round1Entry(b1)}, {"2", round1Entry(b2)}};
        const QJsonObject e1 =
            refreshRound2(ks.devices[0], 1, ks.share(1), round1, {1, 2}, 4, ks.devices[3].x.pub, kPid);
        const QJsonObject e2 =
            refreshRound2(ks.devices[1], 2, ks.share(2), round1, {1, 2}, 4, ks.devices[3].x.pub, kPid);

        // openShare gets the commitments of both senders along with the participants, under the
        // protocol id, for the deltas it has to add.
        const QJsonObject protocols{{kPid, QJsonObject{{"participants", QJsonArray{1, 2}},
                                                       {"commitments", QJsonObject{{"1", b1.value("commitments")},
                                                                                   {"2", b2.value("commitments")}}}}}};
        QList<tss::Share> refreshed;
        // Holder 3 took no part in the rounds but is refreshed as well. If it kept its old share,
        // that share would no longer lie on the same line as the others.
        for (int j = 1; j <= 3; ++j) {
            const QString jt = QString::number(j);
            // A refreshed share is stored as the old sealed share of version 1 plus one sealed
            // delta from each participant, and it is opened as version 2.
            const QJsonObject held{{"base", ks.sealedShare(j)},
                                   {"base_version", 1},
                                   {"deltas", QJsonArray{b1.value("sealed_deltas")[jt], b2.value("sealed_deltas")[jt]}},
                                   {"protocols", protocols}};
            refreshed.append(runTask(openShare(ks.devices[j - 1], held, kKeyset, 2, j)).share);
            // The deltas are random, so an unchanged value would mean that they were not applied.
            QVERIFY(refreshed.last().y != ks.share(j).y);
        }
        const QJsonObject terms = ks.termsDocument();
        // Comparing signatures works because signing the same document twice with this key gives
        // the same result. It proves that the terms rebuilt here are the ones the subject signed.
        QCOMPARE(ks.version.value("subject_sig").toString(), ks.subject.ed.sign(terms)); // the subject's own terms
        // Index 4 has no old share to start from, so the two enrol parts take its place. Shares 1
        // and 2 fix the old line at 4 with weights -2 and 3: -2(s + a) + 3(s + 2a) = s + 4a. The
        // deltas for "4" then move that point onto the refreshed line.
        const QJsonObject enrolled{
            {"enrol", QJsonArray{e1.value("sealed_for_new"), e2.value("sealed_for_new")}},
            {"deltas", QJsonArray{b1.value("sealed_deltas")["4"], b2.value("sealed_deltas")["4"]}},
            {"signed_terms", terms},
            {"subject_sig", ks.version.value("subject_sig")},
            {"subject_pub", tss::b64e(ks.subject.ed.pub)},
            {"base_version", 1},
            {"protocols", protocols}};
        refreshed.append(runTask(openShare(ks.devices[3], enrolled, kKeyset, 2, 4)).share);

        // With threshold 2, any two shares give some line. Only when all six pairs yield the old
        // secret is it shown that each of the four shares, the enrolled one included, fits with
        // the others.
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                QVERIFY2(interpolate({refreshed[a], refreshed[b]}) == ks.secret,
                         qPrintable(QStringLiteral("pair %1, %2").arg(a + 1).arg(b + 1)));
    }

    void maskUnderAnotherContextIsRejected_data() {
        QTest::addColumn<QString>("sealedUnder");
        QTest::addColumn<QString>("sender"); // the round1 key it is listed under
        QTest::addColumn<QString>("failure");
        // The context that would open is "refresh-mask|p1|2|1": protocol, sender, recipient. The
        // first three rows each change one piece of it.
        QTest::newRow("another protocol") << "refresh-mask|p2|2|1"
                                          << "2"
                                          << "auth";
        QTest::newRow("another recipient") << "refresh-mask|p1|2|3"
                                           << "2"
                                           << "auth";
        QTest::newRow("a delta as a mask") << "refresh-delta|p1|2|1"
                                           << "2"
                                           << "auth";
        // This context is the right one for a mask from 3 to 1, so the expected failure is a
        // StateError and not one of authentication.
        QTest::newRow("sender not a participant") << "refresh-mask|p1|3|1"
                                                  << "3"
                                                  << "outside";
    }
    void maskUnderAnotherContextIsRejected() {
        QFETCH(QString, sealedUnder);
        QFETCH(QString, sender);
        QFETCH(QString, failure);
        const KeySet ks;
        const QJsonObject b1 = refreshRound1(1, 2, ks.holders, {1, 2}, 4, ks.devices[3].x.pub, kPid);
        // The mask is sealed to device 1's real key, so in the "auth" rows it is the context alone
        // that keeps it from opening.
        const QJsonObject forged{{"masks", QJsonObject{{"1", sealScalar(ks.devices[0].x.pub, 5, sealedUnder)}}}};
        const QJsonObject round1{{"1", round1Entry(b1)}, {sender, forged}};
        // Both branches below expect a different exception from the same call, so the call is
        // written once.
        auto run = [&] { refreshRound2(ks.devices[0], 1, ks.share(1), round1, {1, 2}, 4, ks.devices[3].x.pub, kPid); };
        if (failure == "auth") QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, run());
        else QVERIFY_THROWS_EXCEPTION(StateError, run());
    }

    // The statement vouches for one new holder in one refresh: every fact it names
    // counts, and only the subject's key signs it.
    void enrolmentStatementBindsEveryFact_data() {
        // The rows work from two sides: some change the facts the checker expects, others the
        // statement or its signer.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as made") << "" << true;
        QTest::newRow("another record") << "record" << false;
        QTest::newRow("another key set") << "keyset" << false;
        QTest::newRow("another version") << "version" << false;
        QTest::newRow("another protocol") << "protocol" << false;
        QTest::newRow("another index") << "index" << false;
        QTest::newRow("another device's key") << "key" << false;
        QTest::newRow("signed by a steward's key") << "signer" << false;
        QTest::newRow("a member added") << "extra" << false;
        QTest::newRow("no type") << "typ" << false;
        QTest::newRow("version as text") << "versionText" << false;
        QTest::newRow("empty") << "empty" << false;
    }
    void enrolmentStatementBindsEveryFact() {
        QFETCH(QString, change);
        QFETCH(bool, valid);
        const KeySet ks;
        // Device 1 is a genuine holder of the key set, yet its signature must not count: the check
        // is made against the subject's key.
        QJsonObject statement = ks.enrolment(4, change == "signer" ? ks.devices[0] : ks.subject);
        tss::EnrolmentFacts facts = ks.facts(4);
        if (change == "record") facts.record = QStringLiteral("rec-2");
        if (change == "keyset") facts.keyset = QStringLiteral("ks-2");
        if (change == "version") facts.version = 2;
        if (change == "protocol") facts.protocol = QStringLiteral("p2");
        if (change == "index") facts.newIndex = 5;
        if (change == "key") facts.newPub = ks.devices[2].x.pub;
        // From here on the statement is altered after signing. A member nobody asked for has to be
        // refused too, not ignored.
        if (change == "extra") statement.insert("note", "hi");
        if (change == "typ") statement.remove("typ");
        // The text "1" must not pass for the number 1, so the value's JSON type counts as well.
        if (change == "versionText") statement.insert("version", "1");
        if (change == "empty") statement = QJsonObject{};
        // A malformed or empty statement has to give false here; an exception would fail the row.
        QCOMPARE(tss::checkEnrolment(statement, facts, ks.subject.ed.pub), valid);
    }

    // The step posts round 1, then (once both participants sent theirs) round 2; without
    // a statement by the subject's pinned key nothing is posted at all.
    void stepPostsWhatTheDeviceOwes_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("sends");
        QTest::newRow("vouched by the subject") << "subject" << true;
        QTest::newRow("no statement") << "none" << false;
        QTest::newRow("signed by another key") << "other" << false;
        // This row and the next carry a genuine signature by the subject. They fail because the
        // signed facts name p0 or version 2, while the round is p1 from version 1.
        QTest::newRow("vouched in another refresh") << "otherProtocol" << false;
        QTest::newRow("vouched for another version") << "otherVersion" << false;
    }
    void stepPostsWhatTheDeviceOwes() {
        QFETCH(QString, statement);
        QFETCH(bool, sends);
        const KeySet ks;
        FakeService fake(FakeService::Fallback::NotFound);
        fake.replyJson("POST", "/v1/bequora/keys/protocols/p1/round1", 200, QJsonObject{});
        fake.replyJson("POST", "/v1/bequora/keys/protocols/p1/round2", 200, QJsonObject{});
        TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
        // The facts are changed before signing, unlike in the test above, so the statement itself
        // is consistent and merely belongs to another refresh.
        tss::EnrolmentFacts facts = ks.facts(4);
        if (statement == "otherProtocol") facts.protocol = QStringLiteral("p0");
        if (statement == "otherVersion") facts.version = 2;
        const QJsonObject enrolment = statement == "none"    ? QJsonObject{}
                                      : statement == "other" ? ks.enrolment(4, ks.devices[1])
                                                             : tss::signEnrolment(ks.subject.ed, facts);
        const QString r1 = QStringLiteral("/v1/bequora/keys/protocols/p1/round1");
        const QString r2 = QStringLiteral("/v1/bequora/keys/protocols/p1/round2");

        // Step 1 of device 1.
        auto step = [&](const QJsonObject &round) { return refreshStep(api, ks.devices[0], round); };
        if (sends) {
            // With round1 and round2 both empty the device owes round 1.
            runTask(step(ks.round(1, {}, {}, true, enrolment)));
        } else {
            QCOMPARE(failureOf<StateError>(step(ks.round(1, {}, {}, true, enrolment))), kNotVouchedText);
            // The count covers all routes, so the refusal has to come before any request is made.
            QCOMPARE(fake.count(), 0);
        }
        QCOMPARE(fake.count("POST", r1), sends ? 1 : 0);

        // Its round 1 is in but participant 2's is not: nothing to do (step 1 of 2).
        const QJsonObject b1 = refreshRound1(1, 2, ks.holders, {1, 2}, 4, ks.devices[3].x.pub, kPid);
        const QJsonObject b2 = refreshRound1(2, 2, ks.holders, {1, 2}, 4, ks.devices[3].x.pub, kPid);
        const QJsonObject waiting = ks.round(1, {{"1", round1Entry(b1)}}, {}, true, enrolment);
        // The step number stays 1 while a participant is missing, even though this device has
        // nothing left to send.
        QCOMPARE(refreshStepNumber(waiting), 1);
        fake.clearRequests();
        // This must succeed in the rows without a valid statement too: a device that owes nothing
        // is not asked for one.
        runTask(step(waiting));
        QCOMPARE(fake.count(), 0);

        // Both are in: round 2 (only when the subject vouched for index 4).
        const QJsonObject ready = ks.round(1, {{"1", round1Entry(b1)}, {"2", round1Entry(b2)}}, {}, true, enrolment);
        QCOMPARE(refreshStepNumber(ready), 2);
        if (sends) {
            runTask(step(ready));
            QCOMPARE(fake.count("POST", r2), 1);
            const QJsonObject sent = fake.lastRequest().json().toObject();
            QCOMPARE(sent.value("index").toInt(), 1);
            // The context of an enrolment part names only the protocol and the sender, here
            // participant 1.
            QCOMPARE(sent.value("sealed_for_new").toObject().value("ctx").toString(),
                     QStringLiteral("refresh-enrol|p1|1"));
        } else {
            // The statement is checked again for round 2, so entries already present in round1 do
            // not make up for a missing one.
            QCOMPARE(failureOf<StateError>(step(ready)), kNotVouchedText);
            QCOMPARE(fake.count(), 0);
        }

        // Round 2 already sent: nothing more.
        fake.clearRequests();
        // The entry for "1" is an empty object: that it exists is enough to show round 2 as sent,
        // whatever it contains.
        const QJsonObject done =
            ks.round(1, {{"1", round1Entry(b1)}, {"2", round1Entry(b2)}}, {{"1", QJsonObject{}}}, true, enrolment);
        runTask(step(done));
        QCOMPARE(fake.count(), 0);
    }

    void refreshWithoutNewHolderNeedsNoStatement() {
        const KeySet ks;
        FakeService fake(FakeService::Fallback::NotFound);
        fake.replyJson("POST", "/v1/bequora/keys/protocols/p1/round1", 200, QJsonObject{});
        TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
        runTask(refreshStep(api, ks.devices[0], ks.round(1, {}, {}, false, {})));
        QCOMPARE(fake.count("POST", "/v1/bequora/keys/protocols/p1/round1"), 1);
        const QJsonObject sent = fake.lastRequest().json().toObject();
        QCOMPARE(sent.value("sealed_deltas").toObject().keys(), (QStringList{"1", "2", "3"}));
        // No new holder: round 1 is all this device owes.
        fake.clearRequests();
        // Participant 1's entry comes from the body it really posted. Both participants are now
        // in, which with a new holder would call for round 2.
        const QJsonObject b2 = refreshRound1(2, 2, ks.holders, {1, 2}, std::nullopt, std::nullopt, kPid);
        runTask(refreshStep(api, ks.devices[0],
                            ks.round(1, {{"1", round1Entry(sent)}, {"2", round1Entry(b2)}}, {}, false, {})));
        QCOMPARE(fake.count(), 0);
    }

    // A protocol id the service offers again after this device sent its rounds (here
    // with the subject's statement still valid for it) is refused before anything is
    // opened or posted, also by a device restarted on the same store.
    void aRefreshRoundIsSentOnce_data() {
        QTest::addColumn<bool>("roundTwoDone");
        QTest::newRow("round 1 offered again") << false;
        QTest::newRow("the whole refresh offered again") << true;
    }
    void aRefreshRoundIsSentOnce() {
        QFETCH(bool, roundTwoDone);
        const KeySet ks;
        FakeService fake(FakeService::Fallback::NotFound);
        fake.replyJson("POST", "/v1/bequora/keys/protocols/p1/round1", 200, QJsonObject{});
        fake.replyJson("POST", "/v1/bequora/keys/protocols/p1/round2", 200, QJsonObject{});
        TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
        const QJsonObject enrolment = ks.enrolment(4, ks.subject);
        runTask(refreshStep(api, ks.devices[0], ks.round(1, {}, {}, true, enrolment)));
        // The posted body is used instead of a new refreshRound1 result, because each call draws
        // its own random deltas and masks.
        const QJsonObject b1 = fake.lastRequest().json().toObject();
        const QJsonObject b2 = refreshRound1(2, 2, ks.holders, {1, 2}, 4, ks.devices[3].x.pub, kPid);
        const QJsonObject ready = ks.round(1, {{"1", round1Entry(b1)}, {"2", round1Entry(b2)}}, {}, true, enrolment);
        if (roundTwoDone) runTask(refreshStep(api, ks.devices[0], ready));
        QCOMPARE(fake.count(), roundTwoDone ? 2 : 1);

        fake.clearRequests();
        // The round is offered with empty state, as if the service had never received anything.
        // The refusal therefore has to rest on the device's own record.
        QCOMPARE(failureOf<StateError>(refreshStep(api, ks.devices[0], ks.round(1, {}, {}, true, enrolment))),
                 kRefreshRepeatedText);
        // Checked only in the second row: in the first, round 2 has not been sent yet and is still
        // owed.
        if (roundTwoDone) QCOMPARE(failureOf<StateError>(refreshStep(api, ks.devices[0], ready)), kRefreshRepeatedText);
        QCOMPARE(fake.count(), 0);
        // The record is in the secure store, not just in memory, which is what lets it outlive a
        // restart.
        QVERIFY(runTask(store->read(QString::fromLatin1(kRefreshRunsKey))).value().contains(kPid));

        // Another protocol is a refresh of its own.
        const QJsonObject fresh = ks.round(1, {}, {}, false, {});
        // Only the id differs. No new holder is enrolled, so the statement made for p1 is not
        // needed here.
        QJsonObject other = fresh;
        other.insert("id", "p2");
        fake.replyJson("POST", "/v1/bequora/keys/protocols/p2/round1", 200, QJsonObject{});
        runTask(refreshStep(api, ks.devices[0], other));
        QCOMPARE(fake.count("POST", "/v1/bequora/keys/protocols/p2/round1"), 1);
    }

    // A round whose post failed was not sent: it may be sent again.
    void aFailedRoundMayBeSentAgain() {
        const KeySet ks;
        FakeService fake(FakeService::Fallback::NotFound);
        // The replies for a route are used in the order they are scripted: the first post gets
        // 503, the second 200.
        fake.replyDetail("POST", "/v1/bequora/keys/protocols/p1/round1", 503, QStringLiteral("Busy"));
        fake.replyJson("POST", "/v1/bequora/keys/protocols/p1/round1", 200, QJsonObject{});
        TrackBApi api(QStringLiteral("t"), QUrl(fake.baseUrl()));
        const QJsonObject round = ks.round(1, {}, {}, false, {});
        // failureOf gives this placeholder text when no such exception was thrown, so the
        // comparison only asserts that the post failed, whatever the message.
        QVERIFY(failureOf<ApiError>(refreshStep(api, ks.devices[0], round)) != QStringLiteral("<no such failure>"));
        runTask(refreshStep(api, ks.devices[0], round));
        // Two posts, the failed one and the accepted one. A failed post must leave no lasting
        // record, or the second attempt would have been refused; after the accepted one the same
        // round counts as repeated.
        QCOMPARE(fake.count("POST", "/v1/bequora/keys/protocols/p1/round1"), 2);
        QCOMPARE(failureOf<StateError>(refreshStep(api, ks.devices[0], round)), kRefreshRepeatedText);
    }

private:
    std::shared_ptr<platform::TestSecureStore> store;
};

QTEST_GUILESS_MAIN(RefreshTest)
#include "tst_refresh.moc"
