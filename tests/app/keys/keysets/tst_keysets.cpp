// Key sets against the stand-in service, with the key setup scripted so that the test
// holds every steward's seeds: sealed share documents open with them, verify and
// rebuild the secret; a failed seal leaves the message unsealed and a rerun makes no
// second key set; rotation publishes the next version and keeps items readable; a
// forgotten secret comes back from the recovery wrap; custodian keys are pinned.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/custodian_trust.h"
#include "keys/device/device_identity.h"
#include "keys/device/device_store.h"
#include "keys/device/keysets.h"
#include "keys/device/request_binding.h"
#include "keys/track_b_api.h"
#include "story/bequora_api.h"
#include "support/doubles/test_secure_store.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using standin::FakeService;
using standin::Reply;
using testsupport::runTask;

namespace {

const QString kSetupPath = QStringLiteral("/v1/bequora/keys/setup");
const QString kCustodianPath = QStringLiteral("/v1/bequora/trust/custodian");

// Holds both halves of each key pair, where the service would see only the public ones. That is
// what lets openAndRebuild() open a steward's share as the steward's own device would.
struct TestSteward {
    QString id;
    QString name;
    tss::XKeys x;
    tss::EdKeys ed;
    // When false the steward is still listed, but with an empty devices array, so there is no key
    // to seal to.
    bool withDevice = true;
    QString shownCode; // empty: the true code
};

// Builds one steward as the key setup lists them. The safety code is computed over the X25519
// public key followed by the Ed25519 one, in that order; swapping them would give another code and
// the device would be refused.
QJsonObject stewardEntry(const TestSteward &s) {
    QJsonArray devices;
    if (s.withDevice) {
        const QString code = s.shownCode.isEmpty() ? tss::safetyCode(s.x.pub + s.ed.pub) : s.shownCode;
        devices.append(QJsonObject{{"id", s.id + QStringLiteral("-dev")},
                                   {"x25519_pub", tss::b64e(s.x.pub)},
                                   {"ed25519_pub", tss::b64e(s.ed.pub)},
                                   {"safety_code", code}});
    }
    return QJsonObject{{"steward_id", s.id}, {"name", s.name}, {"devices", devices}};
}

// E comes first so that callers name only the exception type, as in failureOf<StateError>(...),
// and T is deduced from the task. An exception of another type is not caught here and fails the
// test, so a matching message also proves the type.
template <typename E, typename T>
QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const E &e) {
        return e.message();
    }
    // Returned when the task succeeds, so the comparison in the calling test fails with a readable
    // text.
    return QStringLiteral("<no failure>");
}

// One subject on the stand-in with a scripted key setup (stewards, threshold, the
// services block signed by a custodian key) and scripted custodian keys; every other
// keys route is the stand-in's own.
struct Subject {
    // Declared before the two API clients and so destroyed after them: the server outlives
    // whatever talks to it. The scripted replies capture this, so a Subject has to stay where it
    // was built; its unique_ptr members and own destructor already rule out copying and moving.
    FakeService fake;
    std::unique_ptr<TrackBApi> keys;
    std::unique_ptr<BequoraApi> story;
    // Kept as a member so that tests can remove or overwrite single entries underneath the code,
    // for instance to make the device forget its secrets.
    std::shared_ptr<platform::TestSecureStore> store = std::make_shared<platform::TestSecureStore>();
    DeviceIdentity me;
    QList<TestSteward> stewards;
    // Becomes k in the published version. setup() reads it at request time, so a test may change
    // it after construction.
    int threshold = 2;
    // Only the public half goes into the setup payload. Tests use the private half to open the
    // time-lock holder's share.
    tss::XKeys timelock = tss::XKeys::generate();
    // Signs the services block in setup(). Replacing it does not alter listedCustodians, so a test
    // can make the signing key and the listed key agree or differ.
    tss::EdKeys custodian = tss::EdKeys::fromSeed(tss::randomBytes(32));
    QString custodianId = QStringLiteral("cust-1");
    QJsonArray listedCustodians; // what GET custodian answers
    // When false, setup() leaves the "sig" member out altogether; it does not send an empty or
    // wrong one.
    bool signServices = true;

    // scripted false: the stand-in answers the key setup and custodian keys itself.
    explicit Subject(int stewardCount, bool scripted = true) {
        // The instance is process-wide, so only one Subject may be alive at a time: a second would
        // take over the first one's store, and whichever is destroyed first would unset it for
        // both. It is installed before the device identity is loaded further down.
        platform::SecureStore::setInstance(store);
        const auto &account = fake.standIn().createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                                           QStringLiteral("secret-pass"));
        // Both clients get the same token, so messages made through story and key sets made
        // through keys belong to one account.
        const QString token = fake.standIn().issueToken(account.userId);
        keys = std::make_unique<TrackBApi>(token, QUrl(fake.baseUrl()));
        story = std::make_unique<BequoraApi>(token, QUrl(fake.baseUrl()));
        me = runTask(DeviceIdentity::load());
        // Ids and names count from 1, so stewards[1] is "stw-2" and "Steward 2" in the expected
        // texts.
        for (int i = 0; i < stewardCount; ++i)
            stewards.append(TestSteward{QStringLiteral("stw-%1").arg(i + 1), QStringLiteral("Steward %1").arg(i + 1),
                                        tss::XKeys::generate(), tss::EdKeys::fromSeed(tss::randomBytes(32))});
        // Starts out listing the key that really signs the services block, so the setup verifies
        // until a test changes one side.
        listedCustodians = QJsonArray{QJsonObject{{"key_id", custodianId}, {"ed25519_pub", tss::b64e(custodian.pub)}}};
        if (scripted) script();
    }
    ~Subject() { platform::SecureStore::setInstance(nullptr); }

    // The replies are built on every request from the current fields, so a test can change
    // stewards, threshold or custodians after construction and the next request sees it. A test
    // that calls clearScripts() must call this again, as the clearing drops these two replies as
    // well.
    void script() {
        fake.respond("GET", kSetupPath, [this](const standin::ReceivedRequest &) { return Reply::json(200, setup()); });
        fake.respond("GET", kCustodianPath, [this](const standin::ReceivedRequest &) {
            return Reply::json(200, QJsonObject{{"keys", listedCustodians}});
        });
    }

    // Also called directly by tests that want to damage the setup before handing it to the code
    // under test.
    QJsonObject setup() const {
        QJsonArray list;
        for (const TestSteward &s : stewards) list.append(stewardEntry(s));
        const QJsonObject payload{{"timelock", tss::b64e(timelock.pub)},
                                  {"issued_at", QStringLiteral("2026-01-01T00:00:00Z")}};
        QJsonObject services{{"payload", payload}, {"key_id", custodianId}};
        // The signature covers the payload alone. key_id stands outside it and only tells which
        // custodian key to check with.
        if (signServices) services.insert("sig", custodian.sign(payload));
        return QJsonObject{{"record", QStringLiteral("rec-test")},
                           {"threshold", threshold},
                           {"stewards", list},
                           {"services", services}};
    }

    QJsonObject newMessage(const QJsonObject &fields) {
        QJsonObject body{{"title", QStringLiteral("For Ben")},
                         {"recipient_name", QStringLiteral("Ben")},
                         {"body_text", QStringLiteral("Dear Ben, the garden key is under the stone.")}};
        // insert() replaces a member that is already there, so fields can override a default as
        // well as add trigger settings.
        for (auto it = fields.begin(); it != fields.end(); ++it) body.insert(it.key(), it.value());
        return runTask(story->createMessage(body));
    }

    // Passes the message's own text as the plaintext to seal. Tests that expect a refusal call
    // keysets::protectMessage directly, often with an empty text, because failureOf() needs the
    // unstarted call rather than its result.
    keysets::Outcome protect(const QJsonObject &message) {
        return runTask(keysets::protectMessage(*keys, me, message, message.value("body_text").toString()));
    }

    QList<QJsonObject> keysetsOf(const QString &messageId) {
        QList<QJsonObject> out;
        for (const QJsonObject &k : runTask(keys->keysets()))
            if (k.value("message_id") == QJsonValue(messageId)) out.append(k);
        return out;
    }

    // Fetched again on each call, so a rotation gets the key set as it stands after the previous
    // one. An unknown id gives an empty object rather than a failure.
    QJsonObject keyset(const QString &id) {
        for (const QJsonObject &k : runTask(keys->keysets()))
            if (k.value("id").toString() == id) return k;
        return {};
    }

    // The version documents this subject published, oldest first.
    QList<QJsonObject> published() const {
        QList<QJsonObject> out;
        for (const auto &r : fake.requests("POST", QStringLiteral("/v1/bequora/keys/keysets/{id}/versions")))
            out.append(r.json().toObject());
        return out;
    }

    tss::BigInt secretOf(const QString &keyset, int version) {
        // Asks only the device's memory and does not fall back to the recovery wrap, so it also
        // shows whether a secret was remembered again after being wiped.
        const auto s = runTask(devicekeys::recallSecret(keyset, version));
        if (!s) throw std::runtime_error("no secret remembered");
        return *s;
    }
};

// Opens every share of a version document with the holders' seeds (timelock first when
// present), checks each document and its signature, and rebuilds the secret.
tss::BigInt openAndRebuild(const QJsonObject &doc, const QString &keyset, const QList<tss::XKeys> &holderKeys,
                           const QByteArray &subjectPub) {
    const QJsonArray shares = doc.value("shares").toArray();
    QList<QByteArray> commitments;
    // Kept in document order, because both the commitments hash and the rebuilding below take them
    // as a sequence.
    for (const QJsonValue &c : doc.value("commitments").toArray()) commitments.append(tss::b64d(c.toString()));
    QList<tss::Share> opened;
    // Shares and keys are paired by position: share i is opened with holderKeys[i]. Callers must
    // pass one key per share in share order, or a share is tried with another holder's key.
    for (int i = 0; i < shares.size(); ++i) {
        const QJsonObject entry = shares.at(i).toObject();
        const int index = entry.value("index").toInt();
        // Rebuilt from the document instead of being read from the sealed entry's ctx, so each
        // share must be sealed for its own key set, version and index. Share 2 of version 1 of key
        // set "ks-1" has the context "share|ks-1|1|2".
        const QString context =
            QStringLiteral("share|%1|%2|%3").arg(keyset).arg(doc.value("version").toInt()).arg(index);
        const QByteArray plain = tss::unseal(holderKeys.at(i), entry.value("sealed").toObject(), context);
        // The plaintext keeps the document's member order.
        if (!plain.startsWith("{\"typ\":\"bequora-share\",\"record\":\"rec-test\",\"keyset\":"))
            throw std::runtime_error("share document out of order");
        // Parsed only after the prefix check on the raw bytes, since QJsonObject sorts its members
        // by key and the order as sent is lost from here on.
        QJsonObject share = QJsonDocument::fromJson(plain).object();
        // take() removes the signature as it reads it, because the signature was made over the
        // document without that member.
        const QString sig = share.take("sig").toString();
        if (!tss::verifySig(subjectPub, share, sig)) throw std::runtime_error("share signature does not verify");
        // Each share repeats the terms of its version, so a holder can judge it alone. All
        // repeated values must equal the enclosing document's, and the hash ties the share to
        // exactly these commitments.
        if (share.value("keyset").toString() != keyset || share.value("index").toInt() != index ||
            share.value("k") != doc.value("k") || share.value("n") != doc.value("n") ||
            share.value("terms") != doc.value("terms") ||
            share.value("commitments_hash").toString() != tss::commitmentsHash(commitments))
            throw std::runtime_error("share document does not match its version");
        opened.append(tss::Share{index, tss::scalarDecode(tss::b64d(share.value("y").toString()))});
    }
    // Uses the document's own k, so a version published with the wrong threshold shows up here or
    // in the caller's comparison with the remembered secret.
    return tss::reconstruct(opened, doc.value("k").toInt(), commitments);
}

// Returns the keys expected to hold shares, in steward order, ready for openAndRebuild(). With
// three stewards and a wrong code on the second, it gives the keys of stw-1 and stw-3. Any steward
// with shownCode set is left out, so tests must set that field only to a code that does not match.
QList<tss::XKeys> stewardKeys(const Subject &s) {
    QList<tss::XKeys> out;
    for (const TestSteward &t : s.stewards)
        if (t.withDevice && t.shownCode.isEmpty()) out.append(t.x);
    return out;
}

} // namespace

// The class has no members of its own: each test that needs a service builds a Subject locally, so
// no state passes from one slot to the next. The slots ending in _data supply the rows for the
// slot of the same name.
class KeysetsTest : public QObject {
    Q_OBJECT
private slots:
    void itemOpensOnlyWithItsSecretAndPlace();
    void recoveryWrapOpensOnlyForItsVersion();
    void termsForMessage_data();
    void termsForMessage();
    void holdersNeedADeviceWhoseCodeChecks();
    void protectPublishesSharesThatOpenAndRebuild();
    void protectWithDateTermsPutsTheTimelockFirst();
    void protectLeavesOutADeviceWithAWrongCode();
    void protectRefusesWithTooFewStewardsBeforeCreating();
    void failedSealIsRunAgainOnTheSameKeyset_data();
    void failedSealIsRunAgainOnTheSameKeyset();
    void sealedMessageIsNotSealedTwice();
    void rotationPublishesTheNextVersionAndRewraps();
    void rotationOfDateTermsKeepsTheTimelock();
    void rotationRecoversAForgottenSecret();
    void rotationStopsOnAnItemThatDoesNotOpen();
    void protectAgainstTheStandInsOwnSetup();
    void custodianKeysArePinned();
    void changedCustodianKeyIsRefused();
    void unsignedTimelockIsRefused();
};

// An item is bound to three things: the record secret, the key set id and its own client_ref. Each
// failing call changes exactly one of them and keeps the rest right, so it is clear which binding
// refused.
void KeysetsTest::itemOpensOnlyWithItsSecretAndPlace() {
    const tss::BigInt secret = tss::randomScalar();
    const QByteArray contentKey = tss::randomBytes(32);
    const QJsonObject item{{"client_ref", "msg-1"},
                           {"ciphertext", tss::encryptItem(contentKey, "msg-1", tss::messageItemPlaintext("Hello"))},
                           {"wrapped_key", tss::wrapContentKey(secret, "ks-1", "msg-1", contentKey)}};
    QCOMPARE(tss::openItem(secret, "ks-1", item),
             (QJsonObject{{"v", 1}, {"body", "Hello"}, {"attachments", QJsonArray()}}));
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, tss::openItem(tss::randomScalar(), "ks-1", item));
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, tss::openItem(secret, "ks-2", item));
    QJsonObject moved = item;
    moved.insert("client_ref", "msg-2");
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, tss::openItem(secret, "ks-1", moved));
    // Here the content key is the right one and no wrap is involved, so the refusal shows that the
    // ciphertext is bound to its client_ref by itself, not just through the wrapped key.
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError,
                             tss::decryptItem(contentKey, "msg-2", item.value("ciphertext").toString()));
    // Pins the derivation by its literal inputs. A changed label or a key set id left out would
    // give another wrap key, and items wrapped before the change would no longer open.
    QCOMPARE(tss::recordWrapKey(secret, "ks-1"),
             tss::hkdf(tss::scalarEncode(secret), "marnite-coplux-wdk-v2", "wrap|ks-1"));
}

void KeysetsTest::recoveryWrapOpensOnlyForItsVersion() {
    const QByteArray recovery = tss::randomBytes(32);
    const tss::BigInt secret = tss::randomScalar();
    const QString wrap = tss::wrapForRecovery(recovery, "ks-1", 3, secret);
    QCOMPARE(tss::unwrapRecovery(recovery, "ks-1", 3, wrap), secret);
    // Again one input changes at a time: the version, then the key set, then the recovery secret.
    // The version binding keeps the wrap of one version from passing as that of another.
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, tss::unwrapRecovery(recovery, "ks-1", 2, wrap));
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, tss::unwrapRecovery(recovery, "ks-9", 3, wrap));
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, tss::unwrapRecovery(tss::randomBytes(32), "ks-1", 3, wrap));
}

void KeysetsTest::termsForMessage_data() {
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<QJsonObject>("terms");
    // The reasons expected when a message does not say otherwise. None of the rows using this sets
    // deliver_on_incapacity, so leaving it out counts as yes.
    const QJsonArray both{"death", "incapacity"};
    const auto date = [](const char *d) {
        return QJsonObject{{"purpose", "date"}, {"not_before", QString::fromLatin1(d)}};
    };
    QTest::newRow("life event") << QJsonObject{{"trigger_type", "life_event"}, {"life_event", "wedding"}}
                                << QJsonObject{{"purpose", "life_event"}, {"life_event", "wedding"}};
    // A bare date means midnight UTC at the start of that day.
    QTest::newRow("on date") << QJsonObject{{"trigger_type", "on_date"}, {"release_date", "2031-02-03"}}
                             << date("2031-02-03T00:00:00+00:00");
    // 23:30 at two hours behind UTC is 01:30 UTC on the next day, so the date becomes 4 February,
    // and the time of day is then dropped. The row also shows that an explicit false for
    // require_release still gives date terms.
    QTest::newRow("on date with an offset, its UTC date") << QJsonObject{{"trigger_type", "on_date"},
                                                                         {"release_date", "2031-02-03T23:30:00-02:00"},
                                                                         {"require_release", false}}
                                                          << date("2031-02-04T00:00:00+00:00");
    // 2004 plus 18 is 2022, which has no 29 February. The date falls back to the 28th instead of
    // moving on to 1 March.
    QTest::newRow("recipient age from 29 February")
        << QJsonObject{{"trigger_type", "recipient_age"}, {"recipient_birth_date", "2004-02-29"}, {"recipient_age", 18}}
        << date("2022-02-28T00:00:00+00:00");
    // require_release wins over the date: the terms become release terms and the date does not
    // appear in them.
    QTest::newRow("on date needing release")
        << QJsonObject{{"trigger_type", "on_date"}, {"release_date", "2031-02-03"}, {"require_release", true}}
        << QJsonObject{{"purpose", "release"}, {"reasons", both}};
    // No date can be worked out without a birth date, so the terms fall back to release and do not
    // fail. JSON null is what is tested here, not a missing member.
    QTest::newRow("age without a birth date") << QJsonObject{{"trigger_type", "recipient_age"},
                                                             {"recipient_age", 18},
                                                             {"recipient_birth_date", QJsonValue::Null}}
                                              << QJsonObject{{"purpose", "release"}, {"reasons", both}};
    QTest::newRow("not on incapacity") << QJsonObject{{"trigger_type", "on_release"}, {"deliver_on_incapacity", false}}
                                       << QJsonObject{{"purpose", "release"}, {"reasons", QJsonArray{"death"}}};
}

void KeysetsTest::termsForMessage() {
    QFETCH(QJsonObject, message);
    QFETCH(QJsonObject, terms);
    // Comparing QJsonObjects ignores member order. The order in which terms are sent is checked on
    // the raw bytes in protectWithDateTermsPutsTheTimelockFirst().
    QCOMPARE(keysets::termsForMessage(message), terms);
}

// Four stewards cover the four cases: a good device, no device, a code that does not match, and a
// key missing from the listing.
void KeysetsTest::holdersNeedADeviceWhoseCodeChecks() {
    Subject s(4);
    s.stewards[1].withDevice = false;
    s.stewards[2].shownCode = QStringLiteral("000 000 000 000 000 000");
    QJsonObject setup = s.setup();
    QJsonArray list = setup.value("stewards").toArray();
    // Reading from a Qt JSON value gives a copy, so the change has to be put back level by level:
    // the device into its array, that into the steward, the steward into the list and the list
    // into the setup. Missing one step would leave the setup intact.
    QJsonObject broken = list.at(3).toObject();
    QJsonArray devices = broken.value("devices").toArray();
    QJsonObject device = devices.at(0).toObject();
    device.remove("ed25519_pub");
    devices.replace(0, device);
    broken.insert("devices", devices);
    list.replace(3, broken);
    setup.insert("stewards", list);

    const keysets::HolderChoice choice = keysets::stewardHolders(setup);
    // Only Steward 1 qualifies. Steward 2 is passed over without a notice, since there was no
    // device to refuse; the refused list below names just Stewards 3 and 4.
    QCOMPARE(choice.holders.size(), 1);
    QCOMPARE(choice.holders.at(0).type, QStringLiteral("steward"));
    QCOMPARE(choice.holders.at(0).stewardId, std::optional<QString>(QStringLiteral("stw-1")));
    QCOMPARE(choice.holders.at(0).deviceId, std::optional<QString>(QStringLiteral("stw-1-dev")));
    QCOMPARE(choice.holders.at(0).publicKey, s.stewards[0].x.pub);
    QCOMPARE(choice.refused,
             (QStringList{QStringLiteral("Not sealed to the device of Steward 3: its safety code differs from the one "
                                         "the service shows."),
                          QStringLiteral("Not sealed to the device of Steward 4: its safety code cannot be computed "
                                         "from the keys the service gave.")}));
}

void KeysetsTest::protectPublishesSharesThatOpenAndRebuild() {
    Subject s(3);
    const QJsonObject message = s.newMessage({});
    const keysets::Outcome done = s.protect(message);
    QCOMPARE(done.version, 1);
    QVERIFY(done.notices.isEmpty());
    QCOMPARE(s.keysetsOf(message.value("id").toString()).size(), 1);

    const QList<QJsonObject> docs = s.published();
    QCOMPARE(docs.size(), 1);
    const QJsonObject doc = docs.at(0);
    QCOMPARE(doc.value("k").toInt(), 2);
    QCOMPARE(doc.value("n").toInt(), 3);
    QCOMPARE(doc.value("reason").toString(), QStringLiteral("initial"));
    // A first version has nothing to retire, so the member must be absent, not merely empty.
    QVERIFY(!doc.contains("rotation_notice"));
    QCOMPARE(doc.value("terms").toObject(),
             (QJsonObject{{"purpose", "release"}, {"reasons", QJsonArray{"death", "incapacity"}}}));
    const tss::BigInt secret = openAndRebuild(doc, done.keyset, stewardKeys(s), s.me.ed.pub);
    // The secret rebuilt purely from what was sent must equal the one the device remembered. A
    // mismatch would mean the stewards could release something that opens no item.
    QCOMPARE(secret, s.secretOf(done.keyset, 1));

    // On the wire: the document's members in their order, each share entry's too, and
    // every sealed item as epk, ct, ctx.
    const QByteArray sent =
        s.fake.requests("POST", QStringLiteral("/v1/bequora/keys/keysets/{id}/versions")).at(0).body;
    // Starts at -1, which is also what indexOf() returns for a missing member, so absence fails
    // the same check as wrong order. The quote and colon in the search keep "reason" from matching
    // "reasons" inside the terms.
    qsizetype at = -1;
    for (const char *member : {"version", "k", "n", "commitments", "terms", "subject_device_id", "subject_sig",
                               "shares", "items", "owner_recovery_wrap", "reason"}) {
        const qsizetype next = sent.indexOf(QByteArray("\"") + member + "\":");
        QVERIFY2(next > at, member);
        at = next;
    }
    const QByteArray entry = R"(,"holder_type":"steward","steward_id":)";
    // The leading quote matters: without it the text would also match the end of
    // "subject_device_id" and the count would be 4 instead of 3.
    const QByteArray device = R"("device_id":)";
    const QByteArray epk = R"("sealed":{"epk":")";
    const QByteArray ct = R"(","ct":")";
    const QByteArray ctx = R"(","ctx":"share|)";
    // Indexes start at 1. In Shamir sharing the value at index 0 is the secret itself, so no
    // holder may be given it.
    const QByteArray first = R"("shares":[{"index":1,"holder_type":"steward",)";
    QCOMPARE(sent.count(entry), 3);
    QCOMPARE(sent.count(device), 3);
    QCOMPARE(sent.count(epk), 3);
    QCOMPARE(sent.count(ct), 3);
    QCOMPARE(sent.count(ctx), 3);
    QVERIFY(sent.contains(first));

    // The signed terms, the recovery wrap, the item and the message's copy on the service.
    const QJsonObject termsDoc{{"typ", "bequora-terms"},
                               {"record", "rec-test"},
                               {"keyset", done.keyset},
                               {"version", 1},
                               {"k", 2},
                               {"n", 3},
                               {"commitments_hash",
                                [&] {
                                    QList<QByteArray> c;
                                    for (const QJsonValue &v : doc.value("commitments").toArray())
                                        c.append(tss::b64d(v.toString()));
                                    return tss::commitmentsHash(c);
                                }()},
                               {"terms", doc.value("terms")}};
    QVERIFY(tss::verifySig(s.me.ed.pub, termsDoc, doc.value("subject_sig").toString()));
    const QByteArray recovery = runTask(devicekeys::recoverySecret());
    QCOMPARE(tss::unwrapRecovery(recovery, done.keyset, 1, doc.value("owner_recovery_wrap").toString()), secret);
    const QList<QJsonObject> items = runTask(s.keys->items(done.keyset));
    QCOMPARE(items.size(), 1);
    QCOMPARE(tss::openItem(secret, done.keyset, items.at(0)).value("body").toString(),
             message.value("body_text").toString());
    const QJsonObject onService = runTask(s.story->message(message.value("id").toString()));
    // Once the item is stored, the readable text on the service is emptied. The rerun test checks
    // the other side: after a failed seal that text is still there.
    QCOMPARE(onService.value("body_text").toString(), QString());

    // No secret in the clear in anything that was sent.
    const QByteArray secretText = tss::b64e(tss::scalarEncode(secret)).toUtf8();
    for (const auto &r : s.fake.requests()) QVERIFY(!r.body.contains(secretText));
}

void KeysetsTest::protectWithDateTermsPutsTheTimelockFirst() {
    Subject s(2);
    const QJsonObject message =
        s.newMessage({{"trigger_type", "on_date"}, {"release_date", "2031-02-03"}, {"require_release", false}});
    const keysets::Outcome done = s.protect(message);
    const QJsonObject doc = s.published().at(0);
    // Two stewards plus the time-lock make n = 3, while k stays at the setup's threshold of 2: the
    // time-lock is one more holder and does not raise the number needed.
    QCOMPARE(doc.value("n").toInt(), 3);
    QCOMPARE(doc.value("k").toInt(), 2);
    const QJsonObject first = doc.value("shares").toArray().at(0).toObject();
    QCOMPARE(first.value("holder_type").toString(), QStringLiteral("timelock"));
    // isNull() is false for a missing member, which Qt reports as undefined. So both members must
    // be present and hold JSON null for a holder that is not a steward.
    QVERIFY(first.value("steward_id").isNull());
    QVERIFY(first.value("device_id").isNull());
    QCOMPARE(doc.value("terms").toObject().value("not_before").toString(), QStringLiteral("2031-02-03T00:00:00+00:00"));
    // On the wire the terms lead with their purpose.
    const QByteArray sent =
        s.fake.requests("POST", QStringLiteral("/v1/bequora/keys/keysets/{id}/versions")).at(0).body;
    // Checked on the raw bytes because a QJsonObject would put "not_before" ahead of "purpose"
    // whatever was sent.
    QVERIFY2(sent.contains(R"("terms":{"purpose":"date","not_before":"2031-02-03T00:00:00+00:00"})"), sent.constData());
    QList<tss::XKeys> holders{s.timelock};
    holders.append(stewardKeys(s));
    QCOMPARE(openAndRebuild(doc, done.keyset, holders, s.me.ed.pub), s.secretOf(done.keyset, 1));
}

void KeysetsTest::protectLeavesOutADeviceWithAWrongCode() {
    Subject s(3);
    // A well-formed code, but for another X25519 key next to the steward's real Ed25519 key, as if
    // the sealing key alone had been swapped. The check must therefore cover both keys.
    s.stewards[1].shownCode = tss::safetyCode(tss::XKeys::generate().pub + s.stewards[1].ed.pub);
    const QJsonObject message = s.newMessage({});
    const keysets::Outcome done = s.protect(message);
    QCOMPARE(done.notices, QStringList{QStringLiteral("Not sealed to the device of Steward 2: its safety code differs "
                                                      "from the one the service shows.")});
    const QJsonObject doc = s.published().at(0);
    // n drops from 3 to 2, which still meets the threshold of 2, so sealing goes ahead with a
    // notice. With fewer holders than the threshold it is refused, as the next test shows.
    QCOMPARE(doc.value("n").toInt(), 2);
    for (const QJsonValue &v : doc.value("shares").toArray())
        QVERIFY(v.toObject().value("steward_id").toString() != QStringLiteral("stw-2"));
    QCOMPARE(openAndRebuild(doc, done.keyset, stewardKeys(s), s.me.ed.pub), s.secretOf(done.keyset, 1));
}

void KeysetsTest::protectRefusesWithTooFewStewardsBeforeCreating() {
    Subject s(3);
    // Three holders are needed, but with Steward 3's device gone only two can be found.
    s.threshold = 3;
    s.stewards[2].withDevice = false;
    const QJsonObject message = s.newMessage({});
    QCOMPARE(failureOf<StateError>(keysets::protectMessage(*s.keys, s.me, message, QString())),
             QStringLiteral("Each steward needs to open Kestrune once on their phone before messages can be sealed "
                            "with their keys."));
    // The holders must be checked before the key set is created; otherwise each refused attempt
    // would leave an empty key set behind on the service.
    QCOMPARE(s.fake.count("POST", "/v1/bequora/keys/keysets"), 0);
}

void KeysetsTest::failedSealIsRunAgainOnTheSameKeyset_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("versionAfterRerun");
    // Sealing creates the key set, then publishes a version, then stores the item. With the
    // version refused the key set has none yet, so the rerun publishes version 1.
    QTest::newRow("version refused") << QStringLiteral("/v1/bequora/keys/keysets/{id}/versions") << 1;
    // Here version 1 was accepted before the item failed, so the rerun publishes version 2 with a
    // fresh set of shares and retires version 1.
    QTest::newRow("item refused") << QStringLiteral("/v1/bequora/keys/keysets/{id}/items") << 2;
}

void KeysetsTest::failedSealIsRunAgainOnTheSameKeyset() {
    QFETCH(QString, failing);
    QFETCH(int, versionAfterRerun);
    Subject s(3);
    const QJsonObject message = s.newMessage({});
    const QString messageId = message.value("id").toString();
    s.fake.replyDetail("POST", failing, 503, QStringLiteral("Try later"));
    // The detail text the service sends with the 503 must come through unchanged as the error's
    // message. This first run seals an empty text, so the full text found in the item at the end
    // can only come from the rerun.
    QCOMPARE(failureOf<ApiError>(keysets::protectMessage(*s.keys, s.me, message, QString())),
             QStringLiteral("Try later"));
    // Not sealed: a key set without an item, and the readable copy still there.
    QCOMPARE(s.keysetsOf(messageId).size(), 1);
    const QString keysetId = s.keysetsOf(messageId).at(0).value("id").toString();
    QVERIFY(runTask(s.keys->items(keysetId)).isEmpty());
    QVERIFY(runTask(keysets::sealedMessageIds(*s.keys)).isEmpty());
    QVERIFY(!runTask(s.story->message(messageId)).value("body_text").toString().isEmpty());

    s.fake.clearScripts();
    s.script();
    const keysets::Outcome done = s.protect(message);
    QCOMPARE(done.keyset, keysetId);
    QCOMPARE(done.version, versionAfterRerun);
    QCOMPARE(runTask(keysets::sealedMessageIds(*s.keys)), QStringList{messageId});
    // The count covers both runs: the rerun found the first run's key set and went on with it.
    QCOMPARE(s.fake.count("POST", "/v1/bequora/keys/keysets"), 1);
    QCOMPARE(s.keysetsOf(messageId).size(), 1);
    // Taken from the end because the first run posted a version document too.
    const QJsonObject doc = s.published().constLast();
    QCOMPARE(doc.value("version").toInt(), versionAfterRerun);
    if (versionAfterRerun > 1) {
        const QJsonObject notice = doc.value("rotation_notice").toObject();
        QCOMPARE(notice.value("retire_versions").toArray(), QJsonArray{1});
    }
    const tss::BigInt secret = openAndRebuild(doc, keysetId, stewardKeys(s), s.me.ed.pub);
    const QList<QJsonObject> items = runTask(s.keys->items(keysetId));
    QCOMPARE(items.size(), 1);
    QCOMPARE(tss::openItem(secret, keysetId, items.at(0)).value("body").toString(),
             message.value("body_text").toString());
}

void KeysetsTest::sealedMessageIsNotSealedTwice() {
    Subject s(2);
    const QJsonObject message = s.newMessage({});
    s.protect(message);
    QCOMPARE(runTask(keysets::sealedMessageIds(*s.keys)), QStringList{message.value("id").toString()});
    // The second attempt has to stop before it sends anything; the two counts below stay at what
    // the first seal made.
    QCOMPARE(failureOf<StateError>(keysets::protectMessage(*s.keys, s.me, message, QString())),
             QStringLiteral("This message is already sealed with your stewards’ keys."));
    QCOMPARE(s.fake.count("POST", "/v1/bequora/keys/keysets"), 1);
    QCOMPARE(s.published().size(), 1);
}

void KeysetsTest::rotationPublishesTheNextVersionAndRewraps() {
    Subject s(3);
    const QJsonObject message = s.newMessage({});
    const keysets::Outcome first = s.protect(message);
    // Bring the key set to version 2 first, so the rotation under test retires 2.
    runTask(keysets::rotateKeyset(*s.keys, s.me, s.keyset(first.keyset), QStringLiteral("steward_removed")));
    // Taken between the two rotations, so its wrapped key belongs to version 2. The last check
    // needs it, because the rotation under test replaces the wrap on the service.
    const QJsonObject before = runTask(s.keys->items(first.keyset)).at(0);
    const keysets::Outcome done =
        runTask(keysets::rotateKeyset(*s.keys, s.me, s.keyset(first.keyset), QStringLiteral("steward_removed")));
    QCOMPARE(done.version, 3);
    const QJsonObject doc = s.published().constLast();
    QCOMPARE(doc.value("version").toInt(), 3);
    QCOMPARE(doc.value("reason").toString(), QStringLiteral("steward_removed"));
    QJsonObject notice = doc.value("rotation_notice").toObject();
    QCOMPARE(notice.value("typ").toString(), QStringLiteral("bequora-rotation"));
    // Only the version being replaced is named. Version 1 was already retired by the first
    // rotation and must not appear again.
    QCOMPARE(notice.value("retire_versions").toArray(), QJsonArray{2});
    QCOMPARE(notice.value("new_version").toInt(), 3);
    // The signature is taken out first because it covers the notice without it. The notice
    // therefore cannot be const.
    const QString sig = notice.take("sig").toString();
    QVERIFY(tss::verifySig(s.me.ed.pub, notice, sig));
    // On the wire the notice's members in the order described, the signature last.
    const QByteArray sent =
        s.fake.requests("POST", QStringLiteral("/v1/bequora/keys/keysets/{id}/versions")).constLast().body;
    // Cut down to the notice before searching, since names such as "version" or "sig" could
    // otherwise be looked for among the members that come earlier in the document.
    const QByteArray wireNotice = sent.mid(sent.indexOf(R"("rotation_notice":{)"));
    QVERIFY(wireNotice.startsWith(R"("rotation_notice":{"typ":"bequora-rotation","record":)"));
    qsizetype at = 0;
    for (const char *member : {"typ", "record", "keyset", "retire_versions", "new_version", "sig"}) {
        const qsizetype next = wireNotice.indexOf(QByteArray("\"") + member + "\":");
        QVERIFY2(next > at, member);
        at = next;
    }
    // The new wraps travel inside the version document, so the service receives the new shares and
    // the re-wrapped item keys in one request. Sent apart, a failure in between could leave items
    // that the current secret does not open.
    QCOMPARE(doc.value("items").toArray().size(), 1);
    QCOMPARE(doc.value("items").toArray().at(0).toObject().value("item_id").toString(), message.value("id").toString());

    const tss::BigInt fresh = openAndRebuild(doc, first.keyset, stewardKeys(s), s.me.ed.pub);
    QCOMPARE(fresh, s.secretOf(first.keyset, 3));
    const QJsonObject after = runTask(s.keys->items(first.keyset)).at(0);
    QCOMPARE(tss::openItem(fresh, first.keyset, after).value("body").toString(), message.value("body_text").toString());
    // The device still remembers version 2's secret, but the new wrap must not open with it;
    // otherwise the shares retired by this rotation would still lead to the item.
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, tss::openItem(s.secretOf(first.keyset, 2), first.keyset, after));
    // The content key itself is unchanged: only its wrap is new.
    QCOMPARE(tss::unwrapContentKey(fresh, first.keyset, message.value("id").toString(),
                                   after.value("wrapped_key").toString()),
             tss::unwrapContentKey(s.secretOf(first.keyset, 2), first.keyset, message.value("id").toString(),
                                   before.value("wrapped_key").toString()));
}

void KeysetsTest::rotationOfDateTermsKeepsTheTimelock() {
    Subject s(2);
    const QJsonObject message =
        s.newMessage({{"trigger_type", "on_date"}, {"release_date", "2031-02-03"}, {"require_release", false}});
    const keysets::Outcome first = s.protect(message);
    runTask(keysets::rotateKeyset(*s.keys, s.me, s.keyset(first.keyset), QStringLiteral("steward_removed")));
    const QJsonObject doc = s.published().constLast();
    // As on the first seal, n counts the time-lock and two stewards. A rotation that dropped the
    // time-lock would leave the stewards as the only holders of a message meant to open by date.
    QCOMPARE(doc.value("n").toInt(), 3);
    QCOMPARE(doc.value("shares").toArray().at(0).toObject().value("holder_type").toString(),
             QStringLiteral("timelock"));
    QList<tss::XKeys> holders{s.timelock};
    holders.append(stewardKeys(s));
    QCOMPARE(openAndRebuild(doc, first.keyset, holders, s.me.ed.pub), s.secretOf(first.keyset, 2));
}

void KeysetsTest::rotationRecoversAForgottenSecret() {
    Subject s(2);
    const QJsonObject message = s.newMessage({});
    const keysets::Outcome first = s.protect(message);
    const tss::BigInt secret = s.secretOf(first.keyset, 1);
    // Wipes the remembered secrets but not the recovery secret, which has an entry of its own.
    // What keysetSecret() returns can then come only from the wrap published with the version.
    runTask(s.store->remove(QString::fromLatin1(devicekeys::kSecretsKey)));
    QCOMPARE(runTask(keysets::keysetSecret(*s.keys, first.keyset, 1)), secret);
    QCOMPARE(s.secretOf(first.keyset, 1), secret); // remembered again

    runTask(s.store->remove(QString::fromLatin1(devicekeys::kSecretsKey)));
    // Rotation needs the old secret to unwrap the content keys before wrapping them again. With
    // the memory empty it has to recover that secret first, then remember the new one for version
    // 2.
    runTask(keysets::rotateKeyset(*s.keys, s.me, s.keyset(first.keyset), QStringLiteral("steward_removed")));
    const QJsonObject after = runTask(s.keys->items(first.keyset)).at(0);
    QCOMPARE(tss::openItem(s.secretOf(first.keyset, 2), first.keyset, after).value("body").toString(),
             message.value("body_text").toString());

    // Another device's recovery secret does not open the wrap.
    runTask(s.store->remove(QString::fromLatin1(devicekeys::kSecretsKey)));
    // The remembered secrets were cleared just before, so the wrap is the only source left, and it
    // was made with the recovery secret overwritten here.
    runTask(s.store->write(QString::fromLatin1(devicekeys::kRecoveryKey), tss::b64e(tss::randomBytes(32))));
    QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError, runTask(keysets::keysetSecret(*s.keys, first.keyset, 2)));
}

void KeysetsTest::rotationStopsOnAnItemThatDoesNotOpen() {
    Subject s(2);
    const QJsonObject message = s.newMessage({});
    const keysets::Outcome first = s.protect(message);
    QJsonObject item = runTask(s.keys->items(first.keyset)).at(0);
    // The wrap is well formed and names the right key set and item, but it was made under a random
    // secret. So it is the authentication that fails, not the parsing.
    item.insert("wrapped_key", tss::wrapContentKey(tss::randomScalar(), first.keyset, message.value("id").toString(),
                                                   tss::randomBytes(32)));
    // Replaces the item list so that the rotation reads the damaged item in place of the stored
    // one.
    s.fake.replyJson("GET", "/v1/bequora/keys/keysets/{id}/items", 200, QJsonArray{item});
    QVERIFY_THROWS_EXCEPTION(
        tss::AuthenticationError,
        runTask(keysets::rotateKeyset(*s.keys, s.me, s.keyset(first.keyset), QStringLiteral("x"))));
    // Only the first seal's document was sent. The items have to be re-wrapped before the new
    // version goes out, because publishing first would retire the only version whose secret opens
    // them.
    QCOMPARE(s.published().size(), 1);
}

void KeysetsTest::protectAgainstTheStandInsOwnSetup() {
    // The stand-in's played devices show their true codes, and its setup's services
    // block is signed by the custodian key it lists: date terms seal with a time-lock
    // holder first, and its played devices release shares that rebuild the secret.
    Subject s(0, false);
    // Added through the API, because with scripting off the Subject's own steward list plays no
    // part. For the same reason stewardKeys() is of no use here, and the shares are obtained
    // through a rehearsal request below.
    for (int i = 0; i < 2; ++i)
        runTask(s.story->addSteward(QJsonObject{{"name", QStringLiteral("Steward %1").arg(i + 1)}}));
    const QJsonObject message =
        s.newMessage({{"trigger_type", "on_date"}, {"release_date", "2031-02-03"}, {"require_release", false}});
    const keysets::Outcome done = s.protect(message);
    QVERIFY(done.notices.isEmpty());
    const QJsonObject doc = s.published().at(0);
    QCOMPARE(doc.value("shares").toArray().at(0).toObject().value("holder_type").toString(),
             QStringLiteral("timelock"));

    // A key pair made for this one request. Released shares are sealed to its public half, and the
    // binding ties that key and the key set to this device.
    const tss::XKeys ephemeral = tss::XKeys::generate();
    const QString requestId = runTask(s.keys->startRehearsal(done.keyset, tss::b64e(ephemeral.pub),
                                                             requestBinding(s.me, done.keyset, ephemeral.pub)))
                                  .value("request_id")
                                  .toString();
    const QJsonObject request = runTask(s.keys->request(requestId));
    QList<tss::Share> shares;
    for (const QJsonValue &v : request.value("shares").toArray()) {
        const QJsonObject entry = v.toObject();
        // Unlike the share documents in openAndRebuild(), the plaintext of a released share is
        // just the base64 text of its value, and the context is taken from the entry.
        const QByteArray y =
            tss::unseal(ephemeral, entry.value("sealed").toObject(), entry.value("context").toString());
        shares.append(tss::Share{entry.value("index").toInt(), tss::scalarDecode(tss::b64d(QString::fromUtf8(y)))});
    }
    QList<QByteArray> commitments;
    for (const QJsonValue &c : request.value("commitments").toArray()) commitments.append(tss::b64d(c.toString()));
    QCOMPARE(tss::reconstruct(shares, 2, commitments), s.secretOf(done.keyset, 1));
}

void KeysetsTest::custodianKeysArePinned() {
    Subject s(2);
    // The first fetch pins what the service lists; later answers are measured against that pin.
    const auto first = runTask(trustedCustodians(*s.keys));
    QCOMPARE(first.keys(), QStringList{s.custodianId});
    QCOMPARE(first.value(s.custodianId), s.custodian.pub);

    // A key added later is reported, not trusted; the pinned one stays.
    const tss::EdKeys other = tss::EdKeys::fromSeed(tss::randomBytes(32));
    // The scripted reply reads this list on each request, so the next fetch already sees the
    // second key.
    s.listedCustodians.append(QJsonObject{{"key_id", "cust-2"}, {"ed25519_pub", tss::b64e(other.pub)}});
    const CustodianTrust trust = runTask(custodianTrust(*s.keys));
    QCOMPARE(trust.trusted.keys(), QStringList{s.custodianId});
    QCOMPARE(trust.untrusted.keys(), QStringList{QStringLiteral("cust-2")});
    QVERIFY(trust.untrusted.value("cust-2").contains(QStringLiteral("\"cust-2\"")));

    // Pins are per API origin: another origin pins its own keys.
    FakeService elsewhere;
    elsewhere.replyJson(
        "GET", kCustodianPath, 200,
        QJsonObject{{"keys", QJsonArray{QJsonObject{{"key_id", "cust-9"}, {"ed25519_pub", tss::b64e(other.pub)}}}}});
    // Any token will do, because this server's reply is scripted. The secure store is the same as
    // before, so only the origin can keep the two sets of pins apart.
    TrackBApi otherApi(QStringLiteral("t"), QUrl(elsewhere.baseUrl()));
    QCOMPARE(runTask(trustedCustodians(otherApi)).keys(), QStringList{QStringLiteral("cust-9")});
    // Pinning for the other origin must not overwrite the first one's pins, and "cust-2" is still
    // not trusted even though the service goes on listing it.
    QCOMPARE(runTask(trustedCustodians(*s.keys)).keys(), QStringList{s.custodianId});
}

void KeysetsTest::changedCustodianKeyIsRefused() {
    Subject s(2);
    runTask(trustedCustodians(*s.keys)); // pinned
    // The service now signs the setup with another key under the same id.
    s.custodian = tss::EdKeys::fromSeed(tss::randomBytes(32));
    // The list is changed along with the signing key, so the service's answers agree with each
    // other and the signature matches the listed key. Only the earlier pin can show that the key
    // was replaced.
    s.listedCustodians =
        QJsonArray{QJsonObject{{"key_id", s.custodianId}, {"ed25519_pub", tss::b64e(s.custodian.pub)}}};
    const QJsonObject message =
        s.newMessage({{"trigger_type", "on_date"}, {"release_date", "2031-02-03"}, {"require_release", false}});
    QCOMPARE(failureOf<StateError>(keysets::protectMessage(*s.keys, s.me, message, QString())),
             kCustodianKeyChangedText);
    QCOMPARE(s.fake.count("POST", "/v1/bequora/keys/keysets"), 0);
    // Terms that need no time-lock key are sealed as before.
    const QJsonObject plain = s.newMessage({});
    QCOMPARE(s.protect(plain).version, 1);
}

void KeysetsTest::unsignedTimelockIsRefused() {
    Subject s(2);
    s.signServices = false;
    const QJsonObject message =
        s.newMessage({{"trigger_type", "on_date"}, {"release_date", "2031-02-03"}, {"require_release", false}});
    QCOMPARE(failureOf<StateError>(keysets::protectMessage(*s.keys, s.me, message, QString())),
             QStringLiteral("The time-lock key is not signed by your Bequora custodian."));
    // A signature by a key that is not the custodian's is refused the same way.
    s.signServices = true;
    s.custodian = tss::EdKeys::fromSeed(tss::randomBytes(32));
    // Clears the pins so that the newly listed key can be pinned. A pin left from the first
    // attempt would differ from it, and the refusal would then be about a changed key instead of a
    // wrong signature.
    runTask(s.store->remove(QString::fromLatin1(devicekeys::kCustodiansKey)));
    // Lists a random key whose seed is not kept, so the signature made in setup() cannot match the
    // listed key.
    s.listedCustodians = QJsonArray{QJsonObject{
        {"key_id", s.custodianId}, {"ed25519_pub", tss::b64e(tss::EdKeys::fromSeed(tss::randomBytes(32)).pub)}}};
    QCOMPARE(failureOf<StateError>(keysets::protectMessage(*s.keys, s.me, message, QString())),
             QStringLiteral("The time-lock key is not signed by your Bequora custodian."));
    // Covers both attempts: neither got as far as creating a key set.
    QCOMPARE(s.fake.count("POST", "/v1/bequora/keys/keysets"), 0);
}

// Gives the tests a QCoreApplication, which Qt's event loop and networking need, without asking
// for a display. The moc file is included below because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(KeysetsTest)
#include "tst_keysets.moc"
