// A steward device's housekeeping against a scripted service: acknowledgements with a
// proof that checks, deletion reported only for a validly signed rotation notice of
// the same key set, possession checks answered one by one with a bad one skipped, and
// only the fetch of the checks failing the run.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/housekeeping.h"
#include "keys/track_b_api.h"
#include "steward_fixture.h"
#include "support/doubles/test_secure_store.h"

#include <QTest>

#include <memory>

using namespace stewardtest;
using standin::FakeService;
using testsupport::runTask;

namespace {

const QString kChecks = QStringLiteral("/v1/bequora/keys/steward/possession");

// Whether proof {"R", "z"} shows knowledge of y for the message and context.
bool proofHolds(const QJsonObject &proof, const tss::BigInt &y, const QString &message, const QString &context) {
    // The proof holds when z times the base point equals R plus c times y's public point, which a
    // prover who knows y reaches with z = r + c*y, where R is r times the base point.
    const QByteArray r = tss::b64d(proof.value("R").toString());
    const tss::BigInt z = tss::scalarDecode(tss::b64d(proof.value("z").toString()));
    const QByteArray yPoint = tss::baseMul(y);
    // The challenge is computed again from the expected message and context instead of being read
    // from the proof, so a proof made for another message or share gives a different c and the
    // equation fails.
    const tss::BigInt c = tss::possessionChallenge(r, yPoint, message, context);
    return tss::ptEq(tss::ptMul(z, tss::basePoint()),
                     tss::ptAdd(tss::ptDecode(r), tss::ptMul(c, tss::ptDecode(yPoint))));
}

// One steward, one subject and a scripted service for a single test. The member order matters:
// members are initialised in the order they are declared, and api needs the address of fake.
struct Scene {
    FakeService fake{FakeService::Fallback::NotFound};
    TrackBApi api{QStringLiteral("t"), QUrl(fake.baseUrl())};
    DeviceIdentity steward = makeIdentity();
    DeviceIdentity subject = makeIdentity();

    // Scripts a quiet service: no checks to answer, and every post accepted. A test that needs
    // another answer to the fetch has to call clearScripts first, which drops the post replies as
    // well.
    Scene() {
        fake.replyJson("GET", kChecks, 200, QJsonArray{});
        for (const char *path :
             {"/v1/bequora/keys/steward/shares/{id}/ack", "/v1/bequora/keys/steward/shares/{id}/deleted",
              "/v1/bequora/keys/steward/possession/{id}"})
            fake.replyJson("POST", QString::fromLatin1(path), 200, QJsonObject{});
    }

    // Keyset, version and index go both into the share document and into the sealing, so a caller
    // who lists the result under other numbers creates a mismatch.
    QJsonObject sealed(const QString &keyset, int version, int index, const tss::BigInt &y) const {
        return sealDocument(shareDocument(subject, "rec-1", keyset, version, index, y, releaseTerms()), steward.x.pub,
                            keyset, version, index);
    }

    // The index is fixed at 2, which is why the proof contexts in the tests end in "|2". The
    // default y of 7 serves the tests that never check a proof for that part.
    QJsonObject part(const QString &id, const QString &keyset, int version, const QString &status, bool acked,
                     const tss::BigInt &y = tss::BigInt(7)) const {
        return QJsonObject{{"share_id", id},
                           {"keyset", keyset},
                           {"version", version},
                           {"index", 2},
                           {"status", status},
                           {"acked", acked},
                           {"sealed", sealed(keyset, version, 2, y)}};
    }

    QJsonObject notice(const DeviceIdentity &signer, const QString &keyset, const QJsonArray &retire) const {
        QJsonObject n{{"typ", "bequora-rotation"},
                      {"record", "rec-1"},
                      {"keyset", keyset},
                      {"retire_versions", retire},
                      {"new_version", 2}};
        // The signature is made before "sig" is inserted, so it covers the other five members
        // only, and a change to one of them afterwards invalidates it.
        n.insert("sig", signer.ed.sign(n));
        return n;
    }
};

} // namespace

class HousekeepingTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row, so no row sees what an
    // earlier one left in the store.
    void init() {
        store = std::make_shared<platform::TestSecureStore>();
        platform::SecureStore::setInstance(store);
    }
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    void unacknowledgedPartIsAcknowledgedWithAProof() {
        Scene s;
        const tss::BigInt y = tss::randomScalar();
        runTask(stewardHousekeeping(
            s.api, s.steward,
            {s.part("sh-1", "ks-1", 1, "active", false, y), s.part("sh-2", "ks-2", 1, "active", true)}));
        const auto acks = s.fake.requests("POST", "/v1/bequora/keys/steward/shares/{id}/ack");
        QCOMPARE(acks.size(), 1);
        QCOMPARE(acks[0].path, QStringLiteral("/v1/bequora/keys/steward/shares/sh-1/ack"));
        // The message names the share id and the context names keyset, version and index: for this
        // part "ack|sh-1" and "share|ks-1|1|2".
        QVERIFY(proofHolds(acks[0].json()["proof"].toObject(), y, "ack|sh-1", "share|ks-1|1|2"));
        // The same proof must fail for another share id, which also shows that proofHolds does not
        // accept everything.
        QVERIFY(!proofHolds(acks[0].json()["proof"].toObject(), y, "ack|sh-2", "share|ks-1|1|2"));
    }

    // Each row after the first breaks one condition of the deletion and leaves the others intact.
    void retiredPartIsDeletedOnlyUnderAValidNotice_data() {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("valid notice") << "valid" << true;
        QTest::newRow("signed by another key") << "otherSigner" << false;
        QTest::newRow("version not retired") << "otherVersion" << false;
        QTest::newRow("notice for another key set") << "otherKeyset" << false;
        QTest::newRow("no active part of the key set") << "noActive" << false;
        QTest::newRow("notice changed after signing") << "changed" << false;
    }
    void retiredPartIsDeletedOnlyUnderAValidNotice() {
        QFETCH(QString, notice);
        QFETCH(bool, deleted);
        Scene s;
        QJsonObject n = s.notice(notice == "otherSigner" ? makeIdentity() : s.subject,
                                 notice == "otherKeyset" ? QStringLiteral("ks-9") : QStringLiteral("ks-1"),
                                 QJsonArray{notice == "otherVersion" ? 3 : 1});
        // Version 1 is still among the retired ones, so the stale signature is the only reason
        // left to refuse this notice.
        if (notice == "changed") n.insert("retire_versions", QJsonArray{1, 2});
        QJsonObject retired = s.part("sh-old", "ks-1", 1, "retired", true);
        retired.insert("rotation_notice", n);
        JsonList parts{retired};
        // The active part has version 2, the notice's new_version. In the "noActive" row only the
        // ks-2 part is active, and it must not stand in for the missing one.
        if (notice != "noActive") parts.append(s.part("sh-new", "ks-1", 2, "active", true));
        parts.append(s.part("sh-other", "ks-2", 1, "active", true)); // another key set's part is never used
        runTask(stewardHousekeeping(s.api, s.steward, parts));
        QCOMPARE(s.fake.count("POST", "/v1/bequora/keys/steward/shares/{id}/deleted"), deleted ? 1 : 0);
        if (deleted)
            QCOMPARE(s.fake.requests("POST", "/v1/bequora/keys/steward/shares/{id}/deleted")[0].path,
                     QStringLiteral("/v1/bequora/keys/steward/shares/sh-old/deleted"));
    }

    void badPossessionCheckIsSkipped() {
        Scene s;
        const tss::BigInt y = tss::randomScalar();
        // The check asks for version 2 while the share inside was sealed for version 1. It comes
        // first in the list, so an answer to chk-2 proves that the run went on after the failure.
        const QJsonObject bad{{"check_id", "chk-1"}, {"nonce", "n1"}, {"keyset", "ks-1"},
                              {"version", 2},        {"index", 2},    {"sealed_share", s.sealed("ks-1", 1, 2, y)}};
        const QJsonObject good{{"check_id", "chk-2"}, {"nonce", "n2"}, {"keyset", "ks-1"},
                               {"version", 1},        {"index", 2},    {"sealed_share", s.sealed("ks-1", 1, 2, y)}};
        // The constructor's empty list of checks has to go before the two checks are scripted. The
        // possession reply goes with it and is scripted again below.
        s.fake.clearScripts();
        s.fake.replyJson("GET", kChecks, 200, QJsonArray{bad, good});
        s.fake.replyJson("POST", "/v1/bequora/keys/steward/possession/{id}", 200, QJsonObject{});
        // An acknowledgement that the service refuses is skipped as well.
        s.fake.replyDetail("POST", "/v1/bequora/keys/steward/shares/{id}/ack", 500, "Nope");
        runTask(stewardHousekeeping(s.api, s.steward, {s.part("sh-1", "ks-1", 1, "active", false)}));
        const auto answers = s.fake.requests("POST", "/v1/bequora/keys/steward/possession/{id}");
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].path, QStringLiteral("/v1/bequora/keys/steward/possession/chk-2"));
        // For a possession check the message is the bare nonce, while the context has the same
        // form as in an acknowledgement.
        QVERIFY(proofHolds(answers[0].json()["proof"].toObject(), y, "n2", "share|ks-1|1|2"));
    }

    void failedFetchOfChecksFailsTheRun() {
        Scene s;
        s.fake.clearScripts();
        s.fake.replyDetail("GET", kChecks, 503, "Down for a moment");
        // The list of parts is empty, so the fetch takes place even when the steward holds
        // nothing, and the service's detail text becomes the text of the failure.
        QCOMPARE(failureOf<ApiError>(stewardHousekeeping(s.api, s.steward, {})), QStringLiteral("Down for a moment"));
    }

private:
    std::shared_ptr<platform::TestSecureStore> store;
};

QTEST_GUILESS_MAIN(HousekeepingTest)
#include "tst_housekeeping.moc"
