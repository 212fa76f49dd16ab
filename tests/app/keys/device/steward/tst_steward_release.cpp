// A steward's release against a scripted service: the share goes only to the ephemeral
// key that the requester's device signed for, the code to compare is computed here,
// custodian keys come only from this device's pins (a changed one is named), the key
// version is the held part's own, and a released authorisation is refused again, also
// after the application restarts with its secure store, also when the store could not
// be written after the share went out; a failed post leaves it usable for the same
// requester only.

#include "fake_service.h"
#include "keys/crypto/tss.h"
#include "keys/device/custodian_trust.h"
#include "keys/device/device_store.h"
#include "keys/device/release_authorisation.h"
#include "keys/device/request_binding.h"
#include "keys/device/steward_release.h"
#include "keys/track_b_api.h"
#include "steward_fixture.h"
#include "support/doubles/manual_clock.h"
#include "support/doubles/test_secure_store.h"

#include <QTest>

#include <memory>

using namespace stewardtest;
using standin::FakeService;
using standin::Reply;
using testsupport::runTask;

namespace {

// This path and the next are used both to script the fake service and to count the requests it
// received, so one constant keeps the two in step.
const QString kCustodianPath = QStringLiteral("/v1/bequora/trust/custodian");
const QString kReleasePath = QStringLiteral("/v1/bequora/keys/steward/release");
// Refusals are compared as whole strings, so rewording one of these messages in the release code
// fails the tests here.
const QString kUsed = QStringLiteral("This authorization was already used.");
const QString kNotSigned = QStringLiteral("The authorization is not signed by your Bequora custodian.");
const QString kNotBound = QStringLiteral("This request is not signed by the device that made it.");
const QString kOtherVersion =
    QStringLiteral("The authorization names a different key version than the share you hold.");

// One test's world: a scripted service, the steward, subject and requester devices, the
// requester's ephemeral key and two custodian keys. Member order matters: api takes its address
// from fake and scopedClock wraps clock, so fake and clock must be declared before them. The
// custodian script captures this, so a Scene has to stay where it was built.
struct Scene {
    FakeService fake{FakeService::Fallback::NotFound};
    TrackBApi api{QStringLiteral("t"), QUrl(fake.baseUrl())};
    DeviceIdentity steward = makeIdentity();
    DeviceIdentity subject = makeIdentity();
    DeviceIdentity requester = makeIdentity();
    tss::XKeys ephemeral = tss::XKeys::generate();
    tss::EdKeys custodian = tss::EdKeys::fromSeed(tss::randomBytes(32));
    tss::EdKeys added = tss::EdKeys::fromSeed(tss::randomBytes(32));
    // The custodian list as the service currently serves it. Tests change it after pinning to play
    // a service that adds or swaps a key.
    QJsonArray listed;
    tss::BigInt y = tss::randomScalar();
    // Noon on 2030-01-01 lies twelve hours after payload()'s "not_before" and twelve hours before
    // its "expires_at", so time is no reason for a refusal in these tests.
    platform::ManualClock clock{QDateTime::fromString(QStringLiteral("2030-01-01T12:00:00Z"), Qt::ISODate)};
    platform::ScopedService<platform::Clock> scopedClock{clock};

    Scene() {
        listed = QJsonArray{QJsonObject{{"key_id", "c1"}, {"ed25519_pub", tss::b64e(custodian.pub)}}};
        scriptCustodian();
        fake.replyJson("POST", kReleasePath, 200, QJsonObject{{"released", true}});
    }

    void scriptCustodian() {
        // The reply is built when a request arrives, so a change to listed shows up in the next
        // fetch without scripting the path again.
        fake.respond("GET", kCustodianPath, [this](const standin::ReceivedRequest &) {
            return Reply::json(200, QJsonObject{{"keys", listed}});
        });
    }

    // Only the custodian keys stay scripted; the test scripts the release's answers.
    void scriptReleaseAnew() {
        // This also drops the custodian script, and the fallback answers unscripted paths with not
        // found, so that script has to be put back straight away.
        fake.clearScripts();
        scriptCustodian();
    }

    // Returns the unsigned authorisation. Tests that need a variant change this object first and
    // sign it afterwards, so the signature covers the change and the refusal comes from the
    // changed field rather than from a broken signature.
    QJsonObject payload(const QString &custodianId = QStringLiteral("c1")) const {
        return QJsonObject{{"typ", "bequora-release-auth"},
                           {"custodian", custodianId},
                           {"record", "rec-1"},
                           {"keyset", "ks-1"},
                           {"key_version", 1},
                           {"nonce", "n-1"},
                           {"expires_at", "2030-01-02T00:00:00Z"},
                           {"not_before", "2030-01-01T00:00:00Z"},
                           {"requester_pub", tss::b64e(ephemeral.pub)},
                           {"kind", "release"},
                           {"reason", "death"},
                           {"no_objection", true},
                           {"no_checkin", true},
                           {"audit", QJsonObject{{"count", 0}, {"head", QString::fromLatin1(tss::auditChainStart)}}}};
    }

    // The key parts this device holds, as the service lists them: sh-2, part 2 of
    // version `version` of ks-1.
    QList<QJsonObject> held(int version = 1) const {
        // Both entries have index 2, so the index alone does not tell them apart. A request for
        // sh-2 must lead to version 1 of ks-1, not to version 4 of ks-0.
        return {QJsonObject{{"share_id", "sh-1"}, {"keyset", "ks-0"}, {"version", 4}, {"index", 2}},
                QJsonObject{{"share_id", "sh-2"}, {"keyset", "ks-1"}, {"version", version}, {"index", 2}}};
    }

    // Wraps a signed authorisation and a requester binding as the service would list them. The
    // sealed part stays version 1, index 2 whatever version the token names, which is what lets
    // the version tests create a mismatch. The safety code given here is made up, so a test can
    // tell it from the one computed on the device.
    QJsonObject request(const QJsonObject &token, const QJsonObject &binding) const {
        const QJsonObject doc = shareDocument(subject, "rec-1", "ks-1", 1, 2, y, releaseTerms());
        return QJsonObject{{"request_id", "req-1"},
                           {"share_id", "sh-2"},
                           {"keyset", "ks-1"},
                           {"share_index", 2},
                           {"profile_id", "prof-1"},
                           {"sealed_share", sealDocument(doc, steward.x.pub, "ks-1", 1, 2)},
                           {"token", token},
                           {"requester", binding},
                           {"ephemeral_pub", tss::b64e(ephemeral.pub)},
                           {"requester_safety_code", "111 111 111 111 111 111"}};
    }

    // Token, binding and listed field name the same ephemeral key. The nonce is fixed at n-1, so a
    // second call yields the same authorisation again, not a new one.
    QJsonObject goodRequest() const {
        const QJsonObject p = payload();
        return request(QJsonObject{{"payload", p}, {"sig", custodian.sign(p)}},
                       requestBinding(requester, "ks-1", ephemeral.pub));
    }

    // The same authorisation (same nonce) for another requester device and key.
    QJsonObject requestForAnotherKey() const {
        // The changed payload is signed again by the real custodian and bound by the other device,
        // so the request is consistent in itself. What remains to refuse it is the nonce n-1,
        // which was already used for another key.
        const DeviceIdentity other = makeIdentity();
        const tss::XKeys otherEphemeral = tss::XKeys::generate();
        QJsonObject p = payload();
        p.insert("requester_pub", tss::b64e(otherEphemeral.pub));
        QJsonObject r = request(QJsonObject{{"payload", p}, {"sig", custodian.sign(p)}},
                                requestBinding(other, "ks-1", otherEphemeral.pub));
        // request() filled in the scene's own ephemeral key. Left like that, the listed key would
        // differ from the bound one, and the refusal would be about the binding instead of the
        // nonce.
        r.insert("ephemeral_pub", tss::b64e(otherEphemeral.pub));
        return r;
    }

    // Carries no custodian entry, so a successful release shows that the custodian key did not
    // come from here.
    QJsonObject pending() const { return QJsonObject{{"requests", QJsonArray{}}, {"audit", QJsonObject{}}}; }

    QCoro::Task<PreparedRelease> prepare(QJsonObject request) {
        return prepareRelease(api, steward, pending(), request, held());
    }
};

} // namespace

class StewardReleaseTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before each test function and before each data row, so no pins or used
    // nonces carry over from one case to the next.
    void init() {
        store = std::make_shared<platform::TestSecureStore>();
        platform::SecureStore::setInstance(store);
    }
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    // Follows a release from start to end: prepare, check the code to compare, complete, open what
    // was posted, then try the same authorisation again with the old store and with a copied one.
    void releaseGoesToTheBoundRequesterOnce() {
        Scene s;
        const PreparedRelease prepared = runTask(s.prepare(s.goodRequest()));
        // The code is computed over the X key followed by the Ed key. The order of the two is part
        // of the result, so both sides must join them the same way.
        QCOMPARE(prepared.requester.safetyCode, tss::safetyCode(s.requester.x.pub + s.requester.ed.pub));
        QVERIFY(prepared.requester.safetyCode != QStringLiteral("111 111 111 111 111 111"));
        QCOMPARE(s.fake.count("POST", kReleasePath), 0); // nothing before the steward confirms

        runTask(completeRelease(s.api, prepared));
        QCOMPARE(s.fake.count("POST", kReleasePath), 1);
        // Read before the next prepare, whose own custodian request could otherwise become the
        // last one.
        const QJsonObject body = s.fake.lastRequest().json().toObject();
        QCOMPARE(body.value("request_id").toString(), QStringLiteral("req-1"));
        QCOMPARE(body.value("share_id").toString(), QStringLiteral("sh-2"));
        QCOMPARE(body.value("token_nonce").toString(), QStringLiteral("n-1"));
        QCOMPARE(body.value("confirmed_code"), QJsonValue(true));
        // Opening with the ephemeral private key shows whom the share was sealed for. The context
        // string joins the purpose, the request id and the share index, here "release|req-1|2",
        // and must match the one used for sealing.
        const QByteArray plain =
            tss::unseal(s.ephemeral, body.value("sealed_for_requester").toObject(), QStringLiteral("release|req-1|2"));
        QCOMPARE(QString::fromUtf8(plain), (tss::Share{2, s.y}.encode()));

        // Again from the same screen, and after a restart over the same store.
        QCOMPARE(failureOf<StateError>(s.prepare(s.goodRequest())), kUsed);
        // The restart is played by a second store that receives just the three persisted entries.
        // Taking value() of each read expects the first release to have written the used nonces,
        // the key set subjects and the custodian pins.
        auto reopened = std::make_shared<platform::TestSecureStore>();
        for (const char *key : {kUsedNoncesKey, kKeysetSubjectsKey, devicekeys::kCustodiansKey}) {
            const QString name = QString::fromLatin1(key);
            runTask(reopened->write(name, runTask(store->read(name)).value()));
        }
        platform::SecureStore::setInstance(reopened);
        QCOMPARE(failureOf<StateError>(s.prepare(s.goodRequest())), kUsed);
        // Still one post, so neither refused attempt sent anything.
        QCOMPARE(s.fake.count("POST", kReleasePath), 1);
    }

    // The first column names the branch that alters the request in the test body, and the second
    // is the exact refusal expected. The custodian rows differ in their message: a key the service
    // added or changed is named, while one found just in the pending object counts as not signed.
    void refusedBeforeAnythingIsSent_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("signed by a custodian key the service added after pinning: named")
            << "addedKey"
            << "The service lists a new custodian key \"c2\" that this device did not trust before; it is not "
               "trusted.";
        QTest::newRow("signed by a changed custodian key: named") << "changedKey" << kCustodianKeyChangedText;
        QTest::newRow("custodian key only in the pending object") << "pendingKey" << kNotSigned;
        QTest::newRow("authorisation for another ephemeral key")
            << "otherEphemeral" << QStringLiteral("The authorization is for a different person.");
        QTest::newRow("listed ephemeral key differs from the bound one") << "listedEphemeral" << kNotBound;
        QTest::newRow("no binding") << "noBinding" << kNotBound;
        QTest::newRow("binding for another key set") << "bindingKeyset" << kNotBound;
        QTest::newRow("binding's key swapped") << "swappedBinding" << kNotBound;
    }
    // Starts from the parts of a good request and spoils one aspect per row, so the refusal can be
    // traced to that aspect.
    void refusedBeforeAnythingIsSent() {
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        Scene s;
        // Pinning has to happen before the list is altered. Otherwise prepareRelease would make
        // the first contact itself and meet the added or changed key as part of the first list it
        // sees.
        runTask(trustedCustodians(s.api)); // c1 pinned on first contact
        QJsonObject p = s.payload();
        tss::EdKeys signer = s.custodian;
        QJsonObject binding = requestBinding(s.requester, "ks-1", s.ephemeral.pub);
        QJsonObject pending = s.pending();
        if (change == "addedKey") {
            s.listed.append(QJsonObject{{"key_id", "c2"}, {"ed25519_pub", tss::b64e(s.added.pub)}});
            p = s.payload(QStringLiteral("c2"));
            signer = s.added;
        } else if (change == "changedKey") {
            // The id c1 stays and the key behind it changes. The signature matches the key now
            // listed, so the refusal has to come from comparing with the pin.
            s.listed = QJsonArray{QJsonObject{{"key_id", "c1"}, {"ed25519_pub", tss::b64e(s.added.pub)}}};
            signer = s.added;
        } else if (change == "pendingKey") {
            pending.insert("custodian", QJsonObject{{"key_id", "c2"}, {"ed25519_pub", tss::b64e(s.added.pub)}});
            p = s.payload(QStringLiteral("c2"));
            signer = s.added;
        } else if (change == "otherEphemeral") {
            // Changed before signing, so the custodian's signature holds and the mismatch with the
            // bound key is what gets refused.
            p.insert("requester_pub", tss::b64e(tss::XKeys::generate().pub));
        } else if (change == "bindingKeyset") {
            // A genuine signature by the requester's device, but over ks-2, while the request is
            // for ks-1.
            binding = requestBinding(s.requester, "ks-2", s.ephemeral.pub);
        } else if (change == "swappedBinding") {
            // Swapped after the device signed the binding, so the signature no longer covers the
            // key it is shown with.
            binding.insert("ephemeral_pub", tss::b64e(tss::XKeys::generate().pub));
        }
        // Signing comes after the branches above so that it covers whatever they did to the
        // payload.
        QJsonObject request = s.request(QJsonObject{{"payload", p}, {"sig", signer.sign(p)}}, binding);
        // A plain string where the signed binding object belongs must be refused like a wrong
        // binding.
        if (change == "noBinding") request.insert("requester", QStringLiteral("rehearsal"));
        if (change == "listedEphemeral") request.insert("ephemeral_pub", tss::b64e(tss::XKeys::generate().pub));

        QCOMPARE(failureOf<StateError>(prepareRelease(s.api, s.steward, pending, request, s.held())), refusal);
        QCOMPARE(s.fake.count("POST", kReleasePath), 0);
    }

    // The version compared with the authorisation's is the held part's own: the one the
    // service lists for it, which its signed document must name too. The
    // authorisation's own "key_version" never decides under which version the part is
    // opened.
    void keyVersionIsTheHeldPartsOwn_data() {
        // An empty refusal means the part is expected to open. In the row with 9 authorised and 9
        // listed those two numbers agree, so the refusal there rests on the signed document, which
        // says version 1.
        QTest::addColumn<int>("authorised"); // the authorisation's "key_version"
        QTest::addColumn<int>("listed");     // the version the service lists for sh-2
        QTest::addColumn<QString>("form");   // how the version-1 part is held
        QTest::addColumn<QString>("refusal");
        QTest::newRow("version 9 authorised, version-1 part held") << 9 << 1 << "plain" << kOtherVersion;
        QTest::newRow("version 9 authorised, version-1 base part held") << 9 << 1 << "base" << kOtherVersion;
        QTest::newRow("version 9 authorised and listed, the document is version 1") << 9 << 9 << "base" << kNotHeldText;
        QTest::newRow("the request names a part this device does not hold") << 1 << 1 << "unlisted" << kNotHeldText;
        QTest::newRow("version 1 authorised, version-1 part held") << 1 << 1 << "base"
                                                                   << "";
    }
    void keyVersionIsTheHeldPartsOwn() {
        QFETCH(int, authorised);
        QFETCH(int, listed);
        QFETCH(QString, form);
        QFETCH(QString, refusal);
        Scene s;
        QJsonObject p = s.payload();
        p.insert("key_version", authorised);
        QJsonObject request = s.request(QJsonObject{{"payload", p}, {"sig", s.custodian.sign(p)}},
                                        requestBinding(s.requester, "ks-1", s.ephemeral.pub));
        // The retired version's part, as the service could hand it on under a newer
        // version: the document of version 1 with its base version named.
        if (form == "base")
            request.insert("sealed_share", QJsonObject{{"base", request.value("sealed_share")}, {"base_version", 1}});
        // held() lists sh-1 and sh-2, so sh-9 matches no part of this device.
        if (form == "unlisted") request.insert("share_id", "sh-9");
        // The task is created once and moved into whichever branch consumes it, since the rows
        // expect either a result or a failure.
        auto prepared = prepareRelease(s.api, s.steward, s.pending(), request, s.held(listed));
        if (refusal.isEmpty()) {
            QCOMPARE(runTask(std::move(prepared)).opened.metadata.value("version").toInt(), 1);
        } else {
            QCOMPARE(failureOf<StateError>(std::move(prepared)), refusal);
        }
        // Holds for the successful row too: preparing opens the part but posts nothing.
        QCOMPARE(s.fake.count("POST", kReleasePath), 0);
    }

    // Once the post succeeded the release is done: a store that cannot be written then
    // changes nothing, and the nonce was recorded before the post.
    void storeFailingAfterThePostReportsTheRelease() {
        Scene s;
        s.scriptReleaseAnew();
        // The store starts failing while the service is answering. The nonce has been written by
        // then, and a write after the answer fails. The handler uses the test's store member,
        // which is the instance installed by init.
        s.fake.respond("POST", kReleasePath, [this](const standin::ReceivedRequest &) {
            store->setFailing(true);
            return Reply::json(200, QJsonObject{{"released", true}});
        });
        const PreparedRelease prepared = runTask(s.prepare(s.goodRequest()));
        runTask(completeRelease(s.api, prepared)); // no failure
        QCOMPARE(s.fake.count("POST", kReleasePath), 1);
        // The store has to work again before the nonce can be read back and before the next
        // prepare uses it.
        store->setFailing(false);
        QVERIFY(runTask(store->read(QString::fromLatin1(kUsedNoncesKey))).value().contains(QStringLiteral("n-1")));
        // The same key is refused here, unlike after a failed post, because the service did accept
        // this release.
        QCOMPARE(failureOf<StateError>(s.prepare(s.goodRequest())), kUsed);
        QCOMPARE(failureOf<StateError>(s.prepare(s.requestForAnotherKey())), kUsed);
    }

    // A store that cannot record the nonce stops the release before anything is sent.
    void storeFailingBeforeThePostSendsNothing() {
        Scene s;
        // Prepared while the store still works, so the failure below belongs to completeRelease
        // and not to pinning during prepare.
        const PreparedRelease prepared = runTask(s.prepare(s.goodRequest()));
        store->setFailing(true);
        QVERIFY_THROWS_EXCEPTION(platform::SecureStoreFailure, runTask(completeRelease(s.api, prepared)));
        QCOMPARE(s.fake.count("POST", kReleasePath), 0);
    }

    // A post that failed may be retried for the same bound key, never for another.
    void failedPostKeepsTheAuthorisationForTheSameKeyOnly() {
        Scene s;
        s.scriptReleaseAnew();
        // The two replies are used in the order they are scripted: the first post gets 503, the
        // second 200.
        s.fake.replyDetail("POST", kReleasePath, 503, QStringLiteral("Try later"));
        s.fake.replyJson("POST", kReleasePath, 200, QJsonObject{{"released", true}});
        const PreparedRelease prepared = runTask(s.prepare(s.goodRequest()));
        QVERIFY_THROWS_EXCEPTION(ApiError, runTask(completeRelease(s.api, prepared)));
        // The failed attempt already tied nonce n-1 to the first ephemeral key, so a correctly
        // signed request for another key is refused.
        QCOMPARE(failureOf<StateError>(s.prepare(s.requestForAnotherKey())), kUsed);
        const PreparedRelease again = runTask(s.prepare(s.goodRequest()));
        runTask(completeRelease(s.api, again));
        // One failed and one successful post; the refused request for the other key added none.
        QCOMPARE(s.fake.count("POST", kReleasePath), 2);
        QCOMPARE(failureOf<StateError>(s.prepare(s.goodRequest())), kUsed);
    }

    // The payloads hold just the fields that the text depends on and carry no signature. An
    // unknown kind such as "whim" gets a neutral sentence that does not repeat the word.
    void reasonTextFollowsTheKind_data() {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("text");
        QTest::newRow("release")
            << QJsonObject{{"kind", "release"}, {"reason", "death"}}
            << "The waiting period ended with no objection and no check-in. Reason attested: death.";
        QTest::newRow("life event") << QJsonObject{{"kind", "life_event"}, {"life_event", "wedding"}}
                                    << "Stewards confirmed: wedding.";
        QTest::newRow("date") << QJsonObject{{"kind", "date"}} << "The date the subject chose has passed.";
        QTest::newRow("rehearsal") << QJsonObject{{"kind", "rehearsal"}}
                                   << "This is a practice run. Nothing real is opened.";
        QTest::newRow("recovery") << QJsonObject{{"kind", "recovery"}}
                                  << "The subject asked to recover their keys on a new device. Every steward was told.";
        // The apostrophe in the expected text is the typographic one, so a plain ASCII apostrophe
        // would not compare equal.
        QTest::newRow("stage") << QJsonObject{{"kind", "stage"}} << "A stage of the subject’s release plan is due.";
        QTest::newRow("other") << QJsonObject{{"kind", "whim"}} << "Release requested.";
    }
    void reasonTextFollowsTheKind() {
        QFETCH(QJsonObject, payload);
        QFETCH(QString, text);
        QCOMPARE(releaseReasonText(payload), text);
    }

private:
    // Shared with the installed SecureStore instance, so a test can make the store fail or read it
    // directly while the release code uses it.
    std::shared_ptr<platform::TestSecureStore> store;
};

// Supplies a main with a core application and no GUI. The moc include below it is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(StewardReleaseTest)
#include "tst_steward_release.moc"
