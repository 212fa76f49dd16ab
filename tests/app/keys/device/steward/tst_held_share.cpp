// Opening a held key part in each of its forms: the plain share document, a base with
// refresh deltas, an enrolled holder's parts; the subject's key pinned per key set on
// first contact; the version a part was signed for; refresh updates opened only under contexts computed here, from a
// participant, once each, and consistent with their sender's commitments.

#include "keys/crypto/tss.h"
#include "steward_fixture.h"
#include "support/doubles/test_secure_store.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace stewardtest;
using testsupport::runTask;

namespace {

const QString kRecord = QStringLiteral("rec-1");
const QString kKeyset = QStringLiteral("ks-1");

// The modulus for sums of share parts. Tests compare against values reduced by it, and L itself
// serves as the smallest scalar that must be refused.
tss::BigInt L() { return tss::groupOrder(); }

// The participants block of a held key part naming protocol p1 with the given senders.
QJsonObject protocolsOf(const QJsonArray &participants, const QJsonObject &commitments = {}) {
    QJsonObject p{{"participants", participants}};
    // With no commitments given, the key is left out altogether instead of being sent as an empty
    // object, so such a part makes no statement about commitments. When given, they are keyed by
    // the sender's index written as text, such as "2".
    if (!commitments.isEmpty()) p.insert("commitments", commitments);
    return QJsonObject{{"p1", p}};
}

} // namespace

// Each test builds a held key part with real sealing and signing, hands it to openShare and checks
// either the opened share or the failure text. Failures are read through failureOf, which catches
// only the exception type it is given: another type escapes and fails the test, and no exception
// at all gives "<no such failure>", which matches none of the expected texts. A slot ending in
// _data supplies the rows for the slot of the same name.
class HeldShareTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row, so pins written by one row
    // cannot decide the outcome of the next. Both identities are new each time as well.
    void init() {
        store = std::make_shared<platform::TestSecureStore>();
        // openShare takes no store argument; it finds its pins through this global instance, so
        // the double has to be installed before the first call.
        platform::SecureStore::setInstance(store);
        steward = makeIdentity();
        subject = makeIdentity();
    }
    // Runs after failed tests too, so the global instance does not carry over into the next one.
    void cleanup() { platform::SecureStore::setInstance(nullptr); }

    // Version and index differ here (3 and 2), so swapping them in the context would be noticed.
    void shareContextNamesKeysetVersionAndIndex() {
        QCOMPARE(shareContext(QStringLiteral("ks"), 3, 2), QStringLiteral("share|ks|3|2"));
    }

    // In the plain form the version and index asked for go into the context used for opening. The
    // part is sealed under "share|ks-1|2|3", so asking for version 1 or index 1 computes a
    // different context and authentication fails before the document can be read.
    void plainFormOpensOnlyForItsVersionAndIndex() {
        const tss::BigInt y = tss::randomScalar();
        const QJsonObject doc = shareDocument(subject, kRecord, kKeyset, 2, 3, y, releaseTerms());
        const QJsonObject held = sealDocument(doc, steward.x.pub, kKeyset, 2, 3);

        const OpenedShare opened = runTask(openShare(steward, held, kKeyset, 2, 3));
        QCOMPARE(opened.share.index, 3);
        QVERIFY(opened.share.y == y);
        // The metadata is the whole signed document except its signature, so the expected value is
        // made by removing "sig".
        QJsonObject expected = doc;
        expected.remove("sig");
        QCOMPARE(opened.metadata, expected);

        QVERIFY(failureOf<tss::AuthenticationError>(openShare(steward, held, kKeyset, 1, 3)).startsWith("Auth"));
        QVERIFY(failureOf<tss::AuthenticationError>(openShare(steward, held, kKeyset, 2, 1)).startsWith("Auth"));
        // Same context, different holder key: the sealing binds the part to its recipient as well
        // as to its version and index.
        const DeviceIdentity other = makeIdentity();
        QVERIFY(failureOf<tss::AuthenticationError>(openShare(other, held, kKeyset, 2, 3)).startsWith("Auth"));
    }

    // The version asked for is 4 in each row. With a null base version the base is sealed for that
    // same version; with base version 1 it is sealed and signed for 1, and the opener has to take
    // the context's version from "base_version".
    void baseFormAddsItsDeltas_data() {
        QTest::addColumn<QJsonValue>("baseVersion");
        QTest::addColumn<int>("sealedFor");
        QTest::addColumn<int>("deltaCount");
        QTest::addColumn<bool>("participantsBlock"); // the service also names the participants
        QTest::newRow("no base version, no deltas") << QJsonValue() << 4 << 0 << false;
        QTest::newRow("null base version") << QJsonValue(QJsonValue::Null) << 4 << 0 << false;
        QTest::newRow("base version 1, two deltas") << QJsonValue(1) << 1 << 2 << false;
        QTest::newRow("base version 1, two deltas of named participants") << QJsonValue(1) << 1 << 2 << true;
    }
    void baseFormAddsItsDeltas() {
        QFETCH(QJsonValue, baseVersion);
        QFETCH(int, sealedFor);
        QFETCH(int, deltaCount);
        QFETCH(bool, participantsBlock);
        // With two deltas the sum goes L-5, then +7 gives 2 after reduction, then +14 gives 16.
        // Without a reduction modulo L the comparison would fail.
        const tss::BigInt y = L() - tss::BigInt(5); // sums wrap around L
        const QJsonObject doc = shareDocument(subject, kRecord, kKeyset, sealedFor, 1, y, releaseTerms());
        QJsonObject held{{"base", sealDocument(doc, steward.x.pub, kKeyset, sealedFor, 1)}};
        if (!baseVersion.isUndefined()) held.insert("base_version", baseVersion);
        QJsonArray deltas;
        tss::BigInt expected = y;
        for (int s = 1; s <= deltaCount; ++s) {
            const tss::BigInt d = tss::BigInt(7 * s);
            // The context reads protocol, sender, receiving index: sender s addresses its delta to
            // index 1, the index opened below.
            deltas.append(sealScalar(steward.x.pub, d, QStringLiteral("refresh-delta|p1|%1|1").arg(s)));
            expected = (expected + d).mod(L());
        }
        // With no deltas the key is absent, not an empty array, so the opener must accept a base
        // on its own.
        if (deltaCount) held.insert("deltas", deltas);
        // Participants 1 and 2 are exactly the senders the loop used; a sender outside the list
        // would be refused.
        if (participantsBlock) held.insert("protocols", protocolsOf(QJsonArray{1, 2}));

        const OpenedShare opened = runTask(openShare(steward, held, kKeyset, 4, 1));
        QVERIFY(opened.share.y == expected);
        // The base form reports the version asked for, 4, even in the rows where the signed
        // document says 1.
        QCOMPARE(opened.metadata.value("version").toInt(), 4);
    }

    // The terms are replaced after signing but before sealing. The sealing therefore opens
    // normally, and the failure is a StateError from the signature check, not an
    // AuthenticationError.
    void changedDocumentFailsItsSignature() {
        QJsonObject doc = shareDocument(subject, kRecord, kKeyset, 1, 1, tss::BigInt(9), releaseTerms());
        doc.insert("terms", QJsonObject{{"purpose", "rehearsal"}});
        const QJsonObject held = sealDocument(doc, steward.x.pub, kKeyset, 1, 1);
        QCOMPARE(failureOf<StateError>(openShare(steward, held, kKeyset, 1, 1)),
                 QStringLiteral("Share signature does not verify"));
    }

    // The record id is the service's to choose; the key set's subject is not. Terms or a
    // share document for a key set already seen, under a new record id and signed by
    // another key, are refused.
    void subjectKeyIsPinnedPerKeyset_data() {
        QTest::addColumn<QString>("form");
        QTest::newRow("share document") << "plain";
        QTest::newRow("enrolled holder's terms") << "enrolled";
    }
    // The order matters: the genuine part must be opened first, because that first contact is what
    // pins the subject's key for ks-1.
    void subjectKeyIsPinnedPerKeyset() {
        QFETCH(QString, form);
        const QJsonObject first =
            sealDocument(shareDocument(subject, kRecord, kKeyset, 1, 1, tss::BigInt(1), releaseTerms()), steward.x.pub,
                         kKeyset, 1, 1);
        runTask(openShare(steward, first, kKeyset, 1, 1));

        // The same key set under a new record id, validly signed by another key: refused.
        const DeviceIdentity impostor = makeIdentity();
        // The record id is new too, so a pin kept under the old record id cannot be the cause of
        // the refusal; it has to come from the key set's pin.
        const QString newRecord = QStringLiteral("rec-new");
        QJsonObject forged;
        if (form == "plain") {
            // The document names the impostor's own public key and is signed with it, so its
            // signature verifies. It is also sealed correctly for version 1 and index 2, which
            // leaves the pin as the only ground for refusal.
            forged = sealDocument(shareDocument(impostor, newRecord, kKeyset, 1, 2, tss::BigInt(1), releaseTerms()),
                                  steward.x.pub, kKeyset, 1, 2);
        } else {
            const QJsonObject terms = termsDocument(newRecord, kKeyset, 1, releaseTerms());
            // An enrolled part has no share document. The subject's key arrives beside the signed
            // terms, so this branch checks that the pin covers that path as well.
            forged = QJsonObject{{"enrol", QJsonArray{sealScalar(steward.x.pub, 10, "refresh-enrol|p1|1")}},
                                 {"deltas", QJsonArray{}},
                                 {"signed_terms", terms},
                                 {"subject_sig", impostor.ed.sign(terms)},
                                 {"subject_pub", tss::b64e(impostor.ed.pub)},
                                 {"base_version", 1},
                                 {"protocols", protocolsOf(QJsonArray{1, 2})}};
        }
        QCOMPARE(failureOf<StateError>(openShare(steward, forged, kKeyset, 1, 2)), kSubjectChangedText);

        // Another key set has its own pin; the first one still opens.
        const QJsonObject otherKeyset = sealDocument(
            shareDocument(impostor, newRecord, QStringLiteral("ks-2"), 1, 1, tss::BigInt(1), releaseTerms()),
            steward.x.pub, QStringLiteral("ks-2"), 1, 1);
        // The same impostor and record id are accepted for ks-2, which had no pin yet. This shows
        // that pins are separate for each key set.
        runTask(openShare(steward, otherKeyset, QStringLiteral("ks-2"), 1, 1));
        // Opening the first part again shows that neither the refused attempt nor the pin for ks-2
        // replaced the pin of ks-1.
        runTask(openShare(steward, first, kKeyset, 1, 1));

        // The pins are in the secure store, so a new screen or run keeps them.
        const QString pins = runTask(store->read(QString::fromLatin1(kKeysetSubjectsKey))).value();
        QVERIFY(pins.contains(kKeyset) && pins.contains(QStringLiteral("ks-2")));
    }

    // A device that pinned subjects per record keeps that pin for a key set of the
    // record that it sees for the first time.
    void recordPinOfAnEarlierVersionStillHolds() {
        // Writes the per-record map directly, from record id to the subject's public key. The
        // store is otherwise empty, so ks-1 has no pin of its own when the forged part arrives.
        runTask(store->write(
            QString::fromLatin1(kSubjectsKey),
            QString::fromUtf8(
                QJsonDocument(QJsonObject{{kRecord, tss::b64e(subject.ed.pub)}}).toJson(QJsonDocument::Compact))));
        const DeviceIdentity impostor = makeIdentity();
        const QJsonObject forged =
            sealDocument(shareDocument(impostor, kRecord, kKeyset, 1, 1, tss::BigInt(1), releaseTerms()), steward.x.pub,
                         kKeyset, 1, 1);
        // The forged document uses the known record id and verifies under the impostor's key, so
        // only the record's pin can refuse it.
        QCOMPARE(failureOf<StateError>(openShare(steward, forged, kKeyset, 1, 1)), kSubjectChangedText);
        const QJsonObject genuine =
            sealDocument(shareDocument(subject, kRecord, kKeyset, 1, 1, tss::BigInt(1), releaseTerms()), steward.x.pub,
                         kKeyset, 1, 1);
        // Opening the genuine part after the refusal shows that the refused key was not pinned for
        // the key set on the way.
        runTask(openShare(steward, genuine, kKeyset, 1, 1));
    }

    // The version a part belongs to is the one its subject signed.
    void signedVersionMustBeTheSealedOne_data() {
        // "signedFor" goes into the document the subject signs. "sealedFor" goes into the sealing
        // context or "base_version", which the subject's signature does not cover. The two must
        // agree: a plain document signed for 2 but sealed for 3 decrypts and verifies, yet is
        // refused with kOtherVersionText.
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("signedFor");
        QTest::addColumn<int>("sealedFor");
        QTest::addColumn<QString>("failure"); // empty: opens, sealedVersion = sealedFor
        QTest::newRow("plain, the same") << "plain" << 3 << 3 << "";
        QTest::newRow("plain, document of another version") << "plain" << 2 << 3 << kOtherVersionText;
        QTest::newRow("base, the same") << "base" << 1 << 1 << "";
        QTest::newRow("base, document of another version") << "base" << 1 << 2 << kOtherVersionText;
        QTest::newRow("enrolled, the same") << "enrolled" << 2 << 2 << "";
        QTest::newRow("enrolled, terms of another version") << "enrolled" << 1 << 9 << kOtherVersionText;
    }
    void signedVersionMustBeTheSealedOne() {
        QFETCH(QString, form);
        QFETCH(int, signedFor);
        QFETCH(int, sealedFor);
        QFETCH(QString, failure);
        QJsonObject held;
        if (form == "enrolled") {
            // The enrolled form has no sealed document carrying a version, so here "sealedFor"
            // appears only as "base_version" and is compared with the version in the signed terms.
            const QJsonObject terms = termsDocument(kRecord, kKeyset, signedFor, releaseTerms());
            held = QJsonObject{{"enrol", QJsonArray{sealScalar(steward.x.pub, 10, "refresh-enrol|p1|1")}},
                               {"deltas", QJsonArray{}},
                               {"signed_terms", terms},
                               {"subject_sig", subject.ed.sign(terms)},
                               {"subject_pub", tss::b64e(subject.ed.pub)},
                               {"base_version", sealedFor},
                               {"protocols", protocolsOf(QJsonArray{1, 2})}};
        } else {
            const QJsonObject doc = shareDocument(subject, kRecord, kKeyset, signedFor, 1, 1, releaseTerms());
            // Sealed for "sealedFor" whatever the document says, so a mismatch gets past the
            // sealing and is caught by the version check.
            held = sealDocument(doc, steward.x.pub, kKeyset, sealedFor, 1);
            if (form == "base") held = QJsonObject{{"base", held}, {"base_version", sealedFor}};
        }
        // A plain part has no "base_version", so the version asked for must equal the sealed one
        // or it would not decrypt. The other forms are asked for 7, which no row uses as its
        // sealed version, so a result equal to "sealedFor" cannot have come from the caller.
        const int asked = form == "plain" ? sealedFor : 7; // the version the service lists
        if (failure.isEmpty()) {
            QCOMPARE(runTask(openShare(steward, held, kKeyset, asked, 1)).sealedVersion, sealedFor);
        } else {
            QCOMPARE(failureOf<StateError>(openShare(steward, held, kKeyset, asked, 1)), failure);
        }
    }

    // The share is the sum of all enrolment parts and deltas: 10 + 20 + 3 = 33. An enrolment
    // context names protocol and sender but no index, while the delta's context ends in 4, the
    // index being opened.
    void enrolledFormOpensWithTheSubjectsTerms() {
        const QJsonObject terms = termsDocument(kRecord, kKeyset, 2, releaseTerms());
        QJsonObject held{{"enrol", QJsonArray{sealScalar(steward.x.pub, 10, "refresh-enrol|p1|1"),
                                              sealScalar(steward.x.pub, 20, "refresh-enrol|p1|2")}},
                         {"deltas", QJsonArray{sealScalar(steward.x.pub, 3, "refresh-delta|p1|1|4")}},
                         {"signed_terms", terms},
                         {"subject_sig", subject.ed.sign(terms)},
                         {"subject_pub", tss::b64e(subject.ed.pub)},
                         {"base_version", 2},
                         {"protocols", protocolsOf(QJsonArray{1, 2})}};
        const OpenedShare opened = runTask(openShare(steward, held, kKeyset, 5, 4));
        QVERIFY(opened.share.y == tss::BigInt(33));
        // The terms document carries no index, so the 4 here is not something the subject signed.
        QCOMPARE(opened.share.index, 4);
        // The metadata is a selection from the signed terms plus the subject's key, without "typ",
        // "k", "n" or "commitments_hash". Its version is the signed 2, not the 5 asked for, unlike
        // the base form, which reports the version asked for.
        QCOMPARE(opened.metadata, (QJsonObject{{"record", kRecord},
                                               {"keyset", kKeyset},
                                               {"version", 2},
                                               {"terms", releaseTerms()},
                                               {"subject_pub", tss::b64e(subject.ed.pub)}}));
    }

    // Terms for another key set give the same text as a broken signature, although that signature
    // is valid over the document it came with. The opener thus refuses genuine terms that do not
    // belong to the key set asked for.
    void enrolledFormRefusals_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failure");
        const QString badTerms = QStringLiteral("The subject signature over these terms does not verify");
        QTest::newRow("terms changed after signing") << "terms" << badTerms;
        QTest::newRow("terms of another key set") << "keyset" << badTerms;
        QTest::newRow("another subject than the pinned one") << "subject" << kSubjectChangedText;
    }
    void enrolledFormRefusals() {
        QFETCH(QString, change);
        QFETCH(QString, failure);
        // This device already trusts the subject of the record.
        runTask(openShare(steward,
                          sealDocument(shareDocument(subject, kRecord, kKeyset, 1, 1, 1, releaseTerms()), steward.x.pub,
                                       kKeyset, 1, 1),
                          kKeyset, 1, 1));

        // Only the "subject" row signs with a new key. Its signature verifies and its key set
        // matches, so it gets as far as the pin set by the opening above.
        DeviceIdentity signer = change == "subject" ? makeIdentity() : subject;
        QJsonObject terms =
            termsDocument(kRecord, change == "keyset" ? QStringLiteral("ks-practice") : kKeyset, 1, releaseTerms());
        // Signed before the "terms" change below, so in that row the signature covers the old
        // purpose. In the "keyset" row it covers exactly the terms that are sent.
        const QString sig = signer.ed.sign(terms);
        if (change == "terms") terms.insert("terms", QJsonObject{{"purpose", "rehearsal"}});
        const QJsonObject held{{"enrol", QJsonArray{sealScalar(steward.x.pub, 10, "refresh-enrol|p1|1")}},
                               {"deltas", QJsonArray{}},
                               {"signed_terms", terms},
                               {"subject_sig", sig},
                               {"subject_pub", tss::b64e(signer.ed.pub)},
                               {"base_version", 1},
                               {"protocols", protocolsOf(QJsonArray{1, 2})}};
        QCOMPARE(failureOf<StateError>(openShare(steward, held, kKeyset, 1, 4)), failure);
    }

    // The upper bound is exclusive: L itself is refused instead of being reduced to 0. Its bytes
    // are written with intLe rather than through scalarText. The sealing and context are correct,
    // so the error comes from decoding the scalar.
    void deltaAtOrAboveLIsOutOfRange() {
        const QJsonObject doc = shareDocument(subject, kRecord, kKeyset, 1, 1, 1, releaseTerms());
        const QJsonObject held{{"base", sealDocument(doc, steward.x.pub, kKeyset, 1, 1)},
                               {"deltas", QJsonArray{tss::seal(steward.x.pub, tss::b64e(tss::intLe(L())).toUtf8(),
                                                               "refresh-delta|p1|1|1")}},
                               {"protocols", protocolsOf(QJsonArray{1, 2})}};
        QCOMPARE(failureOf<FormatError>(openShare(steward, held, kKeyset, 1, 1)),
                 QStringLiteral("scalar out of range"));
    }

    // Deltas addressed to index 1 by protocol p1 with participants [1, 2].
    void deltaContextRules_data() {
        // "ctx" is what the item claims and "sealedUnder" is what its encryption really binds.
        // They are equal except in the rows that expect "auth", which is a marker for an
        // AuthenticationError and not a message text.
        QTest::addColumn<QString>("ctx");         // the item's own "ctx"
        QTest::addColumn<QString>("sealedUnder"); // the context it was really sealed under
        QTest::addColumn<bool>("twice");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("participantsBlock"); // false: the held part names no participants
        const QString notAddressed = QStringLiteral("A key part update is not addressed to this key part.");
        QTest::newRow("for another index") << "refresh-delta|p1|2|3"
                                           << "refresh-delta|p1|2|3" << false << notAddressed << true;
        // This context ends in the right index, 1, and names a valid sender, so only the kind of
        // update at its start is wrong.
        QTest::newRow("a mask, not a delta") << "refresh-mask|p1|2|1"
                                             << "refresh-mask|p1|2|1" << false << notAddressed << true;
        QTest::newRow("sender not a participant")
            << "refresh-delta|p1|3|1"
            << "refresh-delta|p1|3|1" << false << "A key part update comes from outside its refresh round." << true;
        QTest::newRow("unknown protocol")
            << "refresh-delta|p9|2|1"
            << "refresh-delta|p9|2|1" << false << "A key part update comes from outside its refresh round." << true;
        // "02" would read as the number 2, a participant, but the spelling has to match too.
        // Otherwise one sender could appear under two different context texts.
        QTest::newRow("sender written oddly") << "refresh-delta|p1|02|1"
                                              << "refresh-delta|p1|02|1" << false << notAddressed << true;
        QTest::newRow("same sender twice")
            << "refresh-delta|p1|2|1"
            << "refresh-delta|p1|2|1" << true << "A key part update was delivered twice." << true;
        // The claimed context passes the address and sender rules, but the item was sealed for
        // index 3. Opening it under the claimed context therefore fails authentication, so
        // relabelling an update does not redirect it.
        QTest::newRow("sealed under another context than it names")
            << "refresh-delta|p1|2|1"
            << "refresh-delta|p1|2|3" << false << "auth" << true;
        // Without the participants block the context and once-per-sender rules still hold.
        QTest::newRow("no participants block, for another index")
            << "refresh-delta|p1|2|3"
            << "refresh-delta|p1|2|3" << false << notAddressed << false;
        QTest::newRow("no participants block, same sender twice")
            << "refresh-delta|p1|2|1"
            << "refresh-delta|p1|2|1" << true << "A key part update was delivered twice." << false;
        QTest::newRow("no participants block, sealed under another context")
            << "refresh-delta|p1|2|1"
            << "refresh-delta|p1|2|3" << false << "auth" << false;
    }
    void deltaContextRules() {
        QFETCH(QString, ctx);
        QFETCH(QString, sealedUnder);
        QFETCH(bool, twice);
        QFETCH(QString, failure);
        QFETCH(bool, participantsBlock);
        QJsonObject item = sealScalar(steward.x.pub, 5, sealedUnder);
        // Set after sealing, so the label can differ from the context the ciphertext is bound to.
        item.insert("ctx", ctx);
        QJsonArray deltas{item};
        // The very same item is delivered again. Adding it twice would count 5 two times and give
        // a wrong share, so the whole part is refused rather than the repeat being dropped.
        if (twice) deltas.append(item);
        const QJsonObject doc = shareDocument(subject, kRecord, kKeyset, 1, 1, 1, releaseTerms());
        QJsonObject held{{"base", sealDocument(doc, steward.x.pub, kKeyset, 1, 1)}, {"deltas", deltas}};
        if (participantsBlock) held.insert("protocols", protocolsOf(QJsonArray{1, 2}));
        if (failure == "auth")
            QVERIFY(failureOf<tss::AuthenticationError>(openShare(steward, held, kKeyset, 1, 1)).startsWith("Auth"));
        else QCOMPARE(failureOf<StateError>(openShare(steward, held, kKeyset, 1, 1)), failure);
    }

    // Commitments let the holder check a delta against the polynomial its sender committed to. A
    // refresh polynomial must be zero at 0, or adding its values would change the shared secret
    // instead of only the shares.
    void deltaMustMatchItsSendersCommitments_data() {
        QTest::addColumn<QString>("commitmentsOf");
        QTest::addColumn<bool>("opens");
        QTest::newRow("its own polynomial") << "own" << true;
        QTest::newRow("another polynomial") << "other" << false;
        QTest::newRow("a polynomial not zero at 0") << "nonzero" << false;
    }
    void deltaMustMatchItsSendersCommitments() {
        QFETCH(QString, commitmentsOf);
        QFETCH(bool, opens);
        QList<tss::BigInt> poly = tss::zeroPoly(2);
        const QList<tss::BigInt> other = tss::zeroPoly(2);
        // Evaluated at 1, the receiving index, and before the polynomial may be replaced below.
        // The delta therefore stays that of the first polynomial while the commitments change.
        const tss::BigInt value = tss::evalPoly(poly, 1);
        if (commitmentsOf == "other") poly = other;
        if (commitmentsOf == "nonzero") poly[0] = tss::BigInt(1);
        QJsonArray commitments;
        // One commitment per coefficient, constant term first: the coefficient times the base
        // point, which reveals no coefficient directly.
        for (const tss::BigInt &c : poly) commitments.append(tss::b64e(tss::baseMul(c)));

        const QJsonObject doc = shareDocument(subject, kRecord, kKeyset, 1, 1, 1, releaseTerms());
        // The key "2" under the commitments must be the sender named in the delta's context,
        // "refresh-delta|p1|2|1".
        const QJsonObject held{{"base", sealDocument(doc, steward.x.pub, kKeyset, 1, 1)},
                               {"deltas", QJsonArray{sealScalar(steward.x.pub, value, "refresh-delta|p1|2|1")}},
                               {"protocols", protocolsOf(QJsonArray{1, 2}, QJsonObject{{"2", commitments}})}};
        if (opens) {
            // The base share is 1, so the opened share is the delta plus 1, reduced because the
            // delta can be any value below L.
            QVERIFY(runTask(openShare(steward, held, kKeyset, 1, 1)).share.y == (value + 1).mod(L()));
        } else {
            QCOMPARE(failureOf<StateError>(openShare(steward, held, kKeyset, 1, 1)),
                     QStringLiteral("A key part update does not match its sender’s commitments."));
        }
    }

private:
    // The same object that is installed as the global instance. Keeping a handle lets tests plant
    // pins before openShare runs and read them afterwards.
    std::shared_ptr<platform::TestSecureStore> store;
    // The holder: parts are sealed to its X key and opened with it. The subject below signs
    // documents and terms with its Ed key.
    DeviceIdentity steward;
    DeviceIdentity subject;
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(HeldShareTest)
#include "tst_held_share.moc"
