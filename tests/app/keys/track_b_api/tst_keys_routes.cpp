// The stand-in's keys routes, driven through the keys web client as the app drives
// them: a device registers and gets the safety code the device computes; the key setup
// lists the stewards' played devices with their keys and codes; key sets, versions,
// items and recovery wraps are stored and read back; a practice release is answered by
// the played devices, only when the request is bound to the requesting device, with
// shares that open and rebuild the secret, and its report completes the run.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/track_b_api.h"
#include "story/bequora_api.h"
#include "support/run_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using standin::FakeService;
using testsupport::runTask;

namespace {

// Runs the task to its end and turns the expected failure into its detail text, so a test can
// compare it with one QCOMPARE. Only ApiError is caught; another exception leaves the helper and
// fails the calling test.
QString apiErrorOf(QCoro::Task<void> task) {
    try {
        runTask(std::move(task));
    } catch (const ApiError &e) {
        return e.detail();
    }
    // A marker instead of an empty string, so a call that wrongly succeeds shows up as itself in
    // the failure output and can't be mistaken for an error with no detail.
    return QStringLiteral("<no ApiError>");
}

// Drops a task's result so that calls returning a value fit apiErrorOf, which takes only
// Task<void>. An exception from the inner task is rethrown at the co_await and so still reaches
// apiErrorOf. Calls that already return Task<void>, such as addItem and publishVersion, are passed
// without it.
template <typename T>
QCoro::Task<void> ignored(QCoro::Task<T> task) {
    co_await std::move(task);
}

// A signed-in account on the stand-in with its two clients.
struct Session {
    // Declared first, so it is destroyed last: the two clients, which talk to its address, go
    // before the service does.
    FakeService fake;
    QString token;
    // The clients are held by pointer because they need the token and base URL, which exist only
    // once the constructor body has run. Both use the same token, so stewards and messages made
    // through the story client belong to the account the keys client reads.
    std::unique_ptr<TrackBApi> keys;
    std::unique_ptr<BequoraApi> story;

    Session() {
        const auto &account = fake.standIn().createAccount(QStringLiteral("Ada"), QStringLiteral("ada@example.org"),
                                                           QStringLiteral("secret-pass"));
        token = fake.standIn().issueToken(account.userId);
        keys = std::make_unique<TrackBApi>(token, QUrl(fake.baseUrl()));
        story = std::make_unique<BequoraApi>(token, QUrl(fake.baseUrl()));
    }

    // Adds the stewards one after another, named from 1: a count of 3 gives "Steward 1" to
    // "Steward 3". The practice release test relies on these names lining up with share indexes.
    void addStewards(int count) {
        for (int i = 0; i < count; ++i)
            runTask(story->addSteward(QJsonObject{{"name", QStringLiteral("Steward %1").arg(i + 1)}}));
    }
};

// A key-set version document whose shares are sealed to the setup's stewards' first
// devices, as the subject's device publishes it.
QJsonObject versionDocument(const QJsonObject &setup, const QString &keyset, int version, const tss::BigInt &secret,
                            int k, const tss::EdKeys &subject) {
    const QJsonArray stewards = setup.value("stewards").toArray();
    // One share per steward, with k of them enough to rebuild the secret: three stewards and k = 2
    // give three shares, of which two suffice. The steward count comes from the setup passed in,
    // so stewards must be added before that setup is read.
    const tss::Split split = tss::split(secret, k, int(stewards.size()));
    QJsonArray commitments;
    for (const QByteArray &c : split.commitments) commitments.append(tss::b64e(c));
    const QJsonObject terms{{"purpose", "release"}, {"reasons", QJsonArray{"death"}}};
    QJsonArray shares;
    // Shares are handed out by position: the steward at place i in the setup gets the share at
    // place i. The index sent with each entry is the share's own, and the later report uses it to
    // find the steward's name.
    for (qsizetype i = 0; i < stewards.size(); ++i) {
        const QJsonObject steward = stewards.at(i).toObject();
        const QJsonObject device = steward.value("devices").toArray().first().toObject();
        const tss::Share &share = split.shares.at(i);
        // The plain content of one share, which only the holder's device should read. It repeats
        // the key set, version, k, n, terms and a hash of the commitments, so a single opened
        // share can be checked against the version it claims to belong to.
        QJsonObject doc{{"typ", "bequora-share"},
                        {"record", setup.value("record")},
                        {"keyset", keyset},
                        {"version", version},
                        {"index", share.index},
                        {"y", share.encode()},
                        {"k", k},
                        {"n", int(stewards.size())},
                        {"commitments_hash", tss::commitmentsHash(split.commitments)},
                        {"terms", terms},
                        {"subject_pub", tss::b64e(subject.pub)}};
        // The argument is evaluated before the insert, so the signature is made over the document
        // while it has no "sig" field. Fields added after this step would not be covered by it.
        doc.insert("sig", subject.sign(doc));
        // Ties the sealed box to one place: key set ks_other, version 2, index 3 gives
        // "share|ks_other|2|3". The sealing and opening sides must build the same text, so a
        // change to the format has to be made on both.
        const QString context = QStringLiteral("share|%1|%2|%3").arg(keyset).arg(version).arg(share.index);
        shares.append(QJsonObject{{"index", share.index},
                                  {"holder_type", "steward"},
                                  {"steward_id", steward.value("steward_id")},
                                  {"device_id", device.value("id")},
                                  {"sealed", tss::seal(tss::b64d(device.value("x25519_pub").toString()),
                                                       QJsonDocument(doc).toJson(QJsonDocument::Compact), context)}});
    }
    // The outer document that publishVersion sends. The recovery wrap carries the version number
    // ("wrap-1", "wrap-2") so that a test can tell which version's wrap it reads back. The item
    // list starts empty; a caller that rotates a set with items replaces it with the rewrapped
    // keys.
    QJsonObject out{{"version", version},
                    {"k", k},
                    {"n", int(stewards.size())},
                    {"commitments", commitments},
                    {"terms", terms},
                    {"subject_device_id", QJsonValue::Null},
                    {"subject_sig", QStringLiteral("c2ln")},
                    {"shares", shares},
                    {"items", QJsonArray{}},
                    {"owner_recovery_wrap", QStringLiteral("wrap-%1").arg(version)},
                    {"reason", version == 1 ? QStringLiteral("initial") : QStringLiteral("steward_removed")}};
    // Only a version that replaces an earlier one carries a rotation notice; version 1 has nothing
    // to rotate from.
    if (version > 1)
        out.insert("rotation_notice", QJsonObject{{"typ", "bequora-rotation"}, {"new_version", version}, {"sig", "x"}});
    return out;
}

} // namespace

// Each test builds its own service, and a data-driven test builds one per row, so no account,
// device or key set carries over and the tests can run alone or in another order.
class KeysRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void registrationGivesTheDevicesOwnSafetyCode();
    // Qt Test finds this function by its _data suffix, calls it to fill the table and then runs
    // the test of the same name once per row. Renaming one without the other breaks the pair.
    void registrationRefusals_data();
    void registrationRefusals();
    void setupListsEachStewardsDevice();
    void keysetsVersionsAndItemsAreKeptAndReadBack();
    void practiceReleaseRebuildsTheSecret();
    void playedStewardsReleaseOnlyToABoundKey_data();
    void playedStewardsReleaseOnlyToABoundKey();
    void otherAreasAnswer();
    void signedOutIsRefused();
};

// Compares the service's safety code with one computed here from the raw public keys, then
// registers the same keys again to show that a repeat doesn't create a second device.
void KeysRoutesTest::registrationGivesTheDevicesOwnSafetyCode() {
    Session s;
    const tss::XKeys x = tss::XKeys::generate();
    const tss::EdKeys ed = tss::EdKeys::fromSeed(tss::randomBytes(32));
    const JsonMap body{{"x25519_pub", tss::b64e(x.pub)},
                       {"ed25519_pub", tss::b64e(ed.pub)},
                       {"label", "My device"},
                       {"platform", "linux"},
                       {"keystore", "file"}};
    const JsonMap first = runTask(s.keys->registerDevice(body));
    // The code is computed over the raw key bytes, X25519 first and Ed25519 second. The order is
    // part of the format: swapping the two gives different input.
    QCOMPARE(first.value("safety_code").toString(), tss::safetyCode(x.pub + ed.pub));
    QVERIFY(!first.value("id").toString().isEmpty());
    QCOMPARE(first.value("platform").toString(), QStringLiteral("linux"));
    QCOMPARE(first.value("keystore").toString(), QStringLiteral("file"));

    // The same body again must return the same id, and the setup read below must still list one
    // device, not two.
    const JsonMap again = runTask(s.keys->registerDevice(body));
    QCOMPARE(again.value("id"), first.value("id"));

    const JsonMap setup = runTask(s.keys->keySetup());
    const QJsonArray mine = setup.value("my_devices").toArray();
    QCOMPARE(mine.size(), 1);
    QCOMPARE(mine.at(0).toObject().value("x25519_pub").toString(), tss::b64e(x.pub));
}

void KeysRoutesTest::registrationRefusals_data() {
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("detail");
    // A key of the right length, used for the fields that a row does not test, so that each row
    // has just one fault and the expected message can come only from that field.
    const QString key = tss::b64e(QByteArray(32, '\x09'));
    // Four base64 characters hold 3 bytes, so this value fails on its length. The next row leaves
    // a key out altogether and expects the same wording: absent and wrong-sized keys are reported
    // alike.
    QTest::newRow("short X25519 key") << QJsonObject{{"x25519_pub", "AAAA"},
                                                     {"ed25519_pub", key},
                                                     {"label", "d"},
                                                     {"platform", "linux"},
                                                     {"keystore", "file"}}
                                      << QStringLiteral("\"x25519_pub\" must be a 32-byte key in base64url.");
    QTest::newRow("no Ed25519 key") << QJsonObject{{"x25519_pub", key},
                                                   {"label", "d"},
                                                   {"platform", "linux"},
                                                   {"keystore", "file"}}
                                    << QStringLiteral("\"ed25519_pub\" must be a 32-byte key in base64url.");
    QTest::newRow("no keystore") << QJsonObject{{"x25519_pub", key},
                                                {"ed25519_pub", key},
                                                {"label", "d"},
                                                {"platform", "linux"}}
                                 << QStringLiteral("\"keystore\" must be text.");
}

void KeysRoutesTest::registrationRefusals() {
    QFETCH(QJsonObject, body);
    QFETCH(QString, detail);
    Session s;
    QCOMPARE(apiErrorOf(ignored(s.keys->registerDevice(body))), detail);
}

void KeysRoutesTest::setupListsEachStewardsDevice() {
    Session s;
    s.addStewards(2);
    const JsonMap setup = runTask(s.keys->keySetup());
    QVERIFY(!setup.value("record").toString().isEmpty());
    QVERIFY(setup.value("threshold").isDouble());
    QVERIFY(setup.value("rotation_needed").isArray());
    QVERIFY(setup.value("holder_health").isArray());
    const QJsonArray stewards = setup.value("stewards").toArray();
    QCOMPARE(stewards.size(), 2);
    // Collects the device ids. A set drops duplicates, so two stewards sharing a device would
    // leave one entry and fail the size check after the loop.
    QSet<QString> seen;
    for (const QJsonValue &v : stewards) {
        const QJsonArray devices = v.toObject().value("devices").toArray();
        QCOMPARE(devices.size(), 1);
        const QJsonObject d = devices.at(0).toObject();
        const QByteArray xPub = tss::b64d(d.value("x25519_pub").toString());
        const QByteArray edPub = tss::b64d(d.value("ed25519_pub").toString());
        QCOMPARE(xPub.size(), 32);
        QCOMPARE(edPub.size(), 32);
        // Recomputed from the decoded keys in the same order as for a registered device, so played
        // devices follow the same rule as real ones.
        QCOMPARE(d.value("safety_code").toString(), tss::safetyCode(xPub + edPub));
        seen.insert(d.value("id").toString());
    }
    QCOMPARE(seen.size(), 2); // a device of its own per steward
    // The same devices on every read.
    QCOMPARE(runTask(s.keys->keySetup()).value("stewards"), setup.value("stewards"));

    // The services block is signed by the custodian key the service names.
    const QJsonObject services = setup.value("services").toObject();
    QCOMPARE(tss::b64d(services.value("payload").toObject().value("timelock").toString()).size(), 32);
    const QJsonObject custodian = runTask(s.keys->custodian()).value("keys").toArray().first().toObject();
    // The signature covers the payload object alone and sits beside it as "sig". Verification
    // takes the payload as received, so a changed value inside it, such as the timelock key, would
    // fail here.
    QVERIFY(tss::verifySig(tss::b64d(custodian.value("ed25519_pub").toString()), services.value("payload").toObject(),
                           services.value("sig").toString()));
}

// Follows one key set through its life: created at version 0, refused items, version 1, one item,
// then rotation to version 2. The steps build on each other, so their order can't be changed
// freely.
void KeysRoutesTest::keysetsVersionsAndItemsAreKeptAndReadBack() {
    Session s;
    s.addStewards(3);
    const JsonMap message = runTask(s.story->createMessage(
        QJsonObject{{"title", "For Maya"}, {"body_text", "Dear Maya"}, {"trigger_type", "on_release"}}));
    const QString messageId = message.value("id").toString();
    const JsonMap setup = runTask(s.keys->keySetup());
    const tss::EdKeys subject = tss::EdKeys::fromSeed(tss::randomBytes(32));

    const JsonMap created = runTask(
        s.keys->createKeyset(JsonMap{{"purpose", "release"}, {"message_id", messageId}, {"label", "For Maya"}}));
    const QString id = created.value("id").toString();
    // Zero means that no version is published yet. The refusal that follows depends on this state,
    // so the attempt to add an item must come before the first publishVersion.
    QCOMPARE(created.value("current_version").toInt(), 0);
    QCOMPARE(
        apiErrorOf(s.keys->addItem(
            id,
            JsonMap{{"item_type", "message"}, {"client_ref", messageId}, {"ciphertext", "c"}, {"wrapped_key", "w"}})),
        QStringLiteral("Publish a key version before adding items."));

    runTask(s.keys->publishVersion(id, versionDocument(setup, id, 1, tss::randomScalar(), 2, subject)));
    // A version must be exactly one above the current one. With version 1 stored, sending 1 again
    // is refused and the service asks for 2; the check on current_version further down shows that
    // the refused attempt changed nothing.
    QCOMPARE(apiErrorOf(s.keys->publishVersion(id, versionDocument(setup, id, 1, tss::randomScalar(), 2, subject))),
             QStringLiteral("Version 2 is expected."));
    // Unlike the refused attempt above, this item also names its message_id, which links it to the
    // story message whose readable text is checked below.
    runTask(s.keys->addItem(id, JsonMap{{"item_type", "message"},
                                        {"message_id", messageId},
                                        {"client_ref", messageId},
                                        {"ciphertext", "ct-1"},
                                        {"wrapped_key", "wk-1"}}));

    const JsonList sets = runTask(s.keys->keysets());
    QCOMPARE(sets.size(), 1);
    QCOMPARE(sets.at(0).value("current_version").toInt(), 1);
    QCOMPARE(sets.at(0).value("message_id").toString(), messageId);
    QCOMPARE(sets.at(0).value("terms").toObject().value("purpose").toString(), QStringLiteral("release"));
    // Not const, because the same variable is read again after the rotation to compare the wrapped
    // key.
    JsonList items = runTask(s.keys->items(id));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.at(0).value("client_ref").toString(), messageId);
    QCOMPARE(items.at(0).value("wrapped_key").toString(), QStringLiteral("wk-1"));
    QCOMPARE(runTask(s.keys->recoveryWrap(id)).value("owner_recovery_wrap").toString(), QStringLiteral("wrap-1"));
    // The readable copy on the service is gone.
    QCOMPARE(runTask(s.story->message(messageId)).value("body_text").toString(), QString());

    // A rotation rewraps the items and retires the first version's shares.
    QJsonObject v2 = versionDocument(setup, id, 2, tss::randomScalar(), 2, subject);
    // The rewrapped key is matched to its item by the message id, the value the item was added
    // with, and not by an id taken from a reply. Only the wrapped key is sent; the ciphertext
    // stays as it was, since a rotation changes the key's wrapping and not the content.
    v2.insert("items", QJsonArray{QJsonObject{{"item_id", messageId}, {"wrapped_key", "wk-2"}}});
    runTask(s.keys->publishVersion(id, v2));
    items = runTask(s.keys->items(id));
    QCOMPARE(items.at(0).value("wrapped_key").toString(), QStringLiteral("wk-2"));
    QCOMPARE(runTask(s.keys->recoveryWrap(id)).value("owner_recovery_wrap").toString(), QStringLiteral("wrap-2"));
    const QJsonArray health = runTask(s.keys->keySetup()).value("holder_health").toArray();
    // One entry for the key set, not one per version: after two publications only version 2 is
    // listed, with n = 3 for its three stewards.
    QCOMPARE(health.size(), 1);
    QCOMPARE(health.at(0).toObject().value("version").toInt(), 2);
    QCOMPARE(health.at(0).toObject().value("n").toInt(), 3);

    QCOMPARE(apiErrorOf(ignored(s.keys->items(QStringLiteral("ks_unknown")))), QStringLiteral("Key set not found."));
}

// Plays the requesting device from start to finish: publish a secret, ask for it with a one-time
// key, open the answered shares, rebuild the secret and report. The secret is kept locally, so the
// last comparison is against the real value.
void KeysRoutesTest::practiceReleaseRebuildsTheSecret() {
    Session s;
    s.addStewards(3);
    const JsonMap setup = runTask(s.keys->keySetup());
    const tss::EdKeys subject = tss::EdKeys::fromSeed(tss::randomBytes(32));
    const QString id =
        runTask(s.keys->createKeyset(JsonMap{{"purpose", "rehearsal"}, {"label", "Practice"}})).value("id").toString();
    const tss::BigInt secret = tss::randomScalar();
    runTask(s.keys->publishVersion(id, versionDocument(setup, id, 1, secret, 2, subject)));

    // The shares come back sealed to this key pair. Its private half stays here, and the same pair
    // must be kept until the shares are opened below.
    const tss::XKeys ephemeral = tss::XKeys::generate();
    // Signed with the same subject key that signed the shares in the version document. It names
    // both the key set and the ephemeral key, which links the request to this one release.
    const QJsonObject binding = tss::signRequestBinding(subject, tss::XKeys::generate().pub, id, ephemeral.pub);
    const QString requestId =
        runTask(s.keys->startRehearsal(id, tss::b64e(ephemeral.pub), binding)).value("request_id").toString();
    QVERIFY(!requestId.isEmpty());
    QCOMPARE(runTask(s.keys->rehearsals()).at(0).value("status").toString(), QStringLiteral("open"));

    const JsonMap request = runTask(s.keys->request(requestId));
    QCOMPARE(request.value("k").toInt(), 2);
    QCOMPARE(request.value("requester").toObject(), binding); // for the stewards' devices to check
    QList<QByteArray> commitments;
    // Taken from the service's reply and not from the local split, so the reconstruction also
    // tests that the commitments were stored and returned intact.
    for (const QJsonValue &c : request.value("commitments").toArray()) commitments.append(tss::b64d(c.toString()));
    QList<tss::Share> shares;
    for (const QJsonValue &v : request.value("shares").toArray()) {
        const QJsonObject entry = v.toObject();
        const int index = entry.value("index").toInt();
        // A released share has its own context, made of the request id and share index, which
        // differs from the "share|..." one used when publishing. It is built here independently
        // and compared first, so a mismatch is reported clearly before unsealing is tried.
        const QString context = QStringLiteral("release|%1|%2").arg(requestId).arg(index);
        QCOMPARE(entry.value("context").toString(), context);
        const QByteArray y = tss::unseal(ephemeral, entry.value("sealed").toObject(), context);
        // The opened bytes are base64url text and not the raw number, hence two steps: decode the
        // text to bytes, then the bytes to a scalar.
        shares.append(tss::Share{index, tss::scalarDecode(tss::b64d(QString::fromUtf8(y)))});
    }
    // All three devices answer although k = 2; the release does not stop at the threshold.
    QCOMPARE(shares.size(), 3);
    QCOMPARE(tss::reconstruct(shares, 2, commitments), secret);

    // The report completes the run with one result per part, named by its steward.
    runTask(s.keys->rehearsalReport(requestId, QJsonArray{QJsonObject{{"index", 1}, {"valid", true}},
                                                          QJsonObject{{"index", 3}, {"valid", false}}}));
    const JsonMap run = runTask(s.keys->rehearsals()).at(0);
    QCOMPARE(run.value("status").toString(), QStringLiteral("complete"));
    const QJsonArray result = run.value("state").toObject().value("result").toArray();
    QCOMPARE(result.size(), 2);
    QCOMPARE(result.at(0).toObject().value("steward").toString(), QStringLiteral("Steward 1"));
    QCOMPARE(result.at(0).toObject().value("valid"), QJsonValue(true));
    QCOMPARE(result.at(1).toObject().value("steward").toString(), QStringLiteral("Steward 3"));
    QCOMPARE(result.at(1).toObject().value("valid"), QJsonValue(false));
}

void KeysRoutesTest::playedStewardsReleaseOnlyToABoundKey_data() {
    // "change" names the one thing done wrong to the binding, and the test body matches it by
    // exact text, so a misspelt value would silently run the unchanged case. "released" is the
    // number of shares expected: 3 for a good binding, 0 otherwise.
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("released");
    QTest::newRow("bound") << "" << 3;
    QTest::newRow("binding names another ephemeral key") << "other ephemeral" << 0;
    QTest::newRow("binding for another key set") << "other keyset" << 0;
    QTest::newRow("binding altered after signing") << "altered" << 0;
    QTest::newRow("binding without signature") << "unsigned" << 0;
}

void KeysRoutesTest::playedStewardsReleaseOnlyToABoundKey() {
    QFETCH(QString, change);
    QFETCH(int, released);
    Session s;
    s.addStewards(3);
    const JsonMap setup = runTask(s.keys->keySetup());
    const tss::EdKeys subject = tss::EdKeys::fromSeed(tss::randomBytes(32));
    const QString id =
        runTask(s.keys->createKeyset(JsonMap{{"purpose", "rehearsal"}, {"label", "Practice"}})).value("id").toString();
    runTask(s.keys->publishVersion(id, versionDocument(setup, id, 1, tss::randomScalar(), 2, subject)));

    const tss::XKeys ephemeral = tss::XKeys::generate();
    // The binding may name a different key from the one sent with the request. Here the signature
    // itself is valid, so only a comparison of the two keys can tell the case apart.
    const QByteArray bound = change == "other ephemeral" ? tss::XKeys::generate().pub : ephemeral.pub;
    const QString keyset = change == "other keyset" ? QStringLiteral("ks_other") : id;
    QJsonObject binding = tss::signRequestBinding(subject, tss::XKeys::generate().pub, keyset, bound);
    // Replaced after signing, so the binding matches neither its signature nor the ephemeral key
    // sent with the request.
    if (change == "altered") binding.insert("ephemeral_pub", tss::b64e(tss::XKeys::generate().pub));
    if (change == "unsigned") binding.remove("sig");
    // Starting the run is expected to succeed in every row. A bad binding shows up as a request
    // without shares, not as an error from this call.
    const QString requestId =
        runTask(s.keys->startRehearsal(id, tss::b64e(ephemeral.pub), binding)).value("request_id").toString();
    QCOMPARE(runTask(s.keys->request(requestId)).value("shares").toArray().size(), released);
}

void KeysRoutesTest::otherAreasAnswer() {
    Session s;
    s.addStewards(1);
    const JsonMap features = runTask(s.keys->features());
    QCOMPARE(features.value("threshold_keys"), QJsonValue(true));
    // No key set has been published in this session, so there are no shares to list.
    QVERIFY(runTask(s.keys->stewardShares()).isEmpty());
    QVERIFY(runTask(s.keys->stewardPending()).value("custodian").isObject());

    const QString planId =
        runTask(
            s.keys->createPolicy(JsonMap{{"name", "Family"}, {"condition", QJsonObject{}}, {"stages", QJsonArray{}}}))
            .value("id")
            .toString();
    QCOMPARE(runTask(s.keys->policies()).size(), 1);
    runTask(s.keys->lockPolicy(planId));
    // The body is complete, so the refusal is due to the lock and not to a missing field.
    QCOMPARE(apiErrorOf(ignored(s.keys->updatePolicy(
                 planId, JsonMap{{"name", "X"}, {"condition", QJsonObject{}}, {"stages", QJsonArray{}}}))),
             QStringLiteral("This release plan is locked."));

    runTask(s.keys->setCodes(QStringLiteral("1234"), QStringLiteral("9876")));
    const JsonMap guards = runTask(s.keys->safeguards());
    QCOMPARE(guards.value("duress_code_set"), QJsonValue(true));
    // Searches the whole serialized reply, so the code would be found under whatever field it
    // appeared.
    QVERIFY(!QJsonDocument(guards).toJson().contains("9876")); // codes are never answered back

    const QString stewardId = runTask(s.story->addSteward(QJsonObject{{"name", "Ruth"}})).value("id").toString();
    const JsonList alternates = runTask(s.keys->setAlternates({stewardId}));
    // The account now has two stewards, "Steward 1" and Ruth, but only the one passed in comes
    // back as an alternate.
    QCOMPARE(alternates.size(), 1);
    QCOMPARE(alternates.at(0).value("name").toString(), QStringLiteral("Ruth"));

    // The package is a zip whose first entry is the record (its local file header first).
    QCOMPARE(runTask(s.keys->exportPackage(false)).left(4), QByteArray("PK\x03\x04", 4));
}

// Uses the service without an account and a client without a token. The exact wording is left
// open; the test asks only that an ApiError is raised.
void KeysRoutesTest::signedOutIsRefused() {
    FakeService fake;
    TrackBApi api(std::nullopt, QUrl(fake.baseUrl()));
    const QString detail = apiErrorOf(ignored(api.keySetup()));
    QVERIFY(detail != QStringLiteral("<no ApiError>"));
    // Shows that the request did reach the service, so the refusal is its answer and not the
    // client giving up before sending.
    QCOMPARE(fake.lastRequest().rawPath, QStringLiteral("/v1/bequora/keys/setup"));
}

// Runs the tests under a QCoreApplication, which gives the event loop without needing a display.
// The moc include after it is required because the Q_OBJECT class is declared in this .cpp and not
// in a header.
QTEST_GUILESS_MAIN(KeysRoutesTest)
#include "tst_keys_routes.moc"
