// The release authorisation check: every refusal in its order (a later check is never
// reached once an earlier one refuses), the edges of its times, the terms of each kind,
// the audit chain; malformed payloads; an authorisation without a nonce; a custodian
// key that changed, named in the refusal; sealing the share to the requester; used
// nonces kept in the secure store across a reopened store and dropped once expired,
// and a nonce held after a failed post usable again for its requester's key only.

#include "keys/crypto/tss.h"
#include "keys/device/custodian_trust.h"
#include "keys/device/release_authorisation.h"
#include "steward_fixture.h"
#include "support/doubles/test_secure_store.h"

#include <QTest>

#include <memory>

using namespace stewardtest;
using testsupport::runTask;

namespace {

// These texts are compared in full with what checkAuthorization returns, including the typographic
// apostrophes, so a wording changed there has to be changed here too.
const QString kNotSigned = QStringLiteral("The authorization is not signed by your Bequora custodian.");
const QString kOtherBequora = QStringLiteral("The authorization is for a different bequora.");
const QString kOtherVersion =
    QStringLiteral("The authorization names a different key version than the share you hold.");
const QString kUsed = QStringLiteral("This authorization was already used.");
const QString kExpired = QStringLiteral("The authorization has expired.");
const QString kWaiting = QStringLiteral("The waiting period has not ended.");
const QString kOtherPerson = QStringLiteral("The authorization is for a different person.");
const QString kReason = QStringLiteral("The subject did not allow release for this reason.");
const QString kOutstanding = QStringLiteral("An objection or check-in is outstanding.");
const QString kLifeEvent = QStringLiteral("A different life event was attested.");
const QString kDate = QStringLiteral("The date does not match the subject’s terms.");
const QString kPolicy = QStringLiteral("The release policy does not match the one the subject locked into your share.");
const QString kPractice = QStringLiteral("Only practice keys are released in a rehearsal.");
const QString kUnknown = QStringLiteral("Unknown authorization.");
const QString kHistory = QStringLiteral("The bequora’s history does not match what your device saw before.");

// The default window lasts 24 hours and kNow lies 12 hours from either end, so a row that leaves
// the times alone passes both time checks.
const QString kNotBefore = QStringLiteral("2030-01-01T00:00:00+00:00");
const QString kExpiresAt = QStringLiteral("2030-01-02T00:00:00+00:00");
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2030-01-01T12:00:00Z"), Qt::ISODate);

// The number of events must agree with the count of 2 in Fixture::payload(). Each call builds a
// new array, so a test can alter its copy while the signed head still describes the unaltered
// events.
QJsonArray auditEvents() {
    return QJsonArray{QJsonObject{{"at", "2029-01-01T00:00:00Z"}, {"actor", "subject"}, {"action", "keyset.created"}},
                      QJsonObject{{"at", "2029-06-01T00:00:00Z"},
                                  {"actor", "service"},
                                  {"action", "release.requested"},
                                  {"detail", QJsonObject{{"reason", "death"}}}}};
}

// Folds the events into one hash: the start value goes in with the first event, that result with
// the second, and so on. The head thus depends on the content and order of the events; an empty
// array gives the start value itself.
QString auditHead(const QJsonArray &events) {
    QString h = QString::fromLatin1(tss::auditChainStart);
    for (const QJsonValue &e : events) h = tss::auditEventHash(h, e.toObject());
    return h;
}

// Supplies an authorisation and an opened share that fit each other, so that a test can spoil one
// thing at a time. The keys are drawn anew for each instance; token and trusted keys must
// therefore come from the same Fixture.
struct Fixture {
    tss::EdKeys custodian = tss::EdKeys::fromSeed(tss::randomBytes(32));
    // Makes well-formed signatures with a key that is absent from `trusted`.
    tss::EdKeys stranger = tss::EdKeys::fromSeed(tss::randomBytes(32));
    tss::XKeys requester = tss::XKeys::generate();
    // Members are initialised in declaration order, so `custodian` has to stay above this line,
    // which reads its public key.
    QMap<QString, QByteArray> trusted{{QStringLiteral("c1"), custodian.pub}};

    // Passes all checks at kNow against opened(releaseTerms()). Record, key set and key version
    // repeat the values in opened() and must be changed together with them.
    QJsonObject payload() const {
        return QJsonObject{{"typ", "bequora-release-auth"},
                           {"custodian", "c1"},
                           {"record", "rec-1"},
                           {"keyset", "ks-1"},
                           {"key_version", 2},
                           {"nonce", "n-1"},
                           {"expires_at", kExpiresAt},
                           {"not_before", kNotBefore},
                           {"requester_pub", tss::b64e(requester.pub)},
                           {"kind", "release"},
                           {"reason", "death"},
                           {"no_objection", true},
                           {"no_checkin", true},
                           {"audit", QJsonObject{{"count", 2}, {"head", auditHead(auditEvents())}}}};
    }

    // Signs the payload exactly as handed in. Changes merged in beforehand are covered by the
    // signature, so a refusal comes from the changed field and not from a broken signature.
    QJsonObject token(const QJsonObject &p, const tss::EdKeys &signer) const {
        return QJsonObject{{"payload", p}, {"sig", signer.sign(p)}};
    }

    // The share's index 2 is separate from the key version, which also happens to be 2; the
    // sealing context further down uses the index.
    static OpenedShare opened(const QJsonObject &terms) {
        return OpenedShare{QJsonObject{{"record", "rec-1"}, {"keyset", "ks-1"}, {"version", 2}, {"terms", terms}},
                           tss::Share{2, tss::BigInt(12345)}};
    }
};

// Merges the top level only: a nested object such as `audit` replaces the old one whole, so a row
// has to spell out both count and head. `base` is a copy, and the caller's object stays as it was.
QJsonObject merged(QJsonObject base, const QJsonObject &changes) {
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        // Null means "leave this field out", so a literal null cannot be put into a payload this
        // way.
        if (it.value().isNull()) base.remove(it.key());
        else base.insert(it.key(), it.value());
    }
    return base;
}

} // namespace

// The table-driven tests hand checkAuthorization all its inputs, the time and the used nonces
// included; the nonce tests go through the secure store instead. Qt Test calls init() and
// cleanup() around each test function and each data row.
class ReleaseAuthorisationTest : public QObject {
    Q_OBJECT

private slots:
    // A new store for each run keeps nonces remembered by one test from counting as used in the
    // next.
    void init() {
        store = std::make_shared<platform::TestSecureStore>();
        platform::SecureStore::setInstance(store);
    }
    // Runs after a failed test as well, and also lets go of the second store that the reopening
    // test installs.
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    void refusalsInTheirOrder_data() {
        QTest::addColumn<QJsonObject>("changes"); // merged into the payload; null removes
        QTest::addColumn<QJsonObject>("terms");
        // Selects what the payload changes cannot express: signer, clock, requester, used nonces,
        // listed keys or events. Empty means signed by the custodian, at kNow, for the right
        // requester. A new mode needs its own branch in the test function, since an unmatched name
        // runs like the empty one.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("refusal"); // empty: accepted

        const QJsonObject release = releaseTerms();
        // Expires a year before kNow while not_before has already passed, so of the two time
        // checks only expiry can refuse.
        const QJsonObject past{{"expires_at", "2029-01-01T00:00:00+00:00"}};
        QTest::newRow("acceptable") << QJsonObject{} << release << ""
                                    << "";

        // The signature would verify under c1's key, but the payload names c9. The key must be
        // looked up by the named id, not found by trying each trusted key.
        QTest::newRow("key id not trusted, signature valid for a trusted key")
            << QJsonObject{{"custodian", "c9"}} << release << "" << kNotSigned;
        QTest::newRow("signed by a key the device does not trust")
            << QJsonObject{} << release << "stranger" << kNotSigned;
        // The reason becomes "incapacity", which the release terms accept by themselves, so only
        // the signature check can catch the change.
        QTest::newRow("payload changed after signing") << QJsonObject{} << release << "tamper" << kNotSigned;
        QTest::newRow("not signed, and for another record")
            << QJsonObject{{"record", "rec-2"}} << release << "unsigned" << kNotSigned;
        // Token and signer are as in the "stranger" case; the entry for c1 in the untrusted map is
        // what turns the general refusal into the specific one.
        QTest::newRow("signed by the changed key of a pinned key id: named")
            << QJsonObject{} << release << "changedKey" << kCustodianKeyChangedText;
        // An entry in the untrusted map does not refuse by itself: a signature that verifies under
        // the pinned key still counts.
        QTest::newRow("signed by the pinned key although the service now lists another")
            << QJsonObject{} << release << "changedKeyPinnedSig"
            << "";

        QTest::newRow("another record, even when expired")
            << merged(past, {{"record", "rec-2"}}) << release << "" << kOtherBequora;
        QTest::newRow("another key set") << QJsonObject{{"keyset", "ks-2"}} << release << "" << kOtherBequora;
        // All other fields match, so this row shows that a validly signed document of another type
        // cannot stand in for an authorisation.
        QTest::newRow("another document type")
            << QJsonObject{{"typ", "bequora-share"}} << release << "" << kOtherBequora;
        QTest::newRow("another key version, even when the nonce was used")
            << QJsonObject{{"key_version", 1}} << release << "nonceUsed" << kOtherVersion;
        // The text "2" is not converted to the number 2.
        QTest::newRow("key version as text") << QJsonObject{{"key_version", "2"}} << release << "" << kOtherVersion;

        // A missing, empty or non-text nonce gets one refusal; without a usable nonce, a second
        // use could not be recognised.
        QTest::newRow("no nonce") << QJsonObject{{"nonce", QJsonValue::Null}} << release << "" << kNoNonceText;
        QTest::newRow("empty nonce") << QJsonObject{{"nonce", ""}} << release << "" << kNoNonceText;
        QTest::newRow("nonce a number") << QJsonObject{{"nonce", 7}} << release << "" << kNoNonceText;
        // The empty string is in the used set here, so getting kNoNonceText rather than kUsed
        // shows that the nonce's form is checked before the lookup.
        QTest::newRow("empty nonce, also among the used ones")
            << QJsonObject{{"nonce", ""}} << release << "emptyUsed" << kNoNonceText;
        QTest::newRow("nonce used before expiry") << QJsonObject{} << release << "nonceUsed" << kUsed;
        QTest::newRow("nonce used and expired: the nonce comes first") << past << release << "nonceUsed" << kUsed;
        // The end of the window is exclusive: at 2030-01-02T00:00:00 the authorisation is refused,
        // at 23:59:59 the day before it is accepted.
        QTest::newRow("exactly at expires_at") << QJsonObject{} << release << "atExpiry" << kExpired;
        QTest::newRow("a second before expires_at") << QJsonObject{} << release << "beforeExpiry"
                                                    << "";
        // The start is inclusive: accepted at not_before itself, refused one millisecond earlier.
        QTest::newRow("exactly at not_before") << QJsonObject{} << release << "atNotBefore"
                                               << "";
        QTest::newRow("before not_before") << QJsonObject{} << release << "beforeNotBefore" << kWaiting;
        // kNow is after the 2029 expiry and before the 2031 start, so both time checks would
        // refuse, and the text shows which runs first.
        QTest::newRow("expired and before not_before: expiry first")
            << QJsonObject{{"not_before", "2031-01-01T00:00:00+00:00"}, {"expires_at", "2029-01-01T00:00:00Z"}}
            << release << "" << kExpired;
        QTest::newRow("a time without zone is local time") << QJsonObject{} << release << "localExpiry" << kExpired;

        QTest::newRow("another requester") << QJsonObject{} << release << "otherRequester" << kOtherPerson;
        // The value "x" matches no key, so acceptance proves that the comparison is left out when
        // the caller passes no requester key.
        QTest::newRow("requester check skipped without a key")
            << QJsonObject{{"requester_pub", "x"}} << release << "noRequester"
            << "";

        QTest::newRow("release, default reasons: death") << QJsonObject{} << release << ""
                                                         << "";
        QTest::newRow("release, default reasons: incapacity") << QJsonObject{{"reason", "incapacity"}} << release << ""
                                                              << "";
        QTest::newRow("release, default reasons: other")
            << QJsonObject{{"reason", "travel"}} << release << "" << kReason;
        // An explicit list of reasons replaces the default: "incapacity" passed two rows above but
        // is refused here.
        QTest::newRow("release, death only: incapacity")
            << QJsonObject{{"reason", "incapacity"}}
            << QJsonObject{{"purpose", "release"}, {"reasons", QJsonArray{"death"}}} << "" << kReason;
        QTest::newRow("release against life-event terms")
            << QJsonObject{} << QJsonObject{{"purpose", "life_event"}, {"life_event", "wedding"}} << "" << kReason;
        QTest::newRow("objection raised") << QJsonObject{{"no_objection", false}} << release << "" << kOutstanding;
        // The flag must be present and true; silence counts as outstanding.
        QTest::newRow("check-in not stated")
            << QJsonObject{{"no_checkin", QJsonValue::Null}} << release << "" << kOutstanding;

        const QJsonObject wedding{{"purpose", "life_event"}, {"life_event", "wedding"}};
        QTest::newRow("life event matches")
            << QJsonObject{{"kind", "life_event"}, {"life_event", "wedding"}} << wedding << ""
            << "";
        QTest::newRow("life event differs")
            << QJsonObject{{"kind", "life_event"}, {"life_event", "graduation"}} << wedding << "" << kLifeEvent;

        const QJsonObject date{{"purpose", "date"}, {"not_before", kNotBefore}};
        QTest::newRow("date matches") << QJsonObject{{"kind", "date"}} << date << ""
                                      << "";
        // The payload's date is one day later than the date in the terms, and is still refused:
        // the two must agree, and a later date is not enough.
        QTest::newRow("date differs") << QJsonObject{{"kind", "date"}}
                                      << QJsonObject{{"purpose", "date"}, {"not_before", "2029-12-31T00:00:00+00:00"}}
                                      << "" << kDate;

        // Plan hash and stage number must both match; the two refused rows below change one of
        // them each.
        const QJsonObject stage{{"purpose", "policy_stage"}, {"policy_hash", "h1"}, {"stage", 2}};
        QTest::newRow("stage matches") << QJsonObject{{"kind", "stage"}, {"policy_hash", "h1"}, {"stage", 2}} << stage
                                       << ""
                                       << "";
        QTest::newRow("stage of another plan")
            << QJsonObject{{"kind", "stage"}, {"policy_hash", "h2"}, {"stage", 2}} << stage << "" << kPolicy;
        QTest::newRow("another stage") << QJsonObject{{"kind", "stage"}, {"policy_hash", "h1"}, {"stage", 3}} << stage
                                       << "" << kPolicy;

        // Keeps a rehearsal from releasing a real share: the terms locked into the share decide,
        // not the kind the token claims.
        QTest::newRow("rehearsal against release terms")
            << QJsonObject{{"kind", "rehearsal"}} << release << "" << kPractice;
        QTest::newRow("rehearsal of a practice key")
            << QJsonObject{{"kind", "rehearsal"}} << QJsonObject{{"purpose", "rehearsal"}} << ""
            << "";
        QTest::newRow("recovery needs no terms") << QJsonObject{{"kind", "recovery"}} << QJsonObject{} << ""
                                                 << "";
        QTest::newRow("unknown kind") << QJsonObject{{"kind", "whim"}} << release << "" << kUnknown;

        // The count is right, so only the comparison of heads can refuse.
        QTest::newRow("audit head differs, all else fine")
            << QJsonObject{{"audit", QJsonObject{{"count", 2}, {"head", QString(64, QLatin1Char('a'))}}}} << release
            << "" << kHistory;
        // The head is correct for the two events supplied, so the refusal has to come from the
        // count of 3.
        QTest::newRow("audit names more events than reported")
            << QJsonObject{{"audit", QJsonObject{{"count", 3}, {"head", auditHead(auditEvents())}}}} << release << ""
            << kHistory;
        QTest::newRow("audit events changed") << QJsonObject{} << release << "changedEvents" << kHistory;
    }
    void refusalsInTheirOrder() {
        QFETCH(QJsonObject, changes);
        QFETCH(QJsonObject, terms);
        QFETCH(QString, mode);
        QFETCH(QString, refusal);
        const Fixture f;
        const QJsonObject payload = merged(f.payload(), changes);
        QJsonObject token = f.token(payload, mode == "stranger" ? f.stranger : f.custodian);
        // Happens after signing and keeps the old signature, unlike the table's changes, which
        // were merged in before.
        if (mode == "tamper") token.insert("payload", merged(payload, {{"reason", "incapacity"}}));
        if (mode == "unsigned") token.remove("sig");

        QDateTime now = kNow;
        if (mode == "atExpiry") now = QDateTime::fromString(kExpiresAt, Qt::ISODate);
        if (mode == "beforeExpiry") now = QDateTime::fromString(kExpiresAt, Qt::ISODate).addSecs(-1);
        if (mode == "atNotBefore") now = QDateTime::fromString(kNotBefore, Qt::ISODate);
        if (mode == "beforeNotBefore") now = QDateTime::fromString(kNotBefore, Qt::ISODate).addMSecs(-1);
        // Writes kNow as local time without a zone, so expiry falls exactly on now. At UTC+2 the
        // text reads 14:00:00; taken as UTC it would lie two hours ahead and the token would pass.
        // On a machine set to UTC both readings agree.
        if (mode == "localExpiry") {
            const QString local = kNow.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            token = f.token(merged(payload, {{"expires_at", local}}), f.custodian);
        }

        std::optional<QString> requesterPub = tss::b64e(f.requester.pub);
        if (mode == "otherRequester") requesterPub = tss::b64e(tss::XKeys::generate().pub);
        if (mode == "noRequester") requesterPub.reset();

        // An unrelated used nonce is present in all rows, so the accepted ones also show that a
        // filled set does not refuse other nonces.
        QSet<QString> used{QStringLiteral("n-0")};
        if (mode == "nonceUsed") used.insert(QStringLiteral("n-1"));
        if (mode == "emptyUsed") used.insert(QString());

        // The service lists key id c1 with another key than the one this device pinned.
        QMap<QString, QString> untrusted;
        if (mode == "changedKey" || mode == "changedKeyPinnedSig")
            untrusted.insert(QStringLiteral("c1"), kCustodianKeyChangedText);
        // Both changed-key modes share the map entry above; only this one also swaps the signer.
        if (mode == "changedKey") token = f.token(payload, f.stranger);

        QJsonArray events = auditEvents();
        // The signed head was computed from a separate auditEvents() call, so it still describes
        // the old detail and the recomputed chain no longer fits.
        if (mode == "changedEvents")
            events[1] = merged(events[1].toObject(), {{"detail", QJsonObject{{"reason", "incapacity"}}}});

        const std::optional<QString> got =
            checkAuthorization(token, Fixture::opened(terms), f.trusted, events, requesterPub, used, now, untrusted);
        // No refusal becomes the empty string, which is how the table writes "accepted".
        QCOMPARE(got.value_or(QString()), refusal);
    }

    // Malformed fields must throw instead of yielding a refusal text: TypeFailure for a missing
    // value or one of the wrong type, FormatError for text that is no time.
    void malformedPayloadFails_data() {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QString>("kind");
        QTest::newRow("no expires_at") << QJsonObject{{"expires_at", QJsonValue::Null}} << "type";
        QTest::newRow("not_before a number") << QJsonObject{{"not_before", 5}} << "type";
        QTest::newRow("expires_at not a time") << QJsonObject{{"expires_at", "tomorrow"}} << "format";
        QTest::newRow("audit without count") << QJsonObject{{"audit", QJsonObject{{"head", "00"}}}} << "type";
        // JSON has a single number type, so a fraction has to be rejected explicitly where a whole
        // count is needed.
        QTest::newRow("audit count a fraction")
            << QJsonObject{{"audit", QJsonObject{{"count", 1.5}, {"head", "00"}}}} << "type";
        QTest::newRow("no audit") << QJsonObject{{"audit", QJsonValue::Null}} << "type";
    }
    void malformedPayloadFails() {
        QFETCH(QJsonObject, changes);
        QFETCH(QString, kind);
        const Fixture f;
        const QJsonObject token = f.token(merged(f.payload(), changes), f.custodian);
        // Passing no requester key and no used nonces leaves the malformed field as the only thing
        // wrong. The result is dropped, so a mere refusal without an exception fails the test.
        auto check = [&] {
            checkAuthorization(token, Fixture::opened(releaseTerms()), f.trusted, auditEvents(), std::nullopt, {},
                               kNow);
        };
        if (kind == "type") QVERIFY_THROWS_EXCEPTION(TypeFailure, check());
        else QVERIFY_THROWS_EXCEPTION(FormatError, check());
    }

    void sealedShareOpensOnlyUnderItsReleaseContext() {
        const tss::XKeys requester = tss::XKeys::generate();
        const OpenedShare opened = Fixture::opened(releaseTerms());
        const QJsonObject sealed = sealShareFor(opened, QStringLiteral("req-7"), requester.pub);
        // The context is built from the request id and the share's index, here 2; whoever opens
        // the share must rebuild the same text.
        const QByteArray plain = tss::unseal(requester, sealed, QStringLiteral("release|req-7|2"));
        QCOMPARE(QString::fromUtf8(plain), opened.share.encode());
        // The key is right and only the request id differs, so a share sealed for one request
        // cannot be opened as the answer to another.
        QVERIFY_THROWS_EXCEPTION(tss::AuthenticationError,
                                 tss::unseal(requester, sealed, QStringLiteral("release|req-8|2")));
        // An empty public key must stop the sealing with an exception.
        QVERIFY_THROWS_EXCEPTION(TypeFailure, sealShareFor(opened, QStringLiteral("req-7"), QByteArray()));
    }

    void usedNonceSurvivesAReopenedStoreUntilItExpires() {
        runTask(rememberReleaseNonce(QStringLiteral("n-1"), kExpiresAt));
        runTask(rememberReleaseNonce(QStringLiteral("n-old"), QStringLiteral("2029-01-01T00:00:00Z")));
        // An expiry that cannot be read keeps its nonce used for good: the entry is still there in
        // the last comparison, when n-1 has gone.
        runTask(rememberReleaseNonce(QStringLiteral("n-odd"), QStringLiteral("some day")));

        // The application restarts: a new store object over the same stored values.
        const QString kept = runTask(store->read(QString::fromLatin1(kUsedNoncesKey))).value();
        // Only the one stored string is carried over, so whatever the nonce functions need after a
        // restart has to be in it.
        auto reopened = std::make_shared<platform::TestSecureStore>();
        runTask(reopened->write(QString::fromLatin1(kUsedNoncesKey), kept));
        platform::SecureStore::setInstance(reopened);

        const QSet<QString> used = runTask(usedReleaseNonces(kNow));
        QCOMPARE(used, (QSet<QString>{QStringLiteral("n-1"), QStringLiteral("n-odd")}));
        const Fixture f;
        // The same token is accepted in the "acceptable" row; the nonce read back from the store
        // is the sole reason for the refusal.
        QCOMPARE(checkAuthorization(f.token(f.payload(), f.custodian), Fixture::opened(releaseTerms()), f.trusted,
                                    auditEvents(), std::nullopt, used, kNow)
                     .value_or(QString()),
                 kUsed);
        // The expired entry is gone from the store, the others stay.
        QCOMPARE(runTask(usedReleaseNonces(kNow)), used);
        // Looks at the raw stored text, because the returned set would leave out an expired nonce
        // even if it were still stored.
        QVERIFY(!runTask(reopened->read(QString::fromLatin1(kUsedNoncesKey))).value().contains("n-old"));
        // Once expired, it is dropped as well.
        QCOMPARE(runTask(usedReleaseNonces(QDateTime::fromString(kExpiresAt, Qt::ISODate))),
                 QSet<QString>{QStringLiteral("n-odd")});
    }

    // A post that failed leaves the nonce usable again for the key it was bound to, and
    // for that key only; a release that went out marks it used for every key.
    void nonceHeldAfterAFailedPostServesItsKeyOnly() {
        const QByteArray bound = tss::XKeys::generate().pub;
        const QByteArray other = tss::XKeys::generate().pub;
        runTask(rememberReleaseNonce(QStringLiteral("n-1"), kExpiresAt));
        // Holding replaces the entry that marked n-1 as used for every key with one tied to
        // `bound`.
        runTask(holdReleaseNonceFor(QStringLiteral("n-1"), kExpiresAt, bound));
        QCOMPARE(runTask(usedReleaseNonces(kNow, bound)), QSet<QString>{});
        QCOMPARE(runTask(usedReleaseNonces(kNow, other)), QSet<QString>{QStringLiteral("n-1")});
        // Asked without a key, a held nonce counts as used, which is the stricter answer.
        QCOMPARE(runTask(usedReleaseNonces(kNow)), QSet<QString>{QStringLiteral("n-1")});

        runTask(rememberReleaseNonce(QStringLiteral("n-1"), kExpiresAt)); // released on the retry
        // Remembering the nonce again ends the exception for `bound`; otherwise that key could use
        // it once more after a successful release.
        QCOMPARE(runTask(usedReleaseNonces(kNow, bound)), QSet<QString>{QStringLiteral("n-1")});
        // A held entry expires as a released one does.
        runTask(holdReleaseNonceFor(QStringLiteral("n-2"), QStringLiteral("2029-01-01T00:00:00Z"), bound));
        // Asked with `other` on purpose: a live n-2 held for `bound` would count as used for this
        // key, so its absence shows that it expired.
        QCOMPARE(runTask(usedReleaseNonces(kNow, other)), QSet<QString>{QStringLiteral("n-1")});
        QVERIFY(!runTask(store->read(QString::fromLatin1(kUsedNoncesKey))).value().contains("n-2"));
    }

private:
    // The same object that init() installs, kept here so that tests can read the stored text
    // directly. It still points to the first store after a test installs another.
    std::shared_ptr<platform::TestSecureStore> store;
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc include below has to
// stay because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ReleaseAuthorisationTest)
#include "tst_release_authorisation.moc"
